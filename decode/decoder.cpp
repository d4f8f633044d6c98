#include "decode/decoder.h"

#include <string>

#include "core/hex_codec.h"
#include "decode/identity.h"
#include "decode/obd_values.h"
#include "decode/service_names.h"
#include "decode/trouble_codes.h"
#include "kline/frame_parser.h"

namespace decode {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t kTester = 0xF1;
constexpr std::uint8_t kReplyBit = 0x40;

std::string H(std::uint8_t b) { return core::HexByte(b); }

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// How a service is called in a summary: "mode 01" for the OBD modes, the
// ISO 14230-3 name, or "service 85".
std::string ShortName(std::uint8_t request_id) {
  if (request_id >= 0x01 && request_id <= 0x0A) return "mode " + H(request_id);
  const std::string_view name = ServiceName(request_id);
  if (!name.empty()) return std::string(name);
  return "service " + H(request_id);
}

// Services whose first parameter names what they act on.
enum class Identifier { kNone, kLocal, kCommon, kAddress };

Identifier IdentifierOf(std::uint8_t service) {
  switch (service) {
    case 0x21:
    case 0x2C:
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x33:
    case 0x3B: return Identifier::kLocal;
    case 0x22:
    case 0x2E:
    case 0x2F: return Identifier::kCommon;
    case 0x23:
    case 0x38:
    case 0x39:
    case 0x3A:
    case 0x3D: return Identifier::kAddress;
    default: return Identifier::kNone;
  }
}

class Decoder {
 public:
  Decoder(const kline::Frame& frame, const DecodeOptions& options) : f_(frame), options_(options) {
    d_.frame = frame;
    data_ = frame.data();
    at_ = frame.fields.data.offset;
  }

  Decoded Run() {
    Header();
    const std::uint8_t sid = data_[0];
    d_.service = sid;
    reply_ = (sid & kReplyBit) != 0;
    d_.direction = reply_ ? Direction::kReply : Direction::kRequest;
    params_ = data_.subspan(1);
    if (sid == kNegativeReply) {
      Negative();
    } else {
      request_id_ = reply_ ? static_cast<std::uint8_t>(sid & ~kReplyBit) : sid;
      d_.service_name = ServiceName(request_id_);
      Field("service", {at_, 1},
            H(sid) + ": " + (reply_ ? "reply, " : "") +
                (d_.service_name.empty() ? "service not known here" : std::string(d_.service_name)));
      Service();
    }
    Checksum();
    Summary();
    return std::move(d_);
  }

 private:
  // Offsets into the frame's bytes of a parameter.
  [[nodiscard]] kline::ByteRange Param(std::size_t i, std::size_t count = 1) const { return {at_ + 1 + i, count}; }

  void Field(std::string_view name, kline::ByteRange bytes, std::string value) {
    d_.fields.push_back({name, std::move(value), bytes});
  }
  void Warn(std::string text) { d_.warnings.push_back(std::move(text)); }

  void Header() {
    const auto& fields = f_.fields;
    if (f_.form == kline::HeaderForm::kIso9141) {
      std::string what = H(f_.first_byte) + ": ISO 9141-2 header";
      if (f_.first_byte == 0x68) what += " (request)";
      if (f_.first_byte == 0x48) what += " (reply)";
      Field("header", fields.header, what);
    } else {
      std::string what = H(f_.first_byte) + ": " + std::string(kline::FormName(f_.form));
      what +=
          f_.has_length_byte ? ", length in the next byte" : ", " + Plural(fields.data.size, "data byte", "data bytes");
      Field("format", fields.header, what);
    }
    if (f_.target) Field("target", fields.target, Address(*f_.target, true));
    if (f_.source) Field("source", fields.source, Address(*f_.source, false));
    if (f_.has_length_byte)
      Field("length", fields.length,
            H(f_.bytes[fields.length.offset]) + ": " + Plural(fields.data.size, "data byte", "data bytes"));
    Field("data length", fields.data, Plural(fields.data.size, "byte", "bytes"));
    if (f_.form == kline::HeaderForm::kIso9141 && fields.data.size > kline::kIso9141MaxDataBytes) {
      Warn(Plural(fields.data.size, "data byte", "data bytes") + ": ISO 9141-2 carries at most 7 in a frame");
    }
  }

