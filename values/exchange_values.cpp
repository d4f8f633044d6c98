#include "values/exchange_values.h"

#include <optional>
#include <string>

#include "decode/service_names.h"
#include "kline/frame_parser.h"

namespace values {
namespace {

constexpr std::uint8_t kReplyBit = 0x40;

bool IsPending(const kline::Frame& f) {
  const auto data = f.data();
  return data.size() >= 3 && data[0] == decode::kNegativeReply && data[2] == decode::kResponsePending;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : "; ") + p;
  return text;
}

// The request's service id and PID or identifier, as the records name them.
struct Asked {
  std::uint8_t service = 0;
  std::optional<std::uint8_t> pid;
};

Asked AskedOf(std::span<const std::uint8_t> data) {
  Asked a;
  if (data.empty()) return a;
  a.service = data[0];
  const bool has_pid = (a.service >= 0x01 && a.service <= 0x02) || a.service == 0x05 || a.service == 0x06 ||
                       a.service == 0x08 || a.service == 0x09 || a.service == 0x1A || a.service == 0x21;
  if (has_pid && data.size() >= 2) a.pid = data[1];
  return a;
}

}  // namespace

TimeBase TimeBase::Of(const trace::LineTraceRecorder& trace) {
  return {trace.ToTraceUs(core::Time{}) * -1, trace.OpenWallUs()};
}

void TimeBase::Stamp(std::chrono::nanoseconds monotonic, ValueRecord& record) const {
  record.since_open_us = monotonic.count() / 1000 - origin_us;
  record.wall_us = open_wall_us + record.since_open_us;
}

void AppendFrameValues(const kline::Frame& reply, const kline::Frame* request, int row, const TimeBase& time,
                       std::chrono::nanoseconds fallback, std::vector<ValueRecord>& out,
                       const decode::DecodeOptions& options) {
  if (!reply.checksum_ok() || IsPending(reply)) return;
  const decode::Decoded d =
      request != nullptr ? decode::DecodeReply(reply, *request, options) : decode::Decode(reply, options);
  if (!d.ok() || d.direction != decode::Direction::kReply) return;
  const std::string warnings = Joined(d.warnings);
  const auto base = [&](ValueRecord& r) {
    r.row = row;
    r.ecu = reply.source;
    time.Stamp(reply.last_time.value_or(fallback), r);
  };
  const std::uint8_t asked = static_cast<std::uint8_t>(d.service & ~kReplyBit);

  if (d.negative) {
    ValueRecord r;
    base(r);
    r.service = d.negative->service;
    if (request != nullptr) r.pid = AskedOf(request->data()).pid;
    r.name = kRefusedName;
    r.raw.assign(reply.data().begin(), reply.data().end());
    r.note = d.negative->name;
    if (!warnings.empty()) r.note += "; " + warnings;
    out.push_back(std::move(r));
    return;
  }
  for (const decode::Value& v : d.values) {
    ValueRecord r;
    base(r);
    r.service = asked;
    r.pid = v.pid;
    r.name = std::string(v.name);
    r.text = v.text;
    r.number = v.number;
    r.unit = std::string(v.unit);
    r.raw = v.raw;
    r.note = v.missing;
    if (!warnings.empty()) r.note += (r.note.empty() ? "" : "; ") + warnings;
    out.push_back(std::move(r));
  }
  for (const decode::TroubleCode& c : d.codes) {
    ValueRecord r;
    base(r);
    r.service = asked;
    r.name = "trouble code";
    r.text = c.code;
    const auto bytes = reply.Field(c.bytes);
    r.raw.assign(bytes.begin(), bytes.end());
    r.note = Joined(c.status_text);
    if (!c.description.empty()) r.note = c.description + (r.note.empty() ? "" : "; " + r.note);
    out.push_back(std::move(r));
  }
  for (const decode::IdentityItem& item : d.identity) {
    ValueRecord r;
    base(r);
    r.service = asked;
    if (request != nullptr) r.pid = AskedOf(request->data()).pid;
    r.name = std::string(item.name);
    r.text = item.text;
    r.raw = item.raw;
    if (item.message) r.note = "frame " + std::to_string(*item.message);
    out.push_back(std::move(r));
  }
}

Outcome OutcomeOf(std::span<const kline::Frame> frames) {
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    if (!it->checksum_ok() || IsPending(*it)) continue;
    const std::uint8_t sid = it->service();
    if (sid == decode::kNegativeReply) return Outcome::kRefused;
    if ((sid & kReplyBit) != 0) return Outcome::kAnswered;
  }
  return Outcome::kNoAnswer;
}

ExchangeValues ValuesOfExchange(std::span<const std::uint8_t> request, std::span<const kline::Frame> frames, int row,
                                const TimeBase& time, std::chrono::nanoseconds ended,
                                const decode::DecodeOptions& options) {
  ExchangeValues out;
  const kline::FrameParse sent = kline::ParseFrame(request);
  const kline::Frame* asked = sent.frame ? &*sent.frame : nullptr;
  for (const kline::Frame& f : frames) AppendFrameValues(f, asked, row, time, ended, out.records, options);
  out.outcome = OutcomeOf(frames);
  if (out.outcome != Outcome::kNoAnswer) return out;

  ValueRecord r;
  r.row = row;
  time.Stamp(ended, r);
  const Asked what = AskedOf(asked != nullptr ? asked->data() : std::span<const std::uint8_t>());
  r.service = what.service;
  r.pid = what.pid;
  r.name = kNoAnswerName;
  bool pending = false;
  bool bad = false;
  for (const kline::Frame& f : frames) {
    if (!f.checksum_ok())
      bad = true;
    else if (IsPending(f))
      pending = true;
    if (!r.ecu) r.ecu = f.source;
  }
  r.note = pending ? "responsePending, then nothing" : bad ? "only frames with a bad checksum" : "no reply";
  out.records.push_back(std::move(r));
  return out;
}

}  // namespace values
