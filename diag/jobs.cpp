#include "diag/jobs.h"

#include <optional>
#include <set>
#include <vector>

#include "core/hex_codec.h"
#include "decode/decoder.h"
#include "decode/gather.h"
#include "decode/identity.h"
#include "decode/service_names.h"

namespace diag {

using Bytes = std::vector<std::uint8_t>;

// One job: the requests it makes, one at a time, and the report they fill.
class Job {
 public:
  Job(Report& report, const JobOptions& options) : report_(report), options_(options) {}
  virtual ~Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  // The next request's service id and parameters; nothing once done.
  [[nodiscard]] virtual std::optional<Bytes> Next() = 0;
  // The result of the request Next gave last.
  virtual void Take(const TransactionResult& result) = 0;

 protected:
  [[nodiscard]] decode::DecodeOptions Decoding() const { return {options_.descriptions}; }
  void Failed(const std::string& section, const std::string& item, const TransactionResult& r) {
    report_.Section(section).rows.push_back({item, {}, r.error, {}, true});
  }
  void Row(const std::string& section, ReportRow row) { report_.Section(section).rows.push_back(std::move(row)); }

  Report& report_;
  JobOptions options_;
};

namespace {

constexpr std::uint8_t kNotSupported = 0x11;
constexpr std::uint8_t kSubFunctionNotSupported = 0x12;
constexpr std::uint8_t kOutOfRange = 0x31;

// The ECU does not speak the service at all: it says so, or says nothing.
bool Unknown(const TransactionResult& r) {
  if (r.outcome == Outcome::kNoAnswer) return r.pending == 0;
  const auto code = r.NegativeCode();
  return r.outcome == Outcome::kNegative && code && (*code == kNotSupported || *code == kSubFunctionNotSupported);
}

// The sources that answered, when more than one ECU did: the rows then say
// which ECU each came from.
bool SeveralEcus(const std::vector<kline::Frame>& frames) {
  std::set<std::uint8_t> sources;
  for (const kline::Frame& f : frames) sources.insert(f.source.value_or(0));
  return sources.size() > 1;
}

std::string FromEcu(const kline::Frame& f) { return "ECU " + core::HexByte(f.source.value_or(0)); }

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : "; ") + p;
  return text;
}

// ---------------------------------------------------------------------------

class ReadCodesJob final : public Job {
 public:
  ReadCodesJob(Report& report, const JobOptions& options, Protocol protocol, std::string section)
      : Job(report, options), protocol_(protocol), section_(std::move(section)) {}

  std::optional<Bytes> Next() override {
    switch (step_) {
      case Step::kMonitor: return Bytes{0x01, 0x01};
      case Step::kByStatus: return Bytes{0x18, 0x02, 0xFF, 0x00};
      case Step::kStored: return Bytes{0x03};
      case Step::kPending: return Bytes{0x07};
      case Step::kDone: break;
    }
    return std::nullopt;
  }

  void Take(const TransactionResult& r) override {
    switch (step_) {
      case Step::kMonitor:
        TakeMonitor(r);
        step_ = protocol_ == Protocol::kIso14230 ? Step::kByStatus : Step::kStored;
        return;
      case Step::kByStatus:
        if (Unknown(r)) {
          step_ = Step::kStored;  // an OBD ECU on ISO 14230
          return;
        }
        if (r.ok()) {
          TakeByStatus(r);
        } else {
          Failed(section_, "trouble codes (readDiagnosticTroubleCodesByStatus)", r);
        }
        step_ = Step::kDone;
        return;
      case Step::kStored:
        TakeObdCodes(r, "stored code", "stored codes (mode 03)");
        step_ = Step::kPending;
        return;
      case Step::kPending:
        TakeObdCodes(r, "pending code", "pending codes (mode 07)");
        step_ = Step::kDone;
        return;
      case Step::kDone: return;
    }
  }

 private:
  enum class Step : std::uint8_t { kMonitor, kByStatus, kStored, kPending, kDone };