  [[nodiscard]] std::string Address(std::uint8_t a, bool target) const {
    std::string text = H(a);
    if (a == kTester) return text + " (tester)";
    if (f_.form == kline::HeaderForm::kIso9141) {
      if (target && a == 0x6A) return text + " (OBD request)";
      if (target && a == 0x6B) return text + " (OBD reply)";
      return text + (target ? "" : " (ECU)");
    }
    if (target && f_.form == kline::HeaderForm::kFunctional && a == 0x33) return text + " (OBD functional address)";
    return text;
  }

  void Checksum() {
    if (f_.checksum_ok()) {
      Field("checksum", f_.fields.checksum, H(f_.checksum) + ", good");
    } else {
      Field("checksum", f_.fields.checksum, H(f_.checksum) + ", bad (expected " + H(f_.expected_checksum) + ")");
      d_.error = "checksum 0x" + H(f_.checksum) + ", expected 0x" + H(f_.expected_checksum);
      Warn("bad checksum: the bytes may not be what the sender sent");
    }
  }

  // The rest of the parameters from `i` as one hex field.
  void RestAsHex(std::size_t i, std::string_view name = "data") {
    if (i >= params_.size()) return;
    const Bytes rest = params_.subspan(i);
    Field(name, Param(i, rest.size()), core::SpacedHex(rest));
    detail_ += (detail_.empty() ? "" : ", ") + core::SpacedHex(rest);
  }

  // Warns when fewer than `count` parameters came; true when they did.
  bool Needs(std::size_t count, std::string_view what) {
    if (params_.size() >= count) return true;
    Warn("too short: no " + std::string(what));
    return false;
  }

  void Negative() {
    negative_ = true;
    d_.service_name = "negative reply";
    Field("service", {at_, 1}, "7F: negative reply");
    if (params_.size() < 2) {
      Warn("too short: a negative reply carries the refused service and a response code");
      RestAsHex(0);
      return;
    }
    NegativeAnswer n;
    n.service = params_[0];
    n.code = params_[1];
    n.name = NegativeCodeName(n.code);
    n.pending = n.code == kResponsePending;
    const std::string_view refused = ServiceName(n.service);
    Field("refused service", Param(0),
          H(n.service) + ": " + (refused.empty() ? "service not known here" : std::string(refused)));
    Field("response code", Param(1), H(n.code) + ": " + n.name);
    detail_ = n.name + (n.name.rfind("0x", 0) == 0 ? "" : " (" + H(n.code) + ")");
    if (n.pending) detail_ += ": the answer follows";
    if (params_.size() > 2) {
      Warn(Plural(params_.size() - 2, "byte", "bytes") + " after the response code");
      RestAsHex(2, "after the code");
    }
    subject_ = ShortName(n.service);
    d_.negative = std::move(n);
  }

  void Service() {
    subject_ = ShortName(request_id_);
    switch (request_id_) {
      case 0x01: ModePid(false); return;
      case 0x02: ModePid(true); return;
      case 0x03:
      case 0x07:
      case 0x0A: ObdCodes(); return;
      case 0x04:
      case 0x20:
      case 0x82:
        if (!params_.empty()) RestAsHex(0);
        if (params_.empty()) detail_ = reply_ ? "done" : "";
        return;
      case 0x09: VehicleInfo(); return;
      case 0x10: Session(); return;
      case 0x13: KwpCodes(); return;
      case 0x14: Group(0, "group"); return;
      case 0x17: StatusOfCode(); return;
      case 0x18: CodesByStatus(); return;
      case 0x1A: EcuIdentification(); return;
      case 0x27: Security(); return;
      case 0x3E: TesterPresent(); return;
      case 0x81: StartCommunication(); return;
      case 0x83: TimingParameters(); return;
      default: break;
    }
    if (d_.service_name.empty()) {
      Warn("service 0x" + H(request_id_) + " is not known here: its data is shown as it came");
      RestAsHex(0);
      return;
    }
    Identified();
  }

