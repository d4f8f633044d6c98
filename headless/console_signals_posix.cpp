#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "headless/console_signals.h"

namespace headless {
namespace {

// The pipe the handler writes a byte to; -1 while no watcher runs.
std::atomic<int> g_wake_fd{-1};

constexpr char kStop = 's';
constexpr char kQuit = 'q';

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnSignal(int signal_number) {
  const int saved = errno;
  // The next one ends the process as it would have.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal_number, &plain, nullptr);
  const int fd = g_wake_fd.load();
  if (fd >= 0) (void)!write(fd, &kStop, 1);
  errno = saved;
}

}  // namespace

struct StopOnInterrupt::Watch {
  int fds[2] = {-1, -1};
  struct sigaction old[3]{};
  std::thread thread;
};

StopOnInterrupt::StopOnInterrupt(std::function<void()> on_stop) : watch_(std::make_unique<Watch>()) {
  Watch& w = *watch_;
  if (pipe(w.fds) != 0) return;
  for (int fd : w.fds) fcntl(fd, F_SETFD, FD_CLOEXEC);
  g_wake_fd.store(w.fds[1]);
  w.thread = std::thread([read_fd = w.fds[0], on_stop = std::move(on_stop)] {
    for (;;) {
      char c = 0;
      const ssize_t n = read(read_fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == kQuit) return;
      if (on_stop) on_stop();
    }
  });
  struct sigaction ask {};
  ask.sa_handler = OnSignal;
  sigemptyset(&ask.sa_mask);
  ask.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &ask, &w.old[i]);
}

StopOnInterrupt::~StopOnInterrupt() {
  Watch& w = *watch_;
  if (w.fds[1] < 0) return;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &w.old[i], nullptr);
  g_wake_fd.store(-1);
  (void)!write(w.fds[1], &kQuit, 1);
  if (w.thread.joinable()) w.thread.join();
  close(w.fds[0]);
  close(w.fds[1]);
}

void StopOnInterrupt::Raise() { raise(SIGINT); }

void IgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

}  // namespace headless
