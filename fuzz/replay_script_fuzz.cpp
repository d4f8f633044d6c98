// Line trace file bytes through the replay: whatever the loader takes,
// ReplayScript::FromTrace builds a script whose pauses lie within what a
// replay keeps, whose requests are found again by their own bytes, and
// whose ECU, driven through a fast init and each recorded request on its
// own time line, answers without overflowing a time (UBSan watches).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "sim/replay_script.h"
#include "sim/simulated_ecu.h"
#include "trace/trace_file.h"

namespace {

bool InRange(double ms, double max) { return ms >= 0 && ms <= max; }

void Check(const sim::ReplayScript& script) {
  for (const auto& r : script.Requests()) {
    FUZZ_CHECK(!r.replies.empty());
    FUZZ_CHECK(script.Find(r.request) == &r);
    for (const auto& reply : r.replies) {
      FUZZ_CHECK(!reply.bytes.empty());
      FUZZ_CHECK(InRange(reply.p2_ms, sim::kMaxReplayDelayMs));
      for (double gap : reply.gap_ms) FUZZ_CHECK(InRange(gap, sim::kMaxReplayDelayMs));
    }
  }
  if (const auto& fb = script.FiveBaud()) {
    FUZZ_CHECK(fb->bit_ms >= 1 && fb->bit_ms <= 10'000);
    for (double w : {fb->w1_ms, fb->w2_ms, fb->w3_ms, fb->w4_ms}) FUZZ_CHECK(InRange(w, sim::kMaxReplayDelayMs));
  }
  if (script.SleepAfterMs()) FUZZ_CHECK(InRange(*script.SleepAfterMs(), sim::kMaxReplaySleepMs));
}

// The ECU of the script heard through a fast init, then each recorded
// request (a few of them) a second apart, its deadlines run as they fall due.
void Drive(const std::shared_ptr<const sim::ReplayScript>& script) {
  const sim::Time start{};
  std::vector<sim::TimedByte> sent;
  sim::SimulatedEcu ecu(script->Profile(script), start, [&](const std::vector<sim::TimedByte>& frame) {
    sent.insert(sent.end(), frame.begin(), frame.end());
  });
  sim::Time t = start + std::chrono::seconds(1);
  const auto run_to = [&](sim::Time until) {
    for (int i = 0; i < 64; ++i) {
      const auto due = ecu.Deadline();
      if (!due || *due > until) break;
      ecu.OnDeadline(*due);
    }
  };
  const auto send = [&](const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes) {
      ecu.OnByte(t, t + ecu.ByteTime(), b);
      t += ecu.ByteTime();
    }
  };
  ecu.OnEdge(t, false);
  t += std::chrono::milliseconds(25);
  ecu.OnEdge(t, true);
  t += std::chrono::milliseconds(25);
  send({0x81, 0x11, 0xF1, 0x81, 0x04});
  std::size_t asked = 0;
  for (const auto& r : script->Requests()) {
    if (++asked > 8) break;
    run_to(t + std::chrono::seconds(1));
    t += std::chrono::seconds(1);
    send(r.request);
  }
  run_to(t + std::chrono::hours(2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const trace::TraceLoad load = trace::ParseTrace(content, "f");
  const auto script = std::make_shared<const sim::ReplayScript>(sim::ReplayScript::FromTrace(load.events));
  Check(*script);
  Drive(script);
  return 0;
}
