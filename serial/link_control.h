#pragma once
// Opening the link on demand, with the fixed K-line settings.

#include <functional>
#include <string>

#include "core/platform_services.h"
#include "serial/comm32.h"

namespace serial {

inline constexpr std::uint32_t kKLineBaud = 10400;

// "\\.\COM" followed by the number in decimal (a minus sign when negative).
[[nodiscard]] std::string CommPortName(int port_number);

// The K-line's settings block: BaudRate 10400, ByteSize sz_8, FlowControl
// fcNone, Parity pNone, StopBits sb1_0, RxQueue 1024, TxQueue 0. CommPort is
// left as it is.
void UseKLineSettings(TComm32& comm);

// Unless the port is open: writes the K-line settings, then CommPort from
// `read_port_number()` (read only now), opens (ECommsError passes to the
// caller) and sleeps 10 ms with SleepEx.
void EnsurePortOpen(TComm32& comm, const std::function<int()>& read_port_number,
                    core::PlatformServices& platform);

}  // namespace serial
