// The Windows system platform: the system's own Sleep, SleepEx (not
// alertable) and the multimedia timer's resolution request. The default
// 15.625 ms tick that the POSIX platform imitates is the system's own here,
// and timeBeginPeriod(1) is what shortens it around the pulse patterns.
// Windows counts the requests itself (process-wide, each begin ended by an
// end of the same period), so nothing is kept here.

#include "core/platform_services.h"

#include <windows.h>
#include <timeapi.h>

namespace core {
namespace {

class Win32Platform final : public PlatformServices {
 public:
  void Sleep(std::uint32_t ms) override { ::Sleep(ms); }
  void SleepEx(std::uint32_t ms) override { (void)::SleepEx(ms, FALSE); }
  void TimeBeginPeriod(std::uint32_t ms) override { (void)timeBeginPeriod(ms); }
  void TimeEndPeriod(std::uint32_t ms) override { (void)timeEndPeriod(ms); }
};

}  // namespace

PlatformServices& SystemPlatform() {
  static Win32Platform platform;
  return platform;
}

}  // namespace core