  // Services with an identifier or an address first, then data.
  void Identified() {
    switch (IdentifierOf(request_id_)) {
      case Identifier::kLocal:
        if (!params_.empty()) {
          Field("local identifier", Param(0), H(params_[0]));
          detail_ = "local identifier " + H(params_[0]);
          RestAsHex(1);
        }
        return;
      case Identifier::kCommon:
        if (params_.size() >= 2) {
          Field("common identifier", Param(0, 2), H(params_[0]) + H(params_[1]));
          detail_ = "common identifier " + H(params_[0]) + H(params_[1]);
          RestAsHex(2);
          return;
        }
        break;
      case Identifier::kAddress:
        if (!reply_ && params_.size() >= 3) {
          Field("memory address", Param(0, 3), H(params_[0]) + H(params_[1]) + H(params_[2]));
          detail_ = "address " + H(params_[0]) + H(params_[1]) + H(params_[2]);
          if (request_id_ == 0x23 && params_.size() >= 4) {
            Field("memory size", Param(3), std::to_string(params_[3]) + " bytes");
            detail_ += ", " + Plural(params_[3], "byte", "bytes");
            RestAsHex(4);
          } else {
            RestAsHex(3);
          }
          return;
        }
        break;
      case Identifier::kNone: break;
    }
    RestAsHex(0);
  }

  // Modes 01 and 02: PIDs in a request, a PID and its values in a reply.
  void ModePid(bool freeze_frame) {
    if (!reply_) {
      if (!Needs(1, "PID")) return;
      const std::uint8_t pid = params_[0];
      Field("PID", Param(0), PidText(pid, freeze_frame));
      detail_ = PidSummary(pid, freeze_frame);
      if (freeze_frame) {
        if (params_.size() >= 2) Field("frame", Param(1), std::to_string(params_[1]));
        if (params_.size() > 2) RestAsHex(2, "after the frame number");
      } else if (params_.size() > 1) {
        // CAN asks for up to six PIDs at once; the K-line one at a time.
        for (std::size_t i = 1; i < params_.size(); ++i) {
          Field("PID", Param(i), PidText(params_[i], false));
          detail_ += ", " + PidSummary(params_[i], false);
        }
      }
      return;
    }
    if (!Needs(freeze_frame ? 2 : 1, freeze_frame ? "PID and frame number" : "PID")) {
      RestAsHex(0);
      return;
    }
    const std::uint8_t pid = params_[0];
    Field("PID", Param(0), PidText(pid, freeze_frame));
    std::size_t first = 1;
    if (freeze_frame) {
      Field("frame", Param(1), std::to_string(params_[1]));
      first = 2;
    }
    const Bytes values = params_.subspan(first);
    if (freeze_frame && pid == 0x02) {
      FreezeFrameCode(values, first);
      return;
    }
    const auto size = KnownPid(pid, freeze_frame) ? PidDataSize(pid) : std::nullopt;
    if (!size) {
      Warn("PID " + H(pid) + " is not decoded here: its data is shown as it came");
      detail_ = "PID " + H(pid);
      RestAsHex(first);
      return;
    }
    if (values.size() < size->min) {
      Warn("PID " + H(pid) + " carries " + Plural(size->min, "data byte", "data bytes") + ", " +
           std::to_string(values.size()) + " came");
      detail_ = std::string(PidName(pid)) + ": too short";
      RestAsHex(first);
      return;
    }
    const std::size_t before = d_.values.size();
    AppendPidValues(d_.service, pid, values, at_ + 1 + first, d_.values);
    for (std::size_t i = before; i < d_.values.size(); ++i) ValueField(d_.values[i]);
    detail_ = ValuesSummary(before);
    const std::size_t used = std::min(values.size(), size->max);
    if (values.size() > used) {
      Warn(Plural(values.size() - used, "byte", "bytes") + " more than PID " + H(pid) + " carries");
      RestAsHex(first + used, "after the values");
    }
  }

