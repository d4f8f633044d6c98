// The decoder against a table of requests and replies: every service family,
// every PID formula, every code form, negative replies, bad frames, and
// replies that do not fit the request sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/decoder.h"
#include "decode/gather.h"
#include "kline/frame_parser.h"
#include "tests/kline/frame_bytes.h"

namespace decode {
namespace {

using kline_test::Bytes;
using kline_test::Hex;

kline::Frame FrameOf(const std::string& hex) {
  const kline::FrameParse p = kline::ParseFrame(Hex(hex));
  EXPECT_TRUE(p.frame) << hex << ": " << p.error;
  return p.frame.value_or(kline::Frame{});
}

std::string ValueLine(const Value& v) {
  if (!v.missing.empty()) return std::string(v.name) + ": (" + v.missing + ")";
  return std::string(v.name) + ": " + v.text + (v.unit.empty() ? "" : " " + std::string(v.unit));
}

bool HasWarning(const Decoded& d, const std::string& part) {
  for (const auto& w : d.warnings) {
    if (w.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string Warnings(const Decoded& d) {
  std::string all;
  for (const auto& w : d.warnings) all += "[" + w + "] ";
  return all;
}

struct Case {
  const char* what;
  const char* frame;                     // hex, "cs" for the checksum
  const char* summary;                   // expected
  std::vector<const char*> values = {};  // "name: text unit", each expected among the values
  const char* warning = nullptr;         // a part of one warning, expected
};

void Check(const Case& c, const Decoded& d) {
  EXPECT_EQ(d.summary, c.summary);
  std::vector<std::string> got;
  for (const auto& v : d.values) got.push_back(ValueLine(v));
  for (const char* want : c.values) {
    EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want << "\n in: " << ::testing::PrintToString(got);
  }
  if (c.warning != nullptr) {
    EXPECT_TRUE(HasWarning(d, c.warning)) << c.warning << "\n in: " << Warnings(d);
  } else {
    EXPECT_TRUE(d.warnings.empty()) << Warnings(d);
  }
}

TEST(Decode, Mode01And02Values) {
  const Case cases[] = {
      {"request", "68 6A F1 01 0C cs", "mode 01 request: engine speed (PID 0C)"},
      {"engine speed",
       "48 6B 10 41 0C 0C 30 cs",
       "mode 01 reply from 10: engine speed 780 rpm",
       {"engine speed: 780 rpm"}},
      {"quarter rpm", "48 6B 10 41 0C 1A F9 cs", "mode 01 reply from 10: engine speed 1726.25 rpm"},
      {"load", "48 6B 10 41 04 80 cs", "mode 01 reply from 10: calculated engine load 50.2 %"},
      {"coolant",
       "48 6B 10 41 05 3C cs",
       "mode 01 reply from 10: engine coolant temperature 20 °C",
       {"engine coolant temperature: 20 °C"}},
      {"cold coolant", "48 6B 10 41 05 00 cs", "mode 01 reply from 10: engine coolant temperature -40 °C"},
      {"fuel trim", "48 6B 10 41 06 90 cs", "mode 01 reply from 10: short term fuel trim, bank 1 12.5 %"},
      {"fuel trim with bank 3", "48 6B 10 41 07 70 80 cs",
       "mode 01 reply from 10: long term fuel trim, bank 1 -12.5 %, long term fuel trim, bank 3 0 %"},
      {"fuel pressure", "48 6B 10 41 0A 64 cs", "mode 01 reply from 10: fuel pressure 300 kPa"},
      {"manifold pressure", "48 6B 10 41 0B 21 cs", "mode 01 reply from 10: intake manifold absolute pressure 33 kPa"},
      {"speed", "48 6B 10 41 0D 3C cs", "mode 01 reply from 10: vehicle speed 60 km/h"},
      {"timing", "48 6B 10 41 0E 95 cs", "mode 01 reply from 10: timing advance 10.5° before TDC"},
      {"intake air", "48 6B 10 41 0F 41 cs", "mode 01 reply from 10: intake air temperature 25 °C"},
      {"air flow", "48 6B 10 41 10 01 F5 cs", "mode 01 reply from 10: air flow rate 5.01 g/s"},
      {"throttle", "48 6B 10 41 11 26 cs", "mode 01 reply from 10: throttle position 14.9 %"},
      {"oxygen sensor", "48 6B 10 41 14 5A 80 cs",
       "mode 01 reply from 10: oxygen sensor 1 voltage 0.45 V, oxygen sensor 1 fuel trim 0 %"},
      {"oxygen sensor not in trim",
       "48 6B 10 41 15 8C FF cs",
       "mode 01 reply from 10: oxygen sensor 2 voltage 0.7 V, oxygen sensor 2 fuel trim no value: sensor not used "
       "in trim",
       {"oxygen sensor 2 fuel trim: (sensor not used in trim)"}},
      {"sensors present", "48 6B 10 41 13 33 cs",
       "mode 01 reply from 10: oxygen sensors present bank 1: sensors 1 2; bank 2: sensors 1 2"},
      {"OBD standard", "48 6B 10 41 1C 06 cs", "mode 01 reply from 10: OBD standard EOBD (Europe)"},
      {"run time", "48 6B 10 41 1F 01 2C cs", "mode 01 reply from 10: run time since engine start 300 s"},
      {"distance with MIL", "48 6B 10 41 21 00 0A cs",
       "mode 01 reply from 10: distance travelled with the MIL on 10 km"},
      {"wide range sensor", "48 6B 10 41 24 80 00 80 00 cs",
       "mode 01 reply from 10: oxygen sensor 1 equivalence ratio 1, oxygen sensor 1 voltage 4 V"},
      {"wide range current", "48 6B 10 41 34 80 00 80 80 cs",
       "mode 01 reply from 10: oxygen sensor 1 equivalence ratio 1, oxygen sensor 1 current 0.5 mA"},
      {"fuel level", "48 6B 10 41 2F FF cs", "mode 01 reply from 10: fuel tank level 100 %"},
      {"vapour pressure", "48 6B 10 41 32 FF FC cs", "mode 01 reply from 10: evaporative system vapour pressure -1 Pa"},
      {"barometric pressure", "48 6B 10 41 33 65 cs", "mode 01 reply from 10: absolute barometric pressure 101 kPa"},
      {"catalyst temperature", "48 6B 10 41 3C 0F A0 cs",
       "mode 01 reply from 10: catalyst temperature, bank 1 sensor 1 360 °C"},
      {"module voltage", "48 6B 10 41 42 36 B0 cs", "mode 01 reply from 10: control module voltage 14 V"},
      {"ambient air", "48 6B 10 41 46 3C cs", "mode 01 reply from 10: ambient air temperature 20 °C"},
      {"time since clear", "48 6B 10 41 4E 00 3C cs", "mode 01 reply from 10: time since codes were cleared 60 min"},
      {"fuel type", "48 6B 10 41 51 04 cs", "mode 01 reply from 10: fuel type diesel"},
      {"fuel type unknown", "48 6B 10 41 51 63 cs",
       "mode 01 reply from 10: fuel type no value: 99 is not a value this decoder knows"},
      {"oil temperature", "48 6B 10 41 5C 82 cs", "mode 01 reply from 10: engine oil temperature 90 °C"},
      {"fuel rate", "48 6B 10 41 5E 00 64 cs", "mode 01 reply from 10: engine fuel rate 5 L/h"},
      {"torque", "48 6B 10 41 62 96 cs", "mode 01 reply from 10: actual engine torque 25 %"},
      {"supported PIDs", "48 6B 10 41 00 BE 1F A8 13 cs",
       "mode 01 reply from 10: supported PIDs 01-20 01 03 04 05 06 07 0C 0D 0E 0F 10 11 13 15 1C 1F 20"},
      {"monitor status",
       "48 6B 10 41 01 83 07 65 04 cs",
       "mode 01 reply from 10: MIL on, confirmed codes 3, ignition spark, ...",
       {"MIL: on", "confirmed codes: 3", "misfire monitor: complete", "catalyst monitor: complete",
        "evaporative system monitor: not complete", "heated catalyst monitor: not supported",
        "EGR system monitor: not supported"}},
      {"monitor status, diesel",
       "48 6B 10 41 01 00 0F 01 00 cs",
       "mode 01 reply from 10: MIL off, confirmed codes 0, ignition compression, ...",
       {"ignition: compression", "NMHC catalyst monitor: complete", "boost pressure monitor: not supported"}},
      {"fuel system", "48 6B 10 41 03 02 00 cs",
       "mode 01 reply from 10: fuel system 1 closed loop, using oxygen sensor feedback, fuel system 2 no value: not "
       "reported (00: no such fuel system)"},
      {"fuel system, an undefined state", "48 6B 10 41 03 03 00 cs",
       "mode 01 reply from 10: fuel system 1 no value: 0x03 is none of the defined states (one bit of 01 to 10), fuel "
       "system 2 no value: not reported (00: no such fuel system)"},
      {"mode 02 request", "68 6A F1 02 0C 00 cs", "mode 02 request: engine speed (PID 0C)"},
      {"mode 02", "48 6B 10 42 0C 00 0C 30 cs", "mode 02 reply from 10: engine speed 780 rpm"},
      {"mode 02, the code of the frame", "48 6B 10 42 02 00 03 01 cs", "mode 02 reply from 10: freeze frame of P0301"},
      {"mode 02, no frame", "48 6B 10 42 02 00 00 00 cs", "mode 02 reply from 10: no freeze frame stored"},
      {"ISO 14230 header", "83 F1 11 41 0D 3C cs", "mode 01 reply from 11: vehicle speed 60 km/h"},
      // What is not known or does not fit is said, not guessed.
      {"unknown PID", "48 6B 10 41 5F 12 34 cs", "mode 01 reply from 10: PID 5F, 12 34", {}, "PID 5F is not decoded"},
      {"02 is no mode 01 PID",
       "48 6B 10 41 02 03 01 cs",
       "mode 01 reply from 10: PID 02, 03 01",
       {},
       "PID 02 is not decoded"},
      {"too short",
       "48 6B 10 41 0C 0C cs",
       "mode 01 reply from 10: engine speed: too short, 0C",
       {},
       "PID 0C carries 2 data bytes, 1 came"},
      {"too long",
       "48 6B 10 41 0D 3C 00 cs",
       "mode 01 reply from 10: vehicle speed 60 km/h, 00",
       {},
       "1 byte more than PID 0D carries"},
      {"no PID", "48 6B 10 41 cs", "mode 01 reply from 10", {}, "too short: no PID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Check(c, Decode(FrameOf(c.frame)));
  }
}

TEST(Decode, ServicesAndNegativeReplies) {
  const Case cases[] = {
      {"start communication", "81 11 F1 81 cs", "startCommunication request"},
      {"key bytes",
       "83 F1 11 C1 EF 8F C4",
       "startCommunication reply from 11: key bytes EF 8F (keyword 2031)",
       {"header forms the ECU takes: length in the format byte, length byte, format byte without addresses, target "
        "and source addresses"}},
      {"stop communication", "81 F1 11 C2 cs", "stopCommunication reply from 11: done"},
      {"timing parameters", "82 11 F1 83 00 cs", "accessTimingParameters request: 00: read the limits"},
      {"session", "82 11 F1 10 81 cs", "startDiagnosticSession request: diagnostic mode 81: standard session"},
      {"session reply", "82 F1 11 50 81 cs",
       "startDiagnosticSession reply from 11: diagnostic mode 81: standard session"},
      {"tester present", "81 11 F1 3E cs", "testerPresent request"},
      {"tester present, no answer asked", "82 11 F1 3E 02 cs", "testerPresent request"},
      {"security seed", "82 11 F1 27 01 cs", "securityAccess request: request seed, level 1"},
      {"security seed reply", "84 F1 11 67 01 12 34 cs", "securityAccess reply from 11: request seed, level 1, 12 34"},
      {"security key", "84 11 F1 27 02 AB CD cs", "securityAccess request: send key, level 1, AB CD"},
      {"local identifier", "82 11 F1 21 01 cs", "readDataByLocalIdentifier request: local identifier 01"},
      {"local identifier reply", "84 F1 11 61 01 12 34 cs",
       "readDataByLocalIdentifier reply from 11: local identifier 01, 12 34"},
      {"common identifier", "83 11 F1 22 F1 90 cs", "readDataByCommonIdentifier request: common identifier F190"},
      {"memory", "85 11 F1 23 01 02 03 04 cs", "readMemoryByAddress request: address 010203, 4 bytes"},
      {"routine", "82 11 F1 31 05 cs", "startRoutineByLocalIdentifier request: local identifier 05"},
      {"download", "85 11 F1 34 00 10 00 00 cs", "requestDownload request: 00 10 00 00"},
      {"ECU identification", "82 11 F1 1A 90 cs", "readEcuIdentification request: VIN"},
      {"ECU identification reply", "8A F1 11 5A 97 4D 31 31 31 20 20 20 20 cs",
       "readEcuIdentification reply from 11: system name or engine type: \"M111\""},
      {"identification not all text", "86 F1 11 5A 99 20 03 11 05 cs",
       "readEcuIdentification reply from 11: programming date: 20 03 11 05"},
      {"identification of the manufacturer's", "84 F1 11 5A 9B 41 42 cs",
       "readEcuIdentification reply from 11: ECU identification: \"AB\""},
      {"clear", "83 11 F1 14 FF 00 cs", "clearDiagnosticInformation request: FF00: all codes"},
      {"clear one group", "83 F1 11 54 00 00 cs",
       "clearDiagnosticInformation reply from 11: 0000: all powertrain codes"},
      {"clear trouble codes", "68 6A F1 04 cs", "mode 04 request"},
      {"codes cleared", "48 6B 10 44 cs", "mode 04 reply from 10: done"},
      {"vehicle information", "68 6A F1 09 02 cs", "mode 09 request: VIN (PID 02)"},
      {"frame count", "48 6B 10 49 01 05 cs", "mode 09 reply from 10: number of VIN frames 5"},
      {"VIN part", "48 6B 10 49 02 01 00 00 00 57 cs", "mode 09 reply from 10: VIN (frame 1): \"W\""},
      {"calibration ID part", "48 6B 10 49 04 01 31 30 33 37 cs",
       "mode 09 reply from 10: calibration ID (frame 1): \"1037\""},
      {"CVN", "48 6B 10 49 06 01 1A 2B 3C 4D cs",
       "mode 09 reply from 10: calibration verification number (frame 1): 1A 2B 3C 4D"},
      {"supported mode 09 PIDs", "48 6B 10 49 00 01 55 00 00 00 cs",
       "mode 09 reply from 10: supported PIDs 01-20 02 04 06 08"},
      {"oxygen sensor test", "48 6B 10 45 01 01 12 cs", "mode 05 reply from 10: 01 01 12"},
      // Negative replies.
      {"refused", "83 F1 11 7F 21 31 cs",
       "negative reply from 11 to readDataByLocalIdentifier: requestOutOfRange (31)"},
      {"refused, OBD", "48 6B 10 7F 01 12 cs",
       "negative reply from 10 to mode 01: subFunctionNotSupported-invalidFormat (12)"},
      {"pending", "83 F1 11 7F 21 78 cs",
       "negative reply from 11 to readDataByLocalIdentifier: requestCorrectlyReceived-ResponsePending (78): the "
       "answer follows"},
      {"named past 80", "83 F1 11 7F 10 80 cs",
       "negative reply from 11 to startDiagnosticSession: serviceNotSupportedInActiveDiagnosticMode (80)"},
      {"not named", "83 F1 11 7F 10 13 cs", "negative reply from 11 to startDiagnosticSession: 0x13, not in ISO 14230"},
      {"manufacturer's", "83 F1 11 7F 1A 9A cs",
       "negative reply from 11 to readEcuIdentification: 0x9A, manufacturer-specific"},
      {"unknown service refused", "83 F1 11 7F 85 11 cs",
       "negative reply from 11 to service 85: serviceNotSupported (11)"},
      {"negative cut short",
       "82 F1 11 7F 21 cs",
       "negative reply from 11: 21",
       {},
       "a negative reply carries the refused service and a response code"},
      // Anything else: the name if known, the data as hex.
      {"unknown service", "83 11 F1 85 01 02 cs", "service 85 request: 01 02", {}, "service 0x85 is not known here"},
      {"unknown service's reply", "82 F1 11 C5 01 cs", "service 85 reply from 11: 01", {}, "service 0x85 is not known"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Check(c, Decode(FrameOf(c.frame)));
  }
}

TEST(Decode, TroubleCodes) {
  struct CodeCase {
    const char* what;
    const char* frame;
    std::vector<std::string> codes;  // "P0301" or "P0301 <status texts>"
  };
  const CodeCase cases[] = {
      {"mode 03, three a frame", "48 6B 10 43 03 01 04 20 00 00 cs", {"P0301", "P0420"}},
      {"every system", "48 6B 10 43 43 00 81 23 C1 55 cs", {"C0300", "B0123", "U0155"}},
      {"every first digit", "48 6B 10 47 10 00 2A BC 3F FF cs", {"P1000", "P2ABC", "P3FFF"}},
      {"none", "48 6B 10 47 00 00 00 00 00 00 cs", {}},
      {"permanent", "48 6B 10 4A 01 71 00 00 00 00 cs", {"P0171"}},
      {"by status",
       "88 F1 11 58 02 03 01 E0 04 20 A0 cs",
       {"P0301 present at the time of the request, warning lamp called for",
        "P0420 stored, not present at the time of the request, warning lamp called for"}},
      {"by status, maturing",
       "85 F1 11 58 01 01 71 5F cs",
       {"P0171 maturing (intermittent) at the time of the request, readiness flag set, fault symptom 15 (the "
        "manufacturer's)"}},
      {"readDiagnosticTroubleCodes", "86 F1 11 53 02 01 23 45 67 cs", {"P0123", "C0567"}},
      {"status of one code",
       "86 F1 11 57 01 03 01 E0 12 cs",
       {"P0301 present at the time of the request, warning lamp called for"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = Decode(FrameOf(c.frame));
    std::vector<std::string> got;
    for (const auto& code : d.codes) {
      std::string text = code.code;
      for (std::size_t i = 0; i < code.status_text.size(); ++i) text += (i == 0 ? " " : ", ") + code.status_text[i];
      got.push_back(text);
    }
    EXPECT_EQ(got, c.codes);
    EXPECT_TRUE(d.warnings.empty()) << Warnings(d);
  }
  EXPECT_EQ(Decode(FrameOf("48 6B 10 43 03 01 04 20 00 00 cs")).summary, "mode 03 reply from 10: 2 codes: P0301 P0420");
  EXPECT_EQ(Decode(FrameOf("48 6B 10 47 00 00 00 00 00 00 cs")).summary, "mode 07 reply from 10: no codes");
  // Counts that do not add up are said.
  EXPECT_TRUE(HasWarning(Decode(FrameOf("85 F1 11 58 02 03 01 E0 cs")), "says 2 codes, 3 bytes follow"));
  EXPECT_TRUE(HasWarning(Decode(FrameOf("48 6B 10 43 03 01 04 cs")), "an odd byte after the codes"));
  // The user's descriptions beside the codes.
  CodeDescriptions descriptions;
  ASSERT_TRUE(descriptions.Add(0x0301, "Cylinder 1 misfire"));
  const Decoded d = Decode(FrameOf("48 6B 10 43 03 01 04 20 00 00 cs"), {&descriptions});
  ASSERT_EQ(d.codes.size(), 2U);
  EXPECT_EQ(d.codes[0].description, "Cylinder 1 misfire");
  EXPECT_EQ(d.codes[1].description, "");
  EXPECT_NE(FullText(d).find("trouble code: P0301: Cylinder 1 misfire"), std::string::npos) << FullText(d);
}

TEST(Decode, BadFramesSayWhy) {
  {
    const Decoded d = Decode(Hex("48 6B 10 41 0C 0C 30 4D"));
    EXPECT_EQ(d.error, "checksum 0x4D, expected 0x4C");
    EXPECT_EQ(d.summary, "mode 01 reply from 10: engine speed 780 rpm (bad checksum)");
    EXPECT_TRUE(HasWarning(d, "bad checksum"));
    EXPECT_FALSE(d.ok());
  }
  struct Bad {
    const char* bytes;
    const char* error;
  };
  const Bad bad[] = {
      {"83 F1 11 41 0D", "format byte says 3 data bytes, 2 received"},
      {"48 6B", "too short for a header (2 bytes; an ISO 9141-2 header has 3)"},
      {"", "no bytes"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.bytes);
    const Decoded d = Decode(Hex(b.bytes));
    EXPECT_FALSE(d.frame);
    EXPECT_EQ(d.error, b.error);
    EXPECT_EQ(d.summary, std::string("no frame: ") + b.error);
  }
  // A frame followed by more bytes: decoded, and the rest is the error.
  const Decoded more = Decode(Hex("83 F1 11 41 0D 3C 0F 00"));
  EXPECT_EQ(more.summary, "mode 01 reply from 11: vehicle speed 60 km/h");
  EXPECT_EQ(more.error, "1 byte after the checksum (format byte says 3 data bytes)");
  // An ISO 9141-2 frame longer than the standard allows.
  EXPECT_TRUE(HasWarning(Decode(FrameOf("48 6B 10 43 01 00 02 00 03 00 04 00 cs")), "ISO 9141-2 carries at most 7"));
}

TEST(Decode, RepliesThatDoNotFitTheRequest) {
  struct Pair {
    const char* what;
    const char* request;
    const char* reply;
    const char* warning;  // nullptr: it fits
  };
  const Pair pairs[] = {
      {"fits", "68 6A F1 01 0C cs", "48 6B 10 41 0C 0C 30 cs", nullptr},
      {"another PID", "68 6A F1 01 0C cs", "48 6B 10 41 0D 3C cs", "a reply for PID 0D, but PID 0C was asked"},
      {"another service", "68 6A F1 01 0C cs", "48 6B 10 49 02 01 00 00 00 57 cs",
       "a reply to mode 09 (09), not to the mode 01 (01) that was sent"},
      {"negative for another", "82 11 F1 21 01 cs", "83 F1 11 7F 1A 11 cs",
       "a negative reply for readEcuIdentification (1A), not for the readDataByLocalIdentifier (21) that was sent"},
      {"negative fits", "82 11 F1 21 01 cs", "83 F1 11 7F 21 31 cs", nullptr},
      {"another local identifier", "82 11 F1 21 01 cs", "84 F1 11 61 02 12 34 cs",
       "a reply for parameter 02, but parameter 01 was asked"},
      {"another ECU", "82 11 F1 21 01 cs", "84 F1 22 61 01 12 34 cs", "a reply from 22, but the request went to 11"},
      {"its own echo", "68 6A F1 01 0C cs", "68 6A F1 01 0C cs", "a request, not a reply"},
      {"another freeze frame", "68 6A F1 02 0C 00 cs", "48 6B 10 42 0C 01 0C 30 cs",
       "a reply for PID 01, but PID 00 was asked"},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.what);
    const Decoded d = DecodeReply(FrameOf(p.reply), FrameOf(p.request));
    if (p.warning == nullptr) {
      EXPECT_TRUE(d.warnings.empty()) << Warnings(d);
    } else {
      EXPECT_TRUE(HasWarning(d, p.warning)) << Warnings(d);
    }
  }
}

TEST(Decode, PendingThenTheAnswer) {
  const kline::Frame request = FrameOf("82 11 F1 21 01 cs");
  const Decoded pending = DecodeReply(FrameOf("83 F1 11 7F 21 78 cs"), request);
  ASSERT_TRUE(pending.negative);
  EXPECT_TRUE(pending.negative->pending);
  EXPECT_EQ(pending.negative->service, 0x21);
  const Decoded answer = DecodeReply(FrameOf("84 F1 11 61 01 12 34 cs"), request);
  EXPECT_FALSE(answer.negative);
  EXPECT_TRUE(answer.warnings.empty()) << Warnings(answer);
  EXPECT_EQ(answer.summary, "readDataByLocalIdentifier reply from 11: local identifier 01, 12 34");
  // A refusal is no pending answer.
  const Decoded refused = Decode(FrameOf("83 F1 11 7F 21 31 cs"));
  ASSERT_TRUE(refused.negative);
  EXPECT_FALSE(refused.negative->pending);
  EXPECT_EQ(refused.negative->name, "requestOutOfRange");
}

TEST(Decode, FieldsCoverTheFrameForHighlighting) {
  const Decoded d = Decode(FrameOf("48 6B 10 41 0C 0C 30 cs"));
  std::vector<std::string> fields;
  for (const auto& f : d.fields) {
    fields.push_back(std::string(f.name) + "@" + std::to_string(f.bytes.offset) + "+" + std::to_string(f.bytes.size) +
                     " " + f.value);
  }
  const std::vector<std::string> expected = {
      "header@0+1 48: ISO 9141-2 header (reply)",
      "target@1+1 6B (OBD reply)",
      "source@2+1 10 (ECU)",
      "data length@3+4 4 bytes",
      "service@3+1 41: reply, mode 01: current data",
      "PID@4+1 0C: engine speed",
      "engine speed@5+2 780 rpm",
      "checksum@7+1 4C, good",
  };
  EXPECT_EQ(fields, expected);
  ASSERT_EQ(d.values.size(), 1U);
  const Value& v = d.values[0];
  EXPECT_EQ(v.number, 780);
  EXPECT_EQ(v.service, 0x41);
  EXPECT_EQ(v.pid, 0x0C);
  EXPECT_EQ(v.raw, (Bytes{0x0C, 0x30}));
  EXPECT_EQ(FullText(d),
            "mode 01 reply from 10: engine speed 780 rpm\n"
            "  header: 48: ISO 9141-2 header (reply)\n"
            "  target: 6B (OBD reply)\n"
            "  source: 10 (ECU)\n"
            "  data length: 4 bytes\n"
            "  service: 41: reply, mode 01: current data\n"
            "  PID: 0C: engine speed\n"
            "  engine speed: 780 rpm\n"
            "  checksum: 4C, good");
  // An ISO 14230 frame with a length byte.
  const Decoded kwp = Decode(FrameOf("80 F1 11 02 50 81 cs"));
  EXPECT_EQ(kwp.fields[0].value, "80: ISO 14230, physical address, length in the next byte");
  EXPECT_EQ(kwp.fields[1].value, "F1 (tester)");
  EXPECT_EQ(kwp.fields[3].value, "02: 2 data bytes");
  EXPECT_EQ(kwp.fields[3].bytes, (kline::ByteRange{3, 1}));
}

TEST(Gather, VinFromItsFiveFrames) {
  const char* frames[] = {"48 6B 10 49 02 03 30 33 30 34 cs", "48 6B 10 49 02 01 00 00 00 57 cs",
                          "48 6B 10 49 02 02 44 42 32 30 cs", "48 6B 10 49 02 05 32 33 34 35 cs",
                          "48 6B 10 49 02 04 36 31 41 31 cs"};
  VehicleInfoGatherer info;
  EXPECT_TRUE(info.Add(FrameOf("48 6B 10 49 01 05 cs")));
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_FALSE(info.Vin()) << "after " << i << " frames";
    EXPECT_TRUE(info.Add(FrameOf(frames[i])));
  }
  EXPECT_EQ(info.Vin(), "WDB20030461A12345");
  EXPECT_FALSE(info.Add(FrameOf("48 6B 10 41 0C 0C 30 cs")));
  // Calibration IDs: four frames each; CVNs one a frame.
  VehicleInfoGatherer ids;
  const char* calibration[] = {"48 6B 10 49 04 01 31 30 33 37 cs", "48 6B 10 49 04 02 35 35 30 31 cs",
                               "48 6B 10 49 04 03 00 00 00 00 cs", "48 6B 10 49 04 04 00 00 00 00 cs"};
  for (const char* f : calibration) EXPECT_TRUE(ids.Add(FrameOf(f)));
  EXPECT_EQ(ids.CalibrationIds(), (std::vector<std::string>{"10375501"}));
  EXPECT_TRUE(ids.Add(FrameOf("48 6B 10 49 06 01 1A 2B 3C 4D cs")));
  EXPECT_EQ(ids.Cvns(), (std::vector<std::string>{"1A2B3C4D"}));
}

TEST(Gather, CodeListFromSeveralFrames) {
  CodeGatherer codes;
  codes.Expect(4);
  EXPECT_TRUE(codes.Add(FrameOf("48 6B 10 43 03 01 04 20 01 71 cs")));
  EXPECT_FALSE(codes.Complete());
  EXPECT_TRUE(codes.Add(FrameOf("48 6B 10 43 01 72 00 00 00 00 cs")));
  EXPECT_TRUE(codes.Add(FrameOf("48 6B 10 43 03 01 04 20 01 71 cs")));  // asked again: no new codes
  EXPECT_FALSE(codes.Add(FrameOf("48 6B 10 43 03 01 04 20 01 00")));    // bad checksum
  EXPECT_FALSE(codes.Add(FrameOf("48 6B 10 41 0C 0C 30 cs")));
  std::vector<std::string> got;
  for (const auto& c : codes.Codes()) got.push_back(c.code);
  EXPECT_EQ(got, (std::vector<std::string>{"P0301", "P0420", "P0171", "P0172"}));
  EXPECT_TRUE(codes.Complete());
  EXPECT_EQ(codes.Frames(), 3U);
  // readDTCByStatus says how many it holds.
  CodeGatherer kwp;
  EXPECT_TRUE(kwp.Add(FrameOf("85 F1 11 58 01 03 01 E0 cs")));
  EXPECT_EQ(kwp.Expected(), 1U);
  EXPECT_TRUE(kwp.Complete());
}

}  // namespace
}  // namespace decode
