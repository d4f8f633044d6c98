#include <windows.h>

#include <mutex>

#include "headless/console_signals.h"

namespace headless {
namespace {

// The watcher the console handler calls; the handler runs on a thread the
// system makes for it.
std::mutex g_mutex;
std::function<void()>* g_on_stop = nullptr;
bool g_asked = false;

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  const std::lock_guard lock(g_mutex);
  // The second one ends the process as it would have.
  if (g_on_stop == nullptr || g_asked) return FALSE;
  g_asked = true;
  (*g_on_stop)();
  return TRUE;
}

}  // namespace

struct StopOnInterrupt::Watch {
  std::function<void()> on_stop;
};

StopOnInterrupt::StopOnInterrupt(std::function<void()> on_stop) : watch_(std::make_unique<Watch>()) {
  watch_->on_stop = std::move(on_stop);
  {
    const std::lock_guard lock(g_mutex);
    g_on_stop = &watch_->on_stop;
    g_asked = false;
  }
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

StopOnInterrupt::~StopOnInterrupt() {
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  const std::lock_guard lock(g_mutex);
  g_on_stop = nullptr;
}

void StopOnInterrupt::Raise() { (void)OnConsoleControl(CTRL_C_EVENT); }

void IgnoreBrokenPipe() {}

}  // namespace headless