  [[nodiscard]] static bool KnownPid(std::uint8_t pid, bool freeze_frame) {
    return pid != 0x02 || freeze_frame;  // 02 is a freeze frame's own PID
  }

  [[nodiscard]] static std::string PidText(std::uint8_t pid, bool freeze_frame) {
    const std::string_view name = KnownPid(pid, freeze_frame) ? PidName(pid) : std::string_view();
    return H(pid) + ": " + (name.empty() ? "not decoded here" : std::string(name));
  }
  [[nodiscard]] static std::string PidSummary(std::uint8_t pid, bool freeze_frame) {
    const std::string_view name = KnownPid(pid, freeze_frame) ? PidName(pid) : std::string_view();
    return name.empty() ? "PID " + H(pid) : std::string(name) + " (PID " + H(pid) + ")";
  }

  void ValueField(const Value& v) { Field(v.name, v.bytes, ValueText(v)); }

  [[nodiscard]] static std::string ValueText(const Value& v) {
    if (!v.missing.empty()) return "no value: " + v.missing;
    if (v.unit.empty()) return v.text;
    // Degrees sit on the number; other units after a space.
    if (v.unit.rfind("°", 0) == 0 && v.unit != "°C") return v.text + std::string(v.unit);
    return v.text + " " + std::string(v.unit);
  }

  // The values from `from` on, as the summary shows them: the first few.
  [[nodiscard]] std::string ValuesSummary(std::size_t from) const {
    std::string text;
    const std::size_t shown = std::min(d_.values.size(), from + 3);
    for (std::size_t i = from; i < shown; ++i) {
      const Value& v = d_.values[i];
      if (!text.empty()) text += ", ";
      text += std::string(v.name) + " " + ValueText(v);
    }
    if (d_.values.size() > shown) text += ", ...";
    return text;
  }

  TroubleCode& AddCode(std::uint16_t code, kline::ByteRange bytes) {
    TroubleCode c;
    c.code = TroubleCodeText(code);
    c.raw = code;
    c.bytes = bytes;
    if (options_.descriptions != nullptr) c.description = std::string(options_.descriptions->Find(code));
    d_.codes.push_back(std::move(c));
    return d_.codes.back();
  }

  void CodeField(const TroubleCode& c) {
    std::string text = c.code;
    for (const auto& s : c.status_text) text += ", " + s;
    if (!c.description.empty()) text += ": " + c.description;
    Field("trouble code", c.bytes, text);
  }

  [[nodiscard]] std::string CodesSummary() const {
    if (d_.codes.empty()) return "no codes";
    std::string text = Plural(d_.codes.size(), "code", "codes") + ":";
    for (const auto& c : d_.codes) text += " " + c.code;
    return text;
  }

  void FreezeFrameCode(Bytes values, std::size_t first) {
    if (values.size() < 2) {
      Warn("PID 02 carries 2 data bytes, " + std::to_string(values.size()) + " came");
      RestAsHex(first);
      return;
    }
    const auto code = static_cast<std::uint16_t>(values[0] << 8 | values[1]);
    if (code == 0) {
      Field("trouble code", Param(first, 2), "0000: no freeze frame stored");
      detail_ = "no freeze frame stored";
    } else {
      CodeField(AddCode(code, Param(first, 2)));
      detail_ = "freeze frame of " + d_.codes.back().code;
    }
    if (values.size() > 2) RestAsHex(first + 2, "after the code");
  }

