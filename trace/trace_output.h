#pragma once
// Where the bytes of a trace file go: the seam between the trace file writer
// and the system, so that tests can make writes fail or stall.
//
// A trace goes to a regular file (created, or emptied) or to a pipe or FIFO
// that a program reads (`--trace=/dev/stdout | grep rx`). Anything else is
// refused with the reason: a directory, and a terminal or any other device
// (/dev/full, a serial port): opening a device can change it, and a trace is
// for reading back. A FIFO is opened without blocking, so one that no program
// reads yet is refused instead of waited on. A pipe whose reader stops
// reading makes Write wait for room, but only until Interrupt(); a reader
// that went away is the write error EPIPE, never the SIGPIPE signal that
// would end the tester.
//
// An output is used by one thread at a time; Interrupt may come from any.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.h"

namespace trace {

class TraceOutput {
 public:
  virtual ~TraceOutput() = default;

  enum class Wait { kForRoom, kNo };
  // Writes the first bytes of `data` (at least one, unless it fails), with
  // kForRoom waiting while a pipe is full. Returns the count written, or a
  // negative errno: -EAGAIN (full, and told not to wait), -EINTR
  // (interrupted), -ENOSPC, -EPIPE ...
  [[nodiscard]] virtual std::int64_t Write(const char* data, std::size_t count, Wait wait) = 0;
  // Ends a wait for room, and makes every later wait end at once with
  // -EINTR. Thread-safe.
  virtual void Interrupt() = 0;
  // A regular file: one that can be cut back to a line and rotated.
  [[nodiscard]] virtual bool IsRegularFile() const = 0;
  // Cuts a regular file back to `size` bytes. Returns 0, or the errno.
  [[nodiscard]] virtual int Truncate(std::uint64_t size) = 0;
};

// The output when `path` may be written, else "PATH: why not".
using TraceOutputOpen = core::Result<std::unique_ptr<TraceOutput>>;

// Opens `path` for a trace, as above.
[[nodiscard]] TraceOutputOpen OpenTraceOutput(const std::string& path);

// The same for any file the tester writes as it goes (the value log too):
// `what` names it in a refusal ("the trace goes to a file"), `example` shows
// a pipe that works ("--trace=/dev/stdout | less").
[[nodiscard]] TraceOutputOpen OpenFileOutput(const std::string& path, const std::string& what,
                                             const std::string& example);

// The tester's standard output (a terminal, a pipe or a file the shell
// chose). Its flags are shared with whoever else writes there, so they are
// left alone: a write waits with poll(2) for room and hands over at most
// PIPE_BUF bytes, so that only Interrupt() ends a wait for a stalled reader.
// Windows writes it as it is, without waiting.
[[nodiscard]] TraceOutputOpen OpenStandardOutput();

}  // namespace trace
