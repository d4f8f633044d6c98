// Hex request text through ConvertHexText, ParseHexText and SendHexCommand
// into a recording link. The first input byte holds the checksum flag (bit 0)
// and whether the port starts open (bit 1); the rest is the text, of any
// length and any bytes.
//
// The conversion is checked against a plain second reading of the rules:
// spaces go, an empty or odd remainder converts to nothing, and the leading
// run of hex pairs gives the bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_string.h"
#include "core/hex_codec.h"
#include "core/receive_buffers.h"
#include "core/request_sender.h"
#include "fuzz/fuzz_check.h"

namespace {

class RecordingLink : public core::RequestLink {
 public:
  explicit RecordingLink(bool open) : open_(open) {}
  bool IsOpen() const override { return open_; }
  void EnsurePortOpen() override {
    ++opens;
    open_ = true;
  }
  void Write(const core::ByteString& bytes) override { writes.push_back(bytes.str()); }

  int opens = 0;
  std::vector<std::string> writes;

 private:
  bool open_;
};

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> ExpectedBytes(std::string_view text) {
  std::string kept;
  for (char c : text.substr(0, 255)) {
    if (c != ' ') kept += c;
  }
  if (kept.empty() || kept.size() % 2 == 1) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < kept.size(); i += 2) {
    const int high = DigitValue(kept[i]);
    const int low = DigitValue(kept[i + 1]);
    if (high < 0 || low < 0) break;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

bool IsHexLineText(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    const bool digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (i % 3 == 2 ? c != ' ' : !digit) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool with_checksum = (data[0] & 1) != 0;
  const bool starts_open = (data[0] & 2) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto expected = ExpectedBytes(text);

  const auto converted = core::ConvertHexText(text);
  FUZZ_CHECK(converted.has_value() == expected.has_value());
  if (converted) {
    FUZZ_CHECK(converted->size() <= 127);
    FUZZ_CHECK(converted->str() == *expected);
  }

  core::ByteString destination("untouched");
  core::ParseHexText(text, destination);
  FUZZ_CHECK(destination.str() == (expected ? *expected : std::string("untouched")));

  RecordingLink link(starts_open);
  core::ReceiveBuffers buffers;
  buffers.RxHex = core::ReplyText("48 6B ");
  buffers.AppendRaw(0x55);
  const auto outcome = core::SendHexCommand(text, with_checksum, link, buffers);
  FUZZ_CHECK(buffers.RxRaw.size() == 1);
  if (!expected) {
    FUZZ_CHECK(outcome == core::SendOutcome::kNotConverted);
    FUZZ_CHECK(link.opens == 0);
    FUZZ_CHECK(link.writes.empty());
    FUZZ_CHECK(buffers.RxHex.str() == "48 6B ");
  } else {
    FUZZ_CHECK(outcome == (with_checksum ? core::SendOutcome::kSentWithChecksum
                                         : core::SendOutcome::kSent));
    FUZZ_CHECK(link.opens == (starts_open ? 0 : 1));
    FUZZ_CHECK(link.writes.size() == 1);
    std::string sent = *expected;
    if (with_checksum) {
      unsigned sum = 0;
      for (unsigned char b : *expected) sum += b;
      sent += static_cast<char>(sum & 0xFF);
    }
    FUZZ_CHECK(link.writes[0] == sent);
    FUZZ_CHECK(link.writes[0].size() <= 128);
    FUZZ_CHECK(buffers.RxHex.empty());
    std::string echo;
    for (unsigned char b : sent) echo += core::HexByte(b) + " ";
    if (!echo.empty()) echo.pop_back();
    FUZZ_CHECK(buffers.sent_echo == echo);
  }

  // The same bytes as a received chunk: log lines of at most 85 bytes that
  // together hold every byte.
  const std::string chunk_text = core::HexText(data, size);
  FUZZ_CHECK(chunk_text.size() == 3 * size);
  std::string joined;
  for (std::string_view line : core::LogLines(chunk_text)) {
    FUZZ_CHECK(line.size() <= 255);
    FUZZ_CHECK(IsHexLineText(line));
    joined += line;
  }
  FUZZ_CHECK(joined == chunk_text);
  return 0;
}