  // Modes 03, 07, 0A: two bytes a code, 00 00 filling the frame.
  void ObdCodes() {
    if (!reply_) {
      if (!params_.empty()) {
        Warn("mode " + H(request_id_) + " takes no parameters");
        RestAsHex(0);
      }
      return;
    }
    std::size_t i = 0;
    for (; i + 1 < params_.size(); i += 2) {
      const auto code = static_cast<std::uint16_t>(params_[i] << 8 | params_[i + 1]);
      if (code == 0) {
        Field("padding", Param(i, 2), "0000: no code");
        continue;
      }
      CodeField(AddCode(code, Param(i, 2)));
    }
    detail_ = CodesSummary();
    if (i < params_.size()) {
      Warn("an odd byte after the codes: codes come in two bytes");
      RestAsHex(i, "after the codes");
    }
  }

  void VehicleInfo() {
    if (!Needs(1, "PID")) return;
    const std::uint8_t pid = params_[0];
    const std::string_view name = VehicleInfoName(pid);
    Field("PID", Param(0), H(pid) + ": " + (name.empty() ? "not decoded here" : std::string(name)));
    if (!reply_) {
      detail_ = name.empty() ? "PID " + H(pid) : std::string(name) + " (PID " + H(pid) + ")";
      RestAsHex(1);
      return;
    }
    const Bytes rest = params_.subspan(1);
    if ((pid & 0x1F) == 0 && (rest.size() == 4 || rest.size() == 5)) {
      // Supported PIDs, on the K-line after a message number or without one.
      const std::size_t skip = rest.size() - 4;
      if (skip == 1) Field("message", Param(1), std::to_string(rest[0]));
      Value v;
      v.name = pid == 0x00 ? std::string_view("supported PIDs 01-20") : std::string_view("supported PIDs");
      v.text = SupportedPids(pid, rest.subspan(skip));
      v.service = d_.service;
      v.pid = pid;
      v.raw.assign(rest.begin() + static_cast<std::ptrdiff_t>(skip), rest.end());
      v.bytes = Param(1 + skip, 4);
      d_.values.push_back(std::move(v));
      ValueField(d_.values.back());
      detail_ = ValuesSummary(d_.values.size() - 1);
      return;
    }
    if (name.empty() || rest.empty()) {
      if (name.empty()) Warn("PID " + H(pid) + " is not decoded here: its data is shown as it came");
      detail_ = "PID " + H(pid);
      RestAsHex(1);
      return;
    }
    if (pid % 2 == 1 && pid <= 0x09 && rest.size() == 1) {
      // How many frames the item takes.
      Value v;
      v.name = name;
      v.number = rest[0];
      v.text = std::to_string(rest[0]);
      v.service = d_.service;
      v.pid = pid;
      v.raw = {rest[0]};
      v.bytes = Param(1);
      d_.values.push_back(std::move(v));
      ValueField(d_.values.back());
      detail_ = std::string(name) + " " + std::to_string(rest[0]);
      return;
    }
    // An item, or a frame of it: a message number, then its bytes (CVNs and
    // performance counts are numbers, not text).
    IdentityItem item;
    item.name = name;
    std::size_t from = 1;
    if (rest.size() >= 2) {
      item.message = rest[0];
      Field("message", Param(1), std::to_string(rest[0]));
      from = 2;
    }
    const Bytes bytes = params_.subspan(from);
    const bool numbers = pid == 0x06 || pid == 0x08 || pid == 0x0B;
    const ShownBytes shown = numbers ? ShownBytes{core::SpacedHex(bytes), false} : ShowBytes(bytes);
    item.text = shown.text;
    item.printable = shown.printable;
    item.raw.assign(bytes.begin(), bytes.end());
    item.bytes = Param(from, bytes.size());
    Field(name, item.bytes, item.text);
    detail_ = std::string(name) + (item.message ? " (frame " + std::to_string(*item.message) + ")" : "") + ": " +
              (shown.printable ? "\"" + item.text + "\"" : item.text);
    d_.identity.push_back(std::move(item));
  }

  void Session() {
    if (params_.empty()) return;
    const std::uint8_t mode = params_[0];
    std::string text = H(mode);
    if (mode == 0x81) text += ": standard session";
    if (mode == 0x85) text += ": programming session";
    Field("diagnostic mode", Param(0), text);
    detail_ = "diagnostic mode " + text;
    if (!reply_ && params_.size() >= 2) Field("baud rate", Param(1), H(params_[1]));
    RestAsHex(reply_ ? 1 : 2);
  }

