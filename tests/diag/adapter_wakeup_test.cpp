// A 5-baud wake-up an adapter made without showing the key bytes (a chip
// without ATKW): the protocol it names is taken, and the link is awake.

#include <gtest/gtest.h>

#include <memory>

#include "diag/link_protocol.h"
#include "diag/wakeup_tracker.h"
#include "tests/support/headless_tester.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/virtual_platform.h"
#include "tests/support/virtual_time_queue.h"

namespace {

// Wakes "the ECU" as an adapter that knows the protocol, not the key bytes.
class KeyBytesUnseen final : public session::Link {
 public:
  explicit KeyBytesUnseen(std::optional<bool> iso14230) : iso14230_(iso14230) {}
  void SetListener(session::LinkListener*) override {}
  void SetTrace(trace::LineTraceRecorder*) override {}
  [[nodiscard]] session::LinkAbilities Abilities() const override {
    session::LinkAbilities a;
    a.wakeup = session::WakeupBy::kAdapter;
    a.whole_frames = true;
    return a;
  }
  [[nodiscard]] bool IsOpen() const override { return open_; }
  void Open(int) override { open_ = true; }
  void Close() override { open_ = false; }
  [[nodiscard]] session::LinkPort Port() const override { return {}; }
  [[nodiscard]] bool Send(const core::ByteString&) override { return open_; }
  [[nodiscard]] bool SendDirect(const core::ByteString&) override { return open_; }
  void DropUnsent() override {}
  session::WakeResult Wake(const session::WakeRequest&, session::WakeContext& context) override {
    context.EnsurePortOpen();
    session::WakeResult r;
    r.by = session::WakeupBy::kAdapter;
    r.iso14230 = iso14230_;
    return r;
  }

 private:
  std::optional<bool> iso14230_;
  bool open_ = false;
};

TEST(AdapterWakeup, TheProtocolItNamesWithoutKeyBytes) {
  struct Case {
    std::optional<bool> iso14230;
    bool awake;
    const char* described;
  };
  const Case cases[] = {
      {false, true, "ISO 9141-2, key bytes not shown by the adapter, requests 68 6A F1"},
      {true, true, "ISO 14230, key bytes not shown by the adapter, requests to 33 from F1 (functional)"},
      {std::nullopt, false, ""},
  };
  for (const Case& c : cases) {
    kline_test::VirtualClock clock;
    kline_test::VirtualPlatform os{clock};
    kline_test::VirtualTimeQueue queue{clock};
    kline_test::HeadlessTester tester(
        std::make_unique<KeyBytesUnseen>(c.iso14230), [&queue] { queue.RunPending(); }, os, queue.Wakers());
    diag::WakeupTracker tracker(tester.session(), tester);
    tester.session().FiveBaudInit();
    const diag::LinkState state = tracker.State();
    EXPECT_EQ(state.awake(), c.awake) << state.text;
    if (c.awake) {
      EXPECT_EQ(diag::Describe(*state.protocol), c.described);
    }
  }
}

}  // namespace