  void TakeMonitor(const TransactionResult& r) {
    if (!r.ok()) {
      Failed(section_, "MIL and code count (mode 01 PID 01)", r);
      return;
    }
    const bool several = SeveralEcus(r.answer);
    for (const kline::Frame& f : r.answer) {
      const decode::Decoded d = decode::Decode(f, Decoding());
      for (const decode::Value& v : d.values) {
        const std::string from = several ? FromEcu(f) : std::string();
        if (v.name == "MIL") Row(section_, {"MIL (warning lamp)", v.text, from, {}});
        if (v.name == "confirmed codes") Row(section_, {"confirmed codes (mode 01 PID 01)", v.text, from, {}});
      }
    }
  }

  void TakeByStatus(const TransactionResult& r) {
    const bool several = SeveralEcus(r.answer);
    std::size_t count = 0;
    for (const kline::Frame& f : r.answer) {
      const decode::Decoded d = decode::Decode(f, Decoding());
      for (const decode::TroubleCode& c : d.codes) {
        ++count;
        std::string item = "code";
        std::string status = Joined(c.status_text);
        if (c.status) {
          const int storage = (*c.status >> 5) & 0x3;
          item = storage == 2 ? "pending code" : storage == 0 ? "code" : "stored code";
          status += " (status " + core::HexByte(*c.status) + ")";
        }
        if (several) status = FromEcu(f) + "; " + status;
        Row(section_, {item, c.code, status, c.description});
      }
    }
    if (count == 0) Row(section_, {"trouble codes", "none", "readDiagnosticTroubleCodesByStatus", {}});
  }

  void TakeObdCodes(const TransactionResult& r, const std::string& item, const std::string& what) {
    if (!r.ok()) {
      Failed(section_, what, r);
      return;
    }
    decode::CodeGatherer codes;
    const decode::DecodeOptions decoding = Decoding();
    for (const kline::Frame& f : r.answer) (void)codes.Add(f, &decoding);
    const bool several = SeveralEcus(r.answer);
    for (const decode::TroubleCode& c : codes.Codes()) {
      // The gatherer keeps no frame; the ECU is found again by the code's place.
      std::string status;
      if (several) {
        for (const kline::Frame& f : r.answer) {
          const decode::Decoded d = decode::Decode(f);
          for (const decode::TroubleCode& in : d.codes) {
            if (in.raw == c.raw && status.empty()) status = FromEcu(f);
          }
        }
      }
      Row(section_, {item, c.code, status, c.description});
    }
    if (codes.Codes().empty()) Row(section_, {what, "none", {}, {}});
  }

  Protocol protocol_;
  std::string section_;
  Step step_ = Step::kMonitor;
};

// ---------------------------------------------------------------------------

class ClearCodesJob final : public Job {
 public:
  ClearCodesJob(Report& report, const JobOptions& options, Protocol protocol)
      : Job(report, options),
        read_(report, options, protocol, "Trouble codes left"),
        step_(protocol == Protocol::kIso14230 ? Step::kKwpClear : Step::kObdClear) {}

  std::optional<Bytes> Next() override {
    switch (step_) {
      case Step::kKwpClear: return Bytes{0x14, 0xFF, 0x00};
      case Step::kObdClear: return Bytes{0x04};
      case Step::kReadAgain: return read_.Next();
    }
    return std::nullopt;
  }

  void Take(const TransactionResult& r) override {
    switch (step_) {
      case Step::kKwpClear:
        if (Unknown(r)) {
          step_ = Step::kObdClear;
          return;
        }
        TakeClear(r, "clearDiagnosticInformation, every group");
        return;
      case Step::kObdClear: TakeClear(r, "mode 04"); return;
      case Step::kReadAgain: read_.Take(r); return;
    }
  }

 private:
  enum class Step : std::uint8_t { kKwpClear, kObdClear, kReadAgain };

  void TakeClear(const TransactionResult& r, const std::string& how) {
    if (r.ok()) {
      Row("Clearing", {"trouble codes cleared", "yes", how, {}});
    } else {
      Failed("Clearing", "clear (" + how + ")", r);
    }
    step_ = Step::kReadAgain;
  }

  ReadCodesJob read_;
  Step step_;
};

// ---------------------------------------------------------------------------

// readEcuIdentification's options that ISO 14230-3 names for the vehicle
// manufacturer and the system supplier.
constexpr std::uint8_t kIdentificationOptions[] = {0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99};
constexpr std::uint8_t kProgrammingDate = 0x99;

bool Bcd(std::uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }

class IdentifyJob final : public Job {
 public:
  IdentifyJob(Report& report, const JobOptions& options, Protocol protocol)
      : Job(report, options), protocol_(protocol) {}