  // A group of codes as ISO 14230-3 names it: all, a system's, or one code.
  void Group(std::size_t i, std::string_view name) {
    if (params_.size() < i + 2) {
      RestAsHex(i);
      return;
    }
    const auto group = static_cast<std::uint16_t>(params_[i] << 8 | params_[i + 1]);
    std::string text = H(params_[i]) + H(params_[i + 1]) + ": ";
    switch (group) {
      case 0xFF00: text += "all codes"; break;
      case 0x0000: text += "all powertrain codes"; break;
      case 0x4000: text += "all chassis codes"; break;
      case 0x8000: text += "all body codes"; break;
      case 0xC000: text += "all network codes"; break;
      default: text += TroubleCodeText(group); break;
    }
    Field(name, Param(i, 2), text);
    detail_ += (detail_.empty() ? "" : ", ") + text;
    RestAsHex(i + 2);
  }

  // readDiagnosticTroubleCodes: the number of codes, then two bytes each.
  void KwpCodes() {
    if (!reply_) {
      Group(0, "group");
      return;
    }
    if (params_.empty() || params_.size() != 1 + 2 * std::size_t{params_[0]}) {
      Warn("not a number of codes and the codes it counts: shown as it came");
      RestAsHex(0);
      return;
    }
    Field("number of codes", Param(0), std::to_string(params_[0]));
    for (std::size_t i = 1; i + 1 < params_.size(); i += 2) {
      CodeField(AddCode(static_cast<std::uint16_t>(params_[i] << 8 | params_[i + 1]), Param(i, 2)));
    }
    detail_ = CodesSummary();
  }

  void StatusOfCode() {
    if (!reply_) {
      if (params_.size() >= 2) {
        const auto code = static_cast<std::uint16_t>(params_[0] << 8 | params_[1]);
        Field("trouble code", Param(0, 2), TroubleCodeText(code));
        detail_ = TroubleCodeText(code);
        RestAsHex(2);
      } else {
        RestAsHex(0);
      }
      return;
    }
    // The number of codes, then each code, its status and the data the
    // manufacturer keeps with it.
    if (params_.size() < 4) {
      RestAsHex(0);
      return;
    }
    Field("number of codes", Param(0), std::to_string(params_[0]));
    TroubleCode& c = AddCode(static_cast<std::uint16_t>(params_[1] << 8 | params_[2]), Param(1, 3));
    c.status = params_[3];
    c.status_text = KwpCodeStatusText(params_[3]);
    CodeField(c);
    detail_ = CodesSummary();
    RestAsHex(4, "environment data");
  }

  // readDTCByStatus: the number of codes, then code and status, three bytes each.
  void CodesByStatus() {
    if (!reply_) {
      if (!params_.empty()) Field("status of the codes asked for", Param(0), H(params_[0]));
      Group(1, "group");
      return;
    }
    if (!Needs(1, "number of codes")) return;
    const std::size_t count = params_[0];
    Field("number of codes", Param(0), std::to_string(count));
    const std::size_t came = (params_.size() - 1) / 3;
    if (came != count || (params_.size() - 1) % 3 != 0) {
      Warn("says " + Plural(count, "code", "codes") + ", " + Plural(params_.size() - 1, "byte", "bytes") +
           " follow (three a code)");
    }
    std::size_t i = 1;
    for (; i + 2 < params_.size(); i += 3) {
      TroubleCode& c = AddCode(static_cast<std::uint16_t>(params_[i] << 8 | params_[i + 1]), Param(i, 3));
      c.status = params_[i + 2];
      c.status_text = KwpCodeStatusText(params_[i + 2]);
      CodeField(c);
    }
    detail_ = CodesSummary();
    RestAsHex(i, "after the codes");
  }

