#pragma once
// What the last wake-up says about how to talk to the ECU: its key bytes name
// the protocol (ISO 9141-2 or ISO 14230) and, on ISO 14230, the header forms
// it takes; the wake-up itself names the addresses (the start request's
// header after a fast init, the address byte of a 5-baud init).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kline/frame_builder.h"

namespace diag {

enum class Protocol : std::uint8_t { kIso9141, kIso14230 };

struct LinkProtocol {
  Protocol protocol = Protocol::kIso9141;
  std::array<std::uint8_t, 2> key_bytes{};
  // False for key bytes that name neither protocol: the ECU is asked as an
  // ISO 9141-2 one, which every OBD ECU on the K-line understands.
  bool key_bytes_known = true;
  // False when an adapter woke the ECU and knew the protocol, but did not
  // show the key bytes (`key_bytes` then holds nothing).
  bool key_bytes_seen = true;
  // The header of the tester's requests.
  kline::FrameHeader header = kline::Iso9141Request();
};

// ISO 9141-2: 08 08 and 94 94. ISO 14230: KW2 8F and KW1 one of the key
// bytes 2000 to 2031 (its low seven bits 50 to 6F, the top bit parity).
// Nothing for any other pair.
[[nodiscard]] std::optional<Protocol> ProtocolOfKeyBytes(std::uint8_t kw1, std::uint8_t kw2);

// The tester's address in its requests.
inline constexpr std::uint8_t kTesterAddress = 0xF1;
// The OBD functional address: a 5-baud init at it, or a start request to it,
// reaches every emission-related ECU.
inline constexpr std::uint8_t kFunctionalAddress = 0x33;

// After a 5-baud init at `address` that the ECU answered with `kw1` `kw2`.
// On ISO 14230 the requests go to that address (functionally to 33,
// physically to any other) with the header form KW1 allows.
[[nodiscard]] LinkProtocol AfterFiveBaud(std::uint8_t kw1, std::uint8_t kw2, std::uint8_t address);

// After a 5-baud init at `address` that an adapter made and that `protocol`
// answered, the key bytes not shown: requests as after AfterFiveBaud, the
// ISO 14230 ones with a header with addresses and the length in the format
// byte, which every key byte of ISO 14230 allows.
[[nodiscard]] LinkProtocol AfterAdapterFiveBaud(Protocol protocol, std::uint8_t address);

// After a fast init whose start request was `start` (as sent, checksum
// included) and whose positive reply carried `kw1` `kw2` from `ecu`. The
// requests take the start request's header; a start request without one
// that can be read goes physically to the ECU that answered.
[[nodiscard]] LinkProtocol AfterFastInit(std::uint8_t kw1, std::uint8_t kw2, std::span<const std::uint8_t> start,
                                         std::optional<std::uint8_t> ecu);

// "ISO 14230, key bytes EF 8F, requests 8x 11 F1" and the like.
[[nodiscard]] std::string Describe(const LinkProtocol& protocol);

}  // namespace diag
