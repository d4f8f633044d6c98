// Chunk sequences through response capture, with a request row selected,
// sends in between (which empty RxHex) and selection changes. The input is a
// small script:
//   byte 0: selected row + 1 (0 = none), byte 1: reply rows at start,
//   byte 2: bit 0 checksum on sends, bit 1 cycle timer running,
//   byte 3: length of the request row text, then the text itself,
//   then operations, one byte each plus their arguments:
//     0 send the row, 1 select another row (next byte), 2 empty RxRaw,
//     3 a chunk holding the row's echo and a few reply bytes,
//     else a chunk of 1..1024 bytes (length from the next two bytes, bytes
//     taken from the rest of the input, repeated when it runs out).
// After every chunk the buffers' limits and the window's rows are checked:
// RxRaw holds the last (at most 253) bytes received since it was emptied,
// RxHex within its cap, the chunk's log lines are at most 255 characters each
// and hold its whole hex text, and only the selected reply row changes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/hex_codec.h"
#include "core/receive_buffers.h"
#include "core/request_sender.h"
#include "core/response_capture.h"
#include "fuzz/fuzz_check.h"

namespace {

class Window : public core::CaptureWindow {
 public:
  void RestartCycleTimerIfRunning() override {
    if (timer_running) ++timer_restarts;
  }
  void AppendLogLine(const std::string& line) override {
    ++log_lines;
    chunk_text += line;
    longest_log_line = std::max(longest_log_line, line.size());
  }
  int SelectedRequestIndex() const override { return selected; }
  std::string RequestRowText(int index) const override {
    FUZZ_CHECK(index >= 0 && index < static_cast<int>(requests.size()));
    return requests[static_cast<std::size_t>(index)];
  }
  int ReplyRowCount() const override { return static_cast<int>(replies.size()); }
  void PutReplyRow(int index, const std::string& text) override {
    FUZZ_CHECK(index >= 0 && index <= ReplyRowCount());
    if (index == ReplyRowCount()) {
      replies.push_back(text);
    } else {
      replies[static_cast<std::size_t>(index)] = text;
    }
  }

  bool timer_running = false;
  long timer_restarts = 0;
  int selected = -1;
  std::vector<std::string> requests;
  std::vector<std::string> replies;
  long log_lines = 0;
  std::string chunk_text;  // the lines of the chunk being captured, joined
  std::size_t longest_log_line = 0;
};

class NullLink : public core::RequestLink {
 public:
  bool IsOpen() const override { return true; }
  void EnsurePortOpen() override {}
  void Write(const core::ByteString& bytes) override { last_write = bytes.str(); }
  std::string last_write;
};

class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  [[nodiscard]] bool done() const { return at_ >= size_; }
  std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  std::string_view Take(std::size_t count) {
    count = std::min(count, size_ - std::min(at_, size_));
    std::string_view taken(reinterpret_cast<const char*>(data_ + at_), count);
    at_ += count;
    return taken;
  }
  // `count` bytes from the rest of the input, repeated as needed.
  std::vector<std::uint8_t> Fill(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    const std::size_t rest = size_ - std::min(at_, size_);
    for (std::size_t i = 0; i < count; ++i) {
      bytes[i] = rest == 0 ? static_cast<std::uint8_t>(i) : data_[at_ + i % rest];
    }
    at_ += std::min(count, rest);
    return bytes;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

constexpr int kRequestRows = 24;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Script script(data, size);
  Window window;
  window.selected = static_cast<int>(script.Next() % (kRequestRows + 1)) - 1;
  window.replies.resize(script.Next() % (kRequestRows + 4));
  const std::uint8_t flags = script.Next();
  const bool with_checksum = (flags & 1) != 0;
  window.timer_running = (flags & 2) != 0;
  const std::string row(script.Take(script.Next()));
  // Every row holds the same text so that any selection has an echo to find.
  window.requests.assign(kRequestRows, row);

  core::ReceiveBuffers buffers;
  NullLink link;
  std::deque<std::uint8_t> raw_model;  // the last 253 bytes since RxRaw was emptied
  int operations = 0;

  while (!script.done() && ++operations <= 64) {
    const std::uint8_t op = script.Next();
    std::vector<std::uint8_t> chunk;
    switch (op % 8) {
      case 0:
        (void)core::SendHexCommand(row, with_checksum, link, buffers);
        continue;
      case 1:
        window.selected = static_cast<int>(script.Next() % (kRequestRows + 1)) - 1;
        continue;
      case 2:
        buffers.RxRaw.clear();
        raw_model.clear();
        continue;
      case 3: {
        chunk.assign(link.last_write.begin(), link.last_write.end());
        for (std::uint8_t b : script.Fill(script.Next() % 8)) chunk.push_back(b);
        if (chunk.empty()) chunk.push_back(0x00);
        break;
      }
      default: {
        const std::size_t length = 1 + ((script.Next() | (script.Next() << 8)) % 1024);
        chunk = script.Fill(length);
        break;
      }
    }

    const auto replies_before = window.replies;
    const long lines_before = window.log_lines;
    window.chunk_text.clear();
    const long restarts_before = window.timer_restarts;

    core::CaptureChunk(chunk.data(), chunk.size(), buffers, window);

    for (std::uint8_t b : chunk) {
      raw_model.push_back(b);
      if (raw_model.size() > core::ReceiveBuffers::kRxRawLimit) raw_model.pop_front();
    }
    FUZZ_CHECK(buffers.RxRaw.size() <= 253);
    FUZZ_CHECK(buffers.RxRaw.size() == raw_model.size());
    FUZZ_CHECK(std::equal(raw_model.begin(), raw_model.end(), buffers.RxRaw.data()));
    FUZZ_CHECK(buffers.RxHex.size() <= core::ReplyText::kMaxLength);

    const std::string text = core::HexText(chunk.data(), chunk.size());
    FUZZ_CHECK(window.log_lines == lines_before + (static_cast<long>(text.size()) + 254) / 255);
    FUZZ_CHECK(window.longest_log_line <= 255);
    FUZZ_CHECK(window.chunk_text == text);
    FUZZ_CHECK(window.timer_restarts == restarts_before + (window.timer_running ? 1 : 0));

    const int selected = window.selected;
    const int rows_before = static_cast<int>(replies_before.size());
    const bool shown = selected >= 0 && selected <= rows_before;
    FUZZ_CHECK(window.replies.size() == replies_before.size() +
                                            (shown && selected == rows_before ? 1 : 0));
    for (int i = 0; i < rows_before; ++i) {
      const auto& now = window.replies[static_cast<std::size_t>(i)];
      if (shown && i == selected) {
        FUZZ_CHECK(now == buffers.RxHex.str());
      } else {
        FUZZ_CHECK(now == replies_before[static_cast<std::size_t>(i)]);
      }
    }
    for (const auto& reply : window.replies) FUZZ_CHECK(reply.size() <= core::ReplyText::kMaxLength);
  }
  return 0;
}
