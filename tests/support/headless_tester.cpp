#include "tests/support/headless_tester.h"

#include "core/response_capture.h"
#include "serial/link_control.h"

namespace kline_test {
namespace {
constexpr std::size_t kLogLimit = 100000;  // a runaway sequence cannot eat the memory
}  // namespace

HeadlessTester::HeadlessTester(serial::DeviceProvider& devices, core::WindowThreadQueue& queue,
                               std::function<void()> process_messages, core::PlatformServices& platform)
    : process_messages_(std::move(process_messages)), platform_(platform), comm_(devices, queue) {
  comm_.OnReceiveData = [this](const void* buffer, std::uint16_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (on_chunk) on_chunk(bytes, length);
    core::CaptureChunk(bytes, length, rx_, capture_);
  };
  // Chunks stamped on the sequences' own clock (virtual time in the sim
  // tests), so that the handshake's W4 and P3 count on it.
  comm_.SetArrivalClock([&platform] { return platform.NowNs(); });
}

HeadlessTester::~HeadlessTester() { comm_.StopComm(); }

void HeadlessTester::EnsurePortOpen() {
  serial::EnsurePortOpen(comm_, [this] { return port_number; }, platform_);
}

void HeadlessTester::Write(const core::ByteString& bytes) {
  (void)comm_.WriteCommData(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
}

void HeadlessTester::WriteDirect(const core::ByteString& bytes) {
  (void)comm_.WriteCommDataDirect(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
}

void HeadlessTester::AppendLogLine(const std::string& line) {
  if (log.size() < kLogLimit) log.push_back(line);
}

}  // namespace kline_test
