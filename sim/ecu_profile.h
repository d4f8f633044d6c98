#pragma once
// What a simulated ECU is: its addresses, key bytes, the wake-ups it answers,
// the timing it keeps and the tolerance it grants the tester. Profiles are
// looked up by name (the program's --simulate=NAME).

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
  double p2_ms = 30;       // from the request's last byte to the reply (at least 2)
  double p3_min_ms = 0;    // a strict ECU ignores requests sooner after its reply
  // Without traffic for this long the ECU falls asleep; kStaysAwake: never.
  double p3_max_ms = 5000;
  double p4_max_ms = 1000; // a strict ECU drops a request with a longer pause between its bytes

  // Set: requests are answered from a recorded line trace, with the recorded
  // timing, and a request never recorded gets no answer (replay_script.h).
  std::shared_ptr<const ReplayScript> replay;
};

// The built-in profiles: "default", "iso9141", "iso9141-strict", "kwp2000",
// "kwp2000-strict".
[[nodiscard]] const std::vector<EcuProfile>& Profiles();
[[nodiscard]] std::vector<std::string> ProfileNames();
// nullopt when no profile has that name (names are case-sensitive).
[[nodiscard]] std::optional<EcuProfile> FindProfile(std::string_view name);
[[nodiscard]] EcuProfile DefaultProfile();

// One line per built-in profile for --help: its name, the wake-ups it answers
// and the times it holds.
[[nodiscard]] std::vector<std::string> ProfileHelpLines();

}  // namespace sim
