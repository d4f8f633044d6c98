#include "elm/comm_chip_port.h"

#include <algorithm>
#include <string>
#include <utility>

namespace elm {

CommChipPort::CommChipPort(serial::TComm32& comm, std::function<Time()> now) : comm_(comm), now_(std::move(now)) {
  comm_.OnReceiveData = [this](const void* data, std::uint16_t count) {
    ++chunks_;
    if (client_ != nullptr) client_->OnReceived(static_cast<const std::uint8_t*>(data), count);
  };
}

CommChipPort::~CommChipPort() { comm_.OnReceiveData = nullptr; }

core::Result<void> CommChipPort::Reopen(std::uint32_t baud) {
  comm_.StopComm();
  comm_.BaudRate = baud;
  comm_.ByteSize = serial::TBytesize::sz_8;
  comm_.Parity = serial::TParity::pNone;
  comm_.StopBits = serial::TStopBits::sb1_0;
  comm_.FlowControl = serial::TFlowControl::fcNone;
  try {
    if (comm_.StartComm()) return core::Ok();
    return core::Error{"it did not open"};
  } catch (const serial::ECommsError& e) {
    std::string why = e.what();
    if (!e.detail().empty()) why += " (" + e.detail() + ")";
    return core::Error{std::move(why), e.os_error()};
  }
}

bool CommChipPort::Send(std::string_view text) {
  return comm_.WriteCommData(text.data(), static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF)));
}

bool RunClient(Elm327Client& client, CommChipPort& port, const std::function<bool()>& done, Duration limit,
               const RunQueueUntil& run_queue) {
  const Time end = port.Now() + limit;
  while (!done()) {
    const Time now = port.Now();
    if (now >= end) return false;
    if (port.Deadline() <= now) {
      client.OnDeadline();
      continue;
    }
    const std::uint64_t chunks = port.Chunks();
    run_queue([&] { return done() || port.Chunks() != chunks; }, std::min(end, port.Deadline()));
  }
  return true;
}

}  // namespace elm
