#include "tests/support/headless_tester.h"

#include <limits>

namespace kline_test {
namespace {

constexpr std::size_t kLogLimit = 100000;  // a runaway sequence cannot eat the memory

class SilentWaker final : public core::DeadlineWaker {
 public:
  void WakeAt(Clock::time_point) override {}
  void Cancel() override {}
};

session::SessionServices Services(core::PlatformServices& platform, core::DeadlineWakerFactory wakers) {
  session::SessionServices services;
  services.platform = &platform;
  services.cycle_waker = wakers ? std::move(wakers) : SilentWakers();
  return services;
}

}  // namespace

core::DeadlineWakerFactory SilentWakers() {
  return [] { return std::make_unique<SilentWaker>(); };
}

std::unique_ptr<session::Link> HeadlessTester::MakeCable(serial::DeviceProvider& devices,
                                                         core::WindowThreadQueue& queue,
                                                         core::PlatformServices& platform) {
  auto cable = std::make_unique<session::DumbCableLink>(devices, queue, platform);
  cable_ = cable.get();
  return cable;
}

HeadlessTester::HeadlessTester(serial::DeviceProvider& devices, core::WindowThreadQueue& queue,
                               std::function<void()> process_messages, core::PlatformServices& platform,
                               core::DeadlineWakerFactory wakers)
    : process_messages_(std::move(process_messages)),
      session_(MakeCable(devices, queue, platform), *this, Services(platform, std::move(wakers))) {
  session_.AddObserver(*this);
  session_.PollTimer().OnTimer = [this] { session_.PollTick(); };
}

HeadlessTester::HeadlessTester(std::unique_ptr<session::Link> link, std::function<void()> process_messages,
                               core::PlatformServices& platform, core::DeadlineWakerFactory wakers)
    : process_messages_(std::move(process_messages)),
      session_(std::move(link), *this, Services(platform, std::move(wakers))) {
  session_.AddObserver(*this);
  session_.PollTimer().OnTimer = [this] { session_.PollTick(); };
}

HeadlessTester::~HeadlessTester() { session_.RemoveObserver(*this); }

std::string HeadlessTester::RequestRowText(int index) const {
  if (index < 0 || index >= static_cast<int>(rows.size())) return {};
  return rows[static_cast<std::size_t>(index)].substr(0, core::ByteString::kMaxLength);
}

void HeadlessTester::ChunkReceived(const session::ReceivedData& data, std::span<const std::string> log_lines) {
  if (on_chunk) on_chunk(data.bytes, data.count);
  for (const std::string& line : log_lines) AppendLogLine(line);
}

void HeadlessTester::ReplyForRequest(int row, const std::string& text) {
  const auto at = static_cast<std::size_t>(row);
  if (at < replies.size()) {
    replies[at] = text;
  } else if (at == replies.size()) {
    replies.push_back(text);
  }
}

void HeadlessTester::AppendLogLine(const std::string& line) {
  if (log.size() < kLogLimit) log.push_back(line);
}

}  // namespace kline_test