  std::optional<Bytes> Next() override {
    switch (step_) {
      case Step::kSupported: return Bytes{0x09, 0x00};
      case Step::kVin: return Bytes{0x09, 0x02};
      case Step::kCalibration: return Bytes{0x09, 0x04};
      case Step::kEcuIdentification: return Bytes{0x1A, kIdentificationOptions[option_]};
      case Step::kDone: break;
    }
    return std::nullopt;
  }

  void Take(const TransactionResult& r) override {
    switch (step_) {
      case Step::kSupported:
        if (r.ok()) {
          TakeSupported(r);
        } else {
          Failed(kSection, "vehicle information (mode 09)", r);
        }
        step_ = supported_.contains(0x02) ? Step::kVin : AfterVin();
        return;
      case Step::kVin:
        TakeVehicleInfo(r, "VIN", "VIN (mode 09 PID 02)", "mode 09 PID 02");
        step_ = AfterVin();
        return;
      case Step::kCalibration:
        TakeVehicleInfo(r, "calibration ID", "calibration IDs (mode 09 PID 04)", "mode 09 PID 04");
        step_ = AfterCalibration();
        return;
      case Step::kEcuIdentification: TakeEcuIdentification(r); return;
      case Step::kDone: return;
    }
  }

 private:
  enum class Step : std::uint8_t { kSupported, kVin, kCalibration, kEcuIdentification, kDone };
  static constexpr char kSection[] = "Identification";

  Step AfterVin() const { return supported_.contains(0x04) ? Step::kCalibration : AfterCalibration(); }
  Step AfterCalibration() const { return protocol_ == Protocol::kIso14230 ? Step::kEcuIdentification : Step::kDone; }

  // 49 00 and four bytes: PIDs 01 to 20, one bit each from the top.
  void TakeSupported(const TransactionResult& r) {
    for (const kline::Frame& f : r.answer) {
      const auto data = f.data();
      if (data.size() < 6) continue;
      for (int bit = 0; bit < 32; ++bit) {
        const std::uint8_t byte = data[2 + static_cast<std::size_t>(bit / 8)];
        if ((byte >> (7 - bit % 8) & 1) != 0) supported_.insert(static_cast<std::uint8_t>(bit + 1));
      }
    }
    if (!supported_.contains(0x02) && !supported_.contains(0x04)) {
      Row(kSection, {"vehicle information (mode 09)", "no VIN or calibration ID", "mode 09 PID 00", {}});
    }
  }

  void TakeVehicleInfo(const TransactionResult& r, const std::string& item, const std::string& what,
                       const std::string& from) {
    if (!r.ok()) {
      Failed(kSection, what, r);
      return;
    }
    decode::VehicleInfoGatherer info;
    for (const kline::Frame& f : r.answer) (void)info.Add(f);
    if (item == "VIN") {
      if (const auto vin = info.Vin()) {
        Row(kSection, {item, *vin, from, {}});
        return;
      }
    } else {
      const std::vector<std::string> ids = info.CalibrationIds();
      for (const std::string& id : ids) Row(kSection, {item, id, from, {}});
      if (!ids.empty()) return;
    }
    TransactionResult incomplete = r;
    incomplete.error = "the frames of the answer did not all come (" + std::to_string(r.answer.size()) + " came)";
    Failed(kSection, what, incomplete);
  }

  void TakeEcuIdentification(const TransactionResult& r) {
    const std::uint8_t option = kIdentificationOptions[option_];
    const auto code = r.NegativeCode();
    const bool not_kept =
        r.outcome == Outcome::kNegative && code && (*code == kSubFunctionNotSupported || *code == kOutOfRange);
    if (r.ok()) {
      TakeIdentification(r.answer.front(), option);
    } else if (Unknown(r) && !not_kept) {
      // An OBD ECU on ISO 14230 need not speak the manufacturers' service.
      Row(kSection, {"ECU identification", "not offered", r.error, {}});
      step_ = Step::kDone;
      return;
    } else if (!not_kept) {
      // Not the option: the service. The other options would say the same.
      Failed(kSection, "ECU identification (readEcuIdentification)", r);
      step_ = Step::kDone;
      return;
    }
    if (++option_ == std::size(kIdentificationOptions)) {
      if (!any_identification_) {
        Row(kSection, {"ECU identification", "none kept", "readEcuIdentification", {}});
      }
      step_ = Step::kDone;
    }
  }

