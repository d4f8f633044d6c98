#pragma once
// What a simulated ECU is: its addresses, key bytes, the wake-ups it answers,
// the timing it keeps and the tolerance it grants the tester, the trouble
// codes it holds when the line is created and what it says of itself.
// Profiles are looked up by name (the program's --simulate=NAME).

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class ReplayScript;

// A closed window of milliseconds, both ends included.
struct MsWindow {
  double min_ms = 0;
  double max_ms = 0;
  [[nodiscard]] bool Holds(double ms) const { return ms >= min_ms && ms <= max_ms; }
};

inline constexpr double kStaysAwake = std::numeric_limits<double>::infinity();

// A trouble code as it goes on the line: two bytes, the top two bits the
// system (00 P, 01 C, 10 B, 11 U), then four digits; P0301 is 03 01.
struct TroubleCode {
  enum class State : std::uint8_t {
    kPresent,  // confirmed and failing now: mode 03, the lamp on
    kStored,   // confirmed on an earlier drive, passing now: mode 03, the lamp on
    kPending,  // failed once, not confirmed yet: mode 07 only, no lamp
  };
  std::uint16_t code = 0;
  State state = State::kPresent;
  friend bool operator==(const TroubleCode&, const TroubleCode&) = default;
};

// "P0301" for 03 01.
[[nodiscard]] std::string TroubleCodeText(std::uint16_t code);

// What the ECU says of itself: the car's VIN, its calibrations (mode 09) and,
// on ISO 14230, its part and software numbers (readEcuIdentification).
struct EcuIdentity {
  std::string vin;                           // 17 characters
  std::vector<std::string> calibration_ids;  // up to 16 characters each
  std::string hardware_number;               // the car maker's part number of the ECU
  std::string software_number;
  std::string software_version;
  std::string engine_type;
  std::array<std::uint8_t, 4> programming_date{};  // BCD: 20 24 05 17
};

// How an ECU answers one kind of request, so that a tester's failures can be
// shown: as it should, with a negative reply, with responsePending before the
// answer, or not at all.
enum class Refusal : std::uint8_t { kNone, kNegative, kPending, kSilent };

struct Refusals {
  Refusal codes = Refusal::kNone;     // modes 03 and 07, readDTCByStatus
  Refusal clear = Refusal::kNone;     // mode 04, clearDiagnosticInformation
  Refusal identify = Refusal::kNone;  // mode 09, readEcuIdentification
};

struct EcuProfile {
  std::string name;
  std::string description;
  // A strict ECU ignores whatever falls outside the standards' windows; a
  // lenient one grants what most ECUs on the road grant.
  bool strict = false;

  // Line rate the ECU talks at; a tester at another rate (beyond 3 %) is not
  // understood.
  std::uint32_t baud_rate = 10400;

  // 5-baud address initialisation.
  bool five_baud = true;
  std::uint8_t five_baud_address = 0x33;
  double bit_time_ms = 200;      // the bit time the ECU expects
  double bit_tolerance = 0.20;   // accepted deviation of the tester's bit time
  std::uint8_t kw1 = 0x08;
  std::uint8_t kw2 = 0x08;
  // W1 is counted from the end of the address byte's stop bit.
  double w1_ms = 60;
  double w2_ms = 5;
  double w3_ms = 5;
  double w4_ms = 30;                 // before the ECU's inverted address
  MsWindow inverted_kw2{0, 50};      // tester's inverted KW2 after KW2

  // Fast initialisation.
  bool fast_init = false;
  MsWindow wake_low{20, 30};         // TiniL
  MsWindow wake_high{5, 100};        // rise to the first start bit
  MsWindow wake_total{0, 1000};      // TWuP: fall to the first start bit
  std::uint8_t fast_kw1 = 0xEF;      // key bytes of the StartCommunication reply
  std::uint8_t fast_kw2 = 0x8F;

  // Line idle the ECU needs before a wake-up pattern.
  double idle_ms = 15;

  // Addresses. Requests with the 68 6A F1 header are answered 48 6B obd_address;
  // format-byte requests (81 11 F1 ..., C2 33 F1 ...) to kwp_address or the
  // functional 33 are answered 8x F1 kwp_address.
  bool kwp_headers = false;
  std::uint8_t obd_address = 0x10;
  std::uint8_t kwp_address = 0x11;

  // Session timing.
  double p1_ms = 0;        // between reply bytes (0: one chunk)
  // From the request's last byte to the reply, and from one frame to the next
  // in a reply of several (at least 2).
  double p2_ms = 30;
  double p3_min_ms = 0;    // a strict ECU ignores requests sooner after its reply
  // Without traffic for this long the ECU falls asleep; kStaysAwake: never.
  double p3_max_ms = 5000;
  double p4_max_ms = 1000; // a strict ECU drops a request with a longer pause between its bytes

  // A responsePending refusal: this many 7F xx 78, each pending_ms before the
  // next one or the answer (within the 5 s a tester waits after each).
  int pending_replies = 2;
  double pending_ms = 1500;

  // What the ECU holds at ignition. The codes last until they are cleared,
  // and a clear lasts as long as the line (the program's run).
  std::vector<TroubleCode> codes;
  EcuIdentity identity;
  Refusals refusals;

  // Set: requests are answered from a recorded line trace, with the recorded
  // timing, and a request never recorded gets no answer (replay_script.h).
  std::shared_ptr<const ReplayScript> replay;
};

// The built-in profiles: "default", "iso9141", "iso9141-strict", "kwp2000",
// "kwp2000-strict".
[[nodiscard]] const std::vector<EcuProfile>& Profiles();
[[nodiscard]] std::vector<std::string> ProfileNames();
// A built-in profile by name, with refusals after it: "kwp2000+refuse-clear",
// "iso9141+pending-codes+silent-identify" (refuse-, pending- or silent-, then
// codes, clear or identify; each kind of request at most once). nullopt when
// no profile has that name or a refusal is unknown (names are case-sensitive).
[[nodiscard]] std::optional<EcuProfile> FindProfile(std::string_view name);
[[nodiscard]] EcuProfile DefaultProfile();

// One line per built-in profile for --help: its name, the wake-ups it answers,
// the times it holds and its codes; then a line per refusal.
[[nodiscard]] std::vector<std::string> ProfileHelpLines();

}  // namespace sim
