#pragma once
// Runs another program and watches it from outside: when it prints a given
// line, how much CPU time all its threads have used, its resident memory.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace bench {

class ChildProcess {
 public:
  // Starts `argv` with `extra_env` ("NAME=value") added, stdout piped to us.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env);
  ~ChildProcess();  // kills and reaps the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] std::chrono::steady_clock::time_point start_time() const { return started_at_; }

  // Waits (blocking on the pipe) for a line of stdout that contains `text`;
  // returns when it came, nothing on end of output or timeout.
  std::optional<std::chrono::steady_clock::time_point> WaitForLine(const std::string& text,
                                                                   std::chrono::milliseconds timeout);

  // CPU time of the threads the process has now, seconds (from /proc).
  [[nodiscard]] double CpuSeconds() const;
  // VmHWM (peak resident set) and VmRSS from /proc, KiB; 0 when gone.
  [[nodiscard]] long PeakResidentKiB() const;
  [[nodiscard]] long ResidentKiB() const;

  // SIGTERM, then waits; returns the exit status (or -signal).
  int Stop();

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string pending_;
  std::chrono::steady_clock::time_point started_at_;
};

// VmHWM / VmRSS of this process, KiB.
[[nodiscard]] long OwnPeakResidentKiB();
[[nodiscard]] long OwnResidentKiB();

}  // namespace bench