  void TakeIdentification(const kline::Frame& f, std::uint8_t option) {
    const auto data = f.data();
    const std::string_view name = decode::EcuIdentificationName(option);
    const std::string from = "readEcuIdentification " + core::HexByte(option);
    const auto bytes = data.subspan(std::min<std::size_t>(2, data.size()));
    if (bytes.empty()) return;
    any_identification_ = true;
    std::string text = decode::ShowBytes(bytes).text;
    // The programming date is BCD: year, month, day.
    if (option == kProgrammingDate && bytes.size() == 4 && Bcd(bytes[0]) && Bcd(bytes[1]) && Bcd(bytes[2]) &&
        Bcd(bytes[3])) {
      text = core::HexByte(bytes[0]) + core::HexByte(bytes[1]) + "-" + core::HexByte(bytes[2]) + "-" +
             core::HexByte(bytes[3]);
    }
    Row(kSection, {std::string(name), text, from, {}});
  }

  Protocol protocol_;
  Step step_ = Step::kSupported;
  std::set<std::uint8_t> supported_;
  std::size_t option_ = 0;
  bool any_identification_ = false;
};

// The outcomes after which no further request of the job means anything.
bool Ends(const TransactionResult& r) {
  return r.outcome == Outcome::kNotAwake || r.outcome == Outcome::kNotSent || r.outcome == Outcome::kInterrupted;
}

}  // namespace

std::string_view JobName(JobKind kind) {
  switch (kind) {
    case JobKind::kReadCodes: return "Read codes";
    case JobKind::kClearCodes: return "Clear codes";
    case JobKind::kIdentify: return "Identify";
  }
  return {};
}

JobRun::JobRun(Transaction& transaction, WakeupTracker& tracker) : transaction_(transaction), tracker_(tracker) {}

JobRun::~JobRun() { Cancel(); }

namespace {

const char* TitleOf(JobKind kind) {
  switch (kind) {
    case JobKind::kReadCodes: return "Reading the trouble codes";
    case JobKind::kClearCodes: return "Clearing the trouble codes";
    case JobKind::kIdentify: return "Reading the identification";
  }
  return "";
}

// Where a job's first row goes.
const char* FirstSectionOf(JobKind kind) {
  switch (kind) {
    case JobKind::kReadCodes: return "Trouble codes";
    case JobKind::kClearCodes: return "Clearing";
    case JobKind::kIdentify: return "Identification";
  }
  return "";
}

}  // namespace

void JobRun::Start(JobKind kind, const JobOptions& options, Done done) {
  Cancel();
  report_ = Report();
  report_.title = TitleOf(kind);
  const LinkState link = tracker_.State();
  if (!link.awake()) {
    report_.Section(FirstSectionOf(kind)).rows.push_back({"ECU", {}, link.text, {}, true});
    if (done) done(report_);
    return;
  }
  const Protocol protocol = link.protocol->protocol;
  report_.lines.push_back(Describe(*link.protocol));
  switch (kind) {
    case JobKind::kReadCodes: job_ = std::make_unique<ReadCodesJob>(report_, options, protocol, "Trouble codes"); break;
    case JobKind::kClearCodes: job_ = std::make_unique<ClearCodesJob>(report_, options, protocol); break;
    case JobKind::kIdentify: job_ = std::make_unique<IdentifyJob>(report_, options, protocol); break;
  }
  done_ = std::move(done);
  Step();
}

void JobRun::Cancel() {
  if (job_) transaction_.Cancel();
  job_.reset();
  done_ = nullptr;
}

void JobRun::Step() {
  const std::optional<Bytes> next = job_->Next();
  if (!next) {
    job_.reset();
    Done done = std::move(done_);
    done_ = nullptr;
    if (done) done(report_);
    return;
  }
  transaction_.Start(*next, [this](const TransactionResult& r) { Took(r); });
}

void JobRun::Took(const TransactionResult& result) {
  if (!job_) return;
  if (OnStep) OnStep(result);
  job_->Take(result);
  if (Ends(result)) {
    job_.reset();
    Done done = std::move(done_);
    done_ = nullptr;
    if (done) done(report_);
    return;
  }
  Step();
}

}  // namespace diag
