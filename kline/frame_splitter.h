#pragma once
// Splitting what the line delivers into frames. Fed received bytes with their
// times (one at a time, or a chunk's bytes back to back), it hands out, in
// line order, the frames it found, the echo of the tester's own bytes when it
// was told to expect one, and the bytes it could not frame with the reason.
//
// Where a frame ends:
// - ISO 14230 frames say their length: a frame is handed out as soon as its
//   last byte is in and its checksum holds.
// - A pause longer than the gap (default 22.5 ms) between two bytes ends
//   whatever was being received. ISO 9141-2 and ISO 14230 allow an ECU at
//   most 20 ms between the bytes of a frame (P1 max) and make it wait at
//   least 25 ms before the next (P2 min); a byte at 10400 baud takes 0.96 ms,
//   so 22.5 ms between the times of two bytes lies between both whichever
//   edge of the bytes the times are taken at. An ISO 9141-2 frame says no
//   length: the pause after it ends it, or, in bytes without times, the
//   checksum.
// - The bytes up to a pause (a group) are read as frames back to back; a
//   frame whose length holds but whose checksum does not counts as one (with
//   a bad checksum) when a good frame or the group's end follows it. Where
//   that fails, the first place from which a frame with a good checksum
//   starts is searched for; the bytes before it are handed out as a leftover
//   (noise before a frame). What is left at the end that holds a header and
//   its length but a wrong checksum is a frame with a bad checksum; anything
//   shorter is a leftover, with the parser's reason.
// - A group never grows past twice the longest frame: a stream without
//   pauses (noise, a burst) is handed out as leftovers as it comes.
//
// Not thread-safe: one thread feeds it and takes what it found.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kline/frame.h"

namespace kline {

struct SplitterSettings {
  Stamp gap = std::chrono::microseconds(22500);
};

// Bytes that make no frame.
struct Leftover {
  std::vector<std::uint8_t> bytes;
  std::string reason;
  std::optional<Stamp> first_time;
  std::optional<Stamp> last_time;
};

// The echo of bytes the tester sent (FrameSplitter::SkipEcho).
struct Echo {
  std::vector<std::uint8_t> bytes;
  // Empty when the whole echo came back; else what went wrong ("echo ended
  // after 2 of 6 bytes: the line carried 5A where the tester sent 01").
  std::string note;
  std::optional<Stamp> first_time;
  std::optional<Stamp> last_time;
};

using SplitPiece = std::variant<Frame, Echo, Leftover>;

class FrameSplitter {
 public:
  explicit FrameSplitter(SplitterSettings settings = {});

  // One received byte and its time.
  void Feed(std::uint8_t byte, Stamp time);
  // Bytes that came back to back: the first at `first`, each next `step`
  // later (a chunk of the serial component, a receive event of the line
  // trace).
  void Feed(std::span<const std::uint8_t> bytes, Stamp first, Stamp step);
  // Bytes without times (a hex line): split by lengths and checksums alone.
  void Feed(std::span<const std::uint8_t> bytes);

  // The next bytes received are the echo of `sent`: they are handed out as
  // an Echo, not framed. They end the group before them. The first byte
  // that differs from what was sent ends the echo; when none of it came
  // back, the bytes are framed as any others and no Echo is handed out.
  void SkipEcho(std::span<const std::uint8_t> sent);

  // The line has been quiet until `now`: a group older than the gap ends.
  void Idle(Stamp now);
  // Ends the group being received and an echo still expected (the end of
  // the input, a port closed).
  void Flush();

  // What was found since the last call, in line order.
  [[nodiscard]] std::vector<SplitPiece> Take();

  // Bytes received that wait for their frame's end.
  [[nodiscard]] std::size_t Pending() const { return pending_.size(); }

 private:
  void Add(std::uint8_t byte, std::optional<Stamp> time);
  bool TakeEcho(std::uint8_t byte, std::optional<Stamp> time);
  void EndEcho(std::string note);
  void CloseFront();
  void Resolve(bool final);
  void EmitFrame(std::size_t from, std::size_t count);
  void EmitLeftover(std::size_t from, std::size_t count, std::string reason);
  void EndGroup() { Resolve(true); }

  SplitterSettings settings_;
  std::vector<std::uint8_t> pending_;
  std::vector<std::optional<Stamp>> times_;
  std::optional<Stamp> last_time_;
  std::deque<std::uint8_t> echo_expected_;
  std::size_t echo_sent_ = 0;
  Echo echo_;
  std::vector<SplitPiece> out_;
};

}  // namespace kline