  void EcuIdentification() {
    if (!Needs(1, "identification option")) return;
    const std::uint8_t option = params_[0];
    const std::string_view name = EcuIdentificationName(option);
    Field("identification option", Param(0),
          H(option) + ": " + (name.empty() ? "the manufacturer's" : std::string(name)));
    if (!reply_) {
      detail_ = (name.empty() ? "option " + H(option) : std::string(name));
      RestAsHex(1);
      return;
    }
    const Bytes bytes = params_.subspan(1);
    IdentityItem item;
    item.name = name.empty() ? std::string_view("ECU identification") : name;
    const ShownBytes shown = ShowBytes(bytes);
    item.text = shown.text;
    item.printable = shown.printable;
    item.raw.assign(bytes.begin(), bytes.end());
    item.bytes = Param(1, bytes.size());
    Field(item.name, item.bytes, item.text);
    detail_ = std::string(item.name) + ": " + (shown.printable ? "\"" + item.text + "\"" : item.text);
    d_.identity.push_back(std::move(item));
  }

  void Security() {
    if (!Needs(1, "access mode")) return;
    const std::uint8_t mode = params_[0];
    // Odd modes ask for a seed, the even one after gives the key, per level.
    const bool seed = mode % 2 == 1;
    const int level = (mode + 1) / 2;
    Field("access mode", Param(0),
          H(mode) + ": " + (seed ? "request seed" : "send key") + ", level " + std::to_string(level));
    detail_ = std::string(seed ? "request seed" : "send key") + ", level " + std::to_string(level);
    if (params_.size() > 1) {
      const std::string_view what = seed == reply_ ? (seed ? "seed" : "key") : "data";
      RestAsHex(1, what);
    }
  }

  void TesterPresent() {
    if (reply_ || params_.empty()) {
      RestAsHex(0);
      return;
    }
    std::string text = H(params_[0]);
    if (params_[0] == 0x01) text += ": response required";
    if (params_[0] == 0x02) text += ": no response required";
    Field("response required", Param(0), text);
    RestAsHex(1);
  }

  void StartCommunication() {
    if (!reply_) {
      RestAsHex(0);
      return;
    }
    if (params_.size() < 2) {
      Warn("too short: the reply carries two key bytes");
      RestAsHex(0);
      return;
    }
    const std::uint8_t kb1 = params_[0];
    const std::uint8_t kb2 = params_[1];
    const unsigned keyword = (kb2 & 0x7Fu) << 7 | (kb1 & 0x7Fu);
    Field("key bytes", Param(0, 2), H(kb1) + " " + H(kb2) + ": keyword " + std::to_string(keyword));
    // Key byte 1 says which headers the ECU takes.
    std::string headers;
    const auto add = [&headers](const char* what) { headers += (headers.empty() ? "" : ", ") + std::string(what); };
    if ((kb1 & 0x01) != 0) add("length in the format byte");
    if ((kb1 & 0x02) != 0) add("length byte");
    if ((kb1 & 0x04) != 0) add("format byte without addresses");
    if ((kb1 & 0x08) != 0) add("target and source addresses");
    Value v;
    v.name = "header forms the ECU takes";
    v.text = headers.empty() ? "none said" : headers;
    v.service = d_.service;
    v.raw = {kb1};
    v.bytes = Param(0);
    d_.values.push_back(std::move(v));
    detail_ = "key bytes " + H(kb1) + " " + H(kb2) + " (keyword " + std::to_string(keyword) + ")";
    RestAsHex(2);
  }

  void TimingParameters() {
    if (params_.empty()) return;
    const std::uint8_t tpi = params_[0];
    std::string text = H(tpi);
    switch (tpi) {
      case 0x00: text += ": read the limits"; break;
      case 0x01: text += ": set the defaults"; break;
      case 0x02: text += ": read the current values"; break;
      case 0x03: text += ": set the values given"; break;
      default: break;
    }
    Field("timing parameter identifier", Param(0), text);
    detail_ = text;
    RestAsHex(1, "P2min P2max P3min P3max P4min");
  }

