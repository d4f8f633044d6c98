#include "serial/link_control.h"

namespace serial {

std::string CommPortName(int port_number) { return "\\\\.\\COM" + std::to_string(port_number); }

void UseKLineSettings(TComm32& comm) {
  comm.BaudRate = kKLineBaud;
  comm.ByteSize = TBytesize::sz_8;
  comm.FlowControl = TFlowControl::fcNone;
  comm.Parity = TParity::pNone;
  comm.StopBits = TStopBits::sb1_0;
  comm.RxQueue = 1024;
  comm.TxQueue = 0;
}

void EnsurePortOpen(TComm32& comm, const std::function<int()>& read_port_number,
                    core::PlatformServices& platform) {
  if (comm.Enabled()) return;
  UseKLineSettings(comm);
  comm.CommPort = CommPortName(read_port_number());
  // It raises what fails; its result is not looked at.
  (void)comm.StartComm();
  platform.SleepEx(10);
}

}  // namespace serial
