#include "init/fast_init.h"

#include "core/byte_string.h"
#include "core/hex_codec.h"
#include "core/link_settings.h"
#include "init/line_pattern.h"

namespace init {

void FastInitWakeup(WakeupHost& host, core::PlatformServices& platform) {
  LinePattern line(host, platform);
  line.BeginResolution();
  platform.Sleep(20);
  line.LineState(core::SETBREAK);
  platform.SleepEx(CheckedDuration(host.FastInitLowTime()));
  line.LineState(core::CLRBREAK);
  platform.SleepEx(CheckedDuration(host.FastInitHighTime()));
  line.EndResolution();
}

void FastInit(WakeupHost& host, core::PlatformServices& platform) {
  core::ByteString request;
  core::ParseHexText(host.StartRequestText(), request);
  if (!host.IsOpen()) host.EnsurePortOpen();
  FastInitWakeup(host, platform);
  host.Write(request);
}

}  // namespace init
