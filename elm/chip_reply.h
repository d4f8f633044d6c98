#pragma once
// An ELM327-type chip's answer to a request for the ECU, read as frames:
// every data line is one message from the K-line, with its header and
// checksum when the chip shows headers (ATH1), its data alone when not. The
// chip's texts become named errors; its notes on the way ("BUS INIT: OK",
// "SEARCHING...") are kept apart.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "elm/chip_text.h"
#include "kline/frame.h"

namespace elm {

// One data line of the answer.
struct ReplyLine {
  std::vector<std::uint8_t> bytes;  // as the chip showed them
  // With headers on: the bytes read as a K-line frame, when they hold one
  // (its checksum may still be wrong: see Frame::checksum_ok).
  std::optional<kline::Frame> frame;
  bool chip_flagged = false;  // the chip put "<DATA ERROR" after the line
  // Why this is no good frame; empty when it is one (or, headers off, the data).
  std::string problem;
};

struct ParsedReply {
  std::vector<ReplyLine> lines;
  // The answer's error: NO DATA, BUS INIT: ...ERROR, ? ... (nullopt: none).
  std::optional<ChipError> error;
  // What the chip said on the way: "BUS INIT: ...OK" (it woke the bus for
  // this request), "SEARCHING...".
  std::vector<std::string> notes;
  // Lines that are neither data, nor a text this tester knows.
  std::vector<std::string> unexpected;
};

// `lines` as PromptReader gives them (no echo); `headers`: ATH1 is on.
[[nodiscard]] ParsedReply ParseReply(const std::vector<std::string>& lines, bool headers);

// The bytes of a data line: pairs of hex digits, with spaces between them or
// without (ATS0); nullopt for anything else.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> HexLine(const std::string& line);

// "83 F1 11 C1 EF 8F C4".
[[nodiscard]] std::string HexBytes(std::span<const std::uint8_t> bytes);

}  // namespace elm
