#pragma once
// The decoder: a frame to what it means (decoded.h). Requests and replies of
// the OBD-II modes 01 to 0A and of the ISO 14230-3 services, negative
// replies, values with units, trouble codes and identity. What it does not
// know it shows as the service's name (when known) and the data as hex,
// never a guess; whatever the bytes, it returns a decode or a stated reason.
//
// Nothing is decoded unless asked: a caller decodes a frame when a view
// shows it. Stateless and thread-compatible.

#include <cstdint>
#include <span>

#include "decode/code_descriptions.h"
#include "decode/decoded.h"
#include "kline/frame.h"

namespace decode {

struct DecodeOptions {
  // The user's code file: its descriptions go beside the codes.
  const CodeDescriptions* descriptions = nullptr;
};

[[nodiscard]] Decoded Decode(const kline::Frame& frame, const DecodeOptions& options = {});

// The bytes of one frame (the last its checksum); bytes that make no frame
// give a decode with only the reason in `error`.
[[nodiscard]] Decoded Decode(std::span<const std::uint8_t> bytes, const DecodeOptions& options = {});

// A reply together with the request it answers: the decode warns when the
// reply does not fit (another service, another PID or identifier, another
// ECU than the one asked).
[[nodiscard]] Decoded DecodeReply(const kline::Frame& reply, const kline::Frame& request,
                                  const DecodeOptions& options = {});

}  // namespace decode