  void Summary() {
    std::string s = subject_.empty() ? "frame" : subject_;
    if (negative_) {
      s = "negative reply";
      if (f_.source && *f_.source != kTester) s += " from " + H(*f_.source);
      if (d_.negative) s += " to " + subject_;
    } else {
      s += reply_ ? " reply" : " request";
      if (reply_ && f_.source && *f_.source != kTester) s += " from " + H(*f_.source);
    }
    if (!detail_.empty()) s += ": " + detail_;
    if (!f_.checksum_ok()) s += " (bad checksum)";
    d_.summary = std::move(s);
  }

  const kline::Frame& f_;
  const DecodeOptions& options_;
  Decoded d_;
  Bytes data_;
  Bytes params_;
  std::size_t at_ = 0;  // where the data starts in the frame
  bool reply_ = false;
  bool negative_ = false;
  std::uint8_t request_id_ = 0;
  std::string subject_;
  std::string detail_;
};

// The first parameter bytes that say what a request asked for, by service.
std::size_t IdentifyingBytes(std::uint8_t service) {
  switch (service) {
    case 0x01:
    case 0x09:
    case 0x10:
    case 0x1A:
    case 0x27: return 1;
    case 0x02: return 2;  // PID and frame
    default: break;
  }
  switch (IdentifierOf(service)) {
    case Identifier::kLocal: return 1;
    case Identifier::kCommon: return 2;
    default: return 0;
  }
}

}  // namespace

Decoded Decode(const kline::Frame& frame, const DecodeOptions& options) { return Decoder(frame, options).Run(); }

Decoded Decode(std::span<const std::uint8_t> bytes, const DecodeOptions& options) {
  kline::FrameParse parse = kline::ParseFrame(bytes);
  if (!parse.frame) {
    Decoded d;
    d.error = std::move(parse.error);
    d.summary = "no frame: " + d.error;
    return d;
  }
  Decoded d = Decode(*parse.frame, options);
  if (!parse.error.empty() && d.error.empty()) {
    // The frame ends before the bytes do.
    d.error = parse.error;
    d.warnings.push_back(parse.error);
  }
  return d;
}

Decoded DecodeReply(const kline::Frame& reply, const kline::Frame& request, const DecodeOptions& options) {
  Decoded d = Decode(reply, options);
  const auto asked = request.data();
  const auto got = reply.data();
  const std::uint8_t sent = asked[0];
  const auto sent_name = [sent] { return ShortName(sent) + " (" + H(sent) + ")"; };
  if (got[0] == kNegativeReply) {
    if (got.size() >= 2 && got[1] != sent) {
      d.warnings.push_back("a negative reply for " + ShortName(got[1]) + " (" + H(got[1]) + "), not for the " +
                           sent_name() + " that was sent");
    }
  } else if ((got[0] & kReplyBit) == 0) {
    d.warnings.push_back("a request, not a reply to the " + sent_name() + " that was sent");
  } else if (got[0] != (sent | kReplyBit)) {
    const auto answered = static_cast<std::uint8_t>(got[0] & ~kReplyBit);
    d.warnings.push_back("a reply to " + ShortName(answered) + " (" + H(answered) + "), not to the " + sent_name() +
                         " that was sent");
  } else {
    const std::size_t n = IdentifyingBytes(sent);
    const std::string what = sent == 0x01 || sent == 0x02 || sent == 0x09 ? "PID" : "parameter";
    for (std::size_t i = 1; i <= n && i < asked.size(); ++i) {
      if (i >= got.size()) break;
      if (got[i] != asked[i]) {
        d.warnings.push_back("a reply for " + what + " " + H(got[i]) + ", but " + what + " " + H(asked[i]) +
                             " was asked");
        break;
      }
    }
  }
  // A request to one ECU answered by another.
  if (request.form == kline::HeaderForm::kPhysical && request.target && reply.source &&
      *request.target != *reply.source) {
    d.warnings.push_back("a reply from " + H(*reply.source) + ", but the request went to " + H(*request.target));
  }
  return d;
}

}  // namespace decode
