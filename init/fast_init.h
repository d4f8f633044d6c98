#pragma once
// Fast initialisation (the "FastInit+Init" button): a timed low pulse on the
// K-line, then at once the start request typed in InitDiagS. It does not
// wait for the ECU; the answer arrives through response capture like any
// other reply.
//
// Line as the ECU sees it: idle 20 ms, low SpinEdit1 ms, high SpinEdit2 ms,
// then the request's bytes exactly as converted (the text carries its own
// checksum). Each time is read just before the sleep that uses it.

#include "core/platform_services.h"
#include "init/wakeup_host.h"

namespace init {

// The wake-up pattern alone; expects the port to be open. Under the 1 ms
// resolution: Sleep 20, SETBREAK, SleepEx low, CLRBREAK, SleepEx high, then
// the resolution is withdrawn. A time below 0 or above kMaxWakeupPhaseMs
// (init/line_pattern.h) raises RangeCheckError once the break is cleared and
// the resolution withdrawn.
void FastInitWakeup(WakeupHost& host, core::PlatformServices& platform);

// The whole click: converts InitDiagS (an unconvertible text leaves the
// request empty, and the pattern is still made), opens the port when closed
// (serial::ECommsError passes out before the pattern), makes the pattern and
// writes the request. Neither RxRaw nor RxHex is touched. After a
// RangeCheckError nothing is written.
void FastInit(WakeupHost& host, core::PlatformServices& platform);

}  // namespace init
