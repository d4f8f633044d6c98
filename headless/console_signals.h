#pragma once
// What the console does to a run without a window: Ctrl+C (and, on POSIX
// systems, SIGTERM and SIGHUP) asks the run to stop instead of ending the
// process, so that the port is closed and the files are complete; a second
// one ends the process as usual. A reader of the standard output that went
// away is a write error, not the SIGPIPE that would end the process.
//
// Threads: `on_stop` runs on a thread of the watcher's own (POSIX: a thread
// that waits on a pipe the signal handler writes to; Windows: the thread
// the system calls the console handler on), once per stop asked, never
// inside a signal handler. It must only hand over, e.g. post to the run's
// loop (headless/event_loop.h): that is all that crosses threads here.

#include <functional>
#include <memory>

namespace headless {

class StopOnInterrupt {
 public:
  explicit StopOnInterrupt(std::function<void()> on_stop);
  // Puts the handlers back; `on_stop` is not called after this returns.
  ~StopOnInterrupt();
  StopOnInterrupt(const StopOnInterrupt&) = delete;
  StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;

  // Asks for a stop as Ctrl+C does (for tests).
  static void Raise();

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

// SIGPIPE ignored for the rest of the process (nothing on Windows).
void IgnoreBrokenPipe();

}  // namespace headless
