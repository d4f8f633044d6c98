#pragma once
// A tester in session with a simulated ECU, on virtual time: woken the way
// its profile answers (fast init where it has it, else 5-baud, inside a
// strict ECU's windows), then asked requests in the profile's own header and
// given back the reply frames as the tester receives them, one chunk each.

#include <chrono>
#include <string>
#include <vector>

#include "sim_rig.h"

namespace sim_test {

class EcuSession {
 public:
  explicit EcuSession(const std::string& profile) : rig(profile) {}
  explicit EcuSession(sim::EcuProfile profile) : rig(std::move(profile)) {}

  // False when the ECU did not wake.
  [[nodiscard]] bool WakeUp() {
    using namespace std::chrono_literals;
    const sim::EcuProfile p = rig.line->Profile();
    rig.Open();
    if (p.fast_init) {
      const Bytes start = WithChecksum({0x81, p.kwp_address, 0xF1, 0x81});
      if (p.strict) {
        rig.FastInit(25, 25, start);  // the middle of TiniL and TWuP
      } else {
        rig.FastInit(23, 23, start);  // the window's defaults
      }
      return rig.WaitForBytes({0x83, 0xF1, p.kwp_address, 0xC1}, start.size()) != std::string::npos;
    }
    rig.FiveBaudAddress(p.five_baud_address, static_cast<std::int32_t>(p.bit_time_ms));
    const std::size_t keys = rig.WaitForBytes({0x55, p.kw1, p.kw2});
    if (keys == std::string::npos) return false;
    if (p.strict) rig.clock.SleepUntil(LastEcuByteEnd() + 37ms);  // W4 25-50 ms
    const auto inverted = static_cast<std::uint8_t>(p.kw2 ^ 0xFF);
    rig.Send({inverted});
    return rig.WaitForBytes({inverted, static_cast<std::uint8_t>(p.five_baud_address ^ 0xFF)}, keys + 3) !=
           std::string::npos;
  }

  // The request for `data` (service id and parameters) as this ECU takes it:
  // a format byte header to its address where it has them, else 68 6A F1.
  [[nodiscard]] Bytes Request(const Bytes& data) const {
    const sim::EcuProfile p = rig.line->Profile();
    Bytes frame = p.kwp_headers ? Bytes{static_cast<std::uint8_t>(0x80 | data.size()), p.kwp_address, 0xF1}
                                : Bytes{0x68, 0x6A, 0xF1};
    frame.insert(frame.end(), data.begin(), data.end());
    return WithChecksum(frame);
  }

  // The reply frame with `data` as this ECU sends it to Request(...).
  [[nodiscard]] Bytes Reply(const Bytes& data) const {
    const sim::EcuProfile p = rig.line->Profile();
    Bytes frame;
    if (!p.kwp_headers) {
      frame = {0x48, 0x6B, p.obd_address};
    } else if (data.size() <= 0x3F) {
      frame = {static_cast<std::uint8_t>(0x80 | data.size()), 0xF1, p.kwp_address};
    } else {
      frame = {0x80, 0xF1, p.kwp_address, static_cast<std::uint8_t>(data.size())};
    }
    frame.insert(frame.end(), data.begin(), data.end());
    return WithChecksum(frame);
  }

  // Sends Request(data) (P3 min after the ECU's last byte on a strict ECU)
  // and returns the chunks after its echo until the line has been quiet for
  // `quiet`. A chunk is a frame as long as the ECU keeps no P1 between bytes.
  std::vector<Bytes> Ask(const Bytes& data, sim::Duration quiet = std::chrono::milliseconds(300)) {
    return AskRaw(Request(data), quiet);
  }

  std::vector<Bytes> AskRaw(const Bytes& request, sim::Duration quiet = std::chrono::milliseconds(300)) {
    using namespace std::chrono_literals;
    if (rig.line->Profile().strict) rig.clock.SleepUntil(LastEcuByteEnd() + 70ms);
    const std::size_t from = rig.chunks.size();
    rig.Send(request);
    for (std::size_t seen = from;;) {
      rig.Drain(quiet);
      if (rig.chunks.size() == seen) break;
      seen = rig.chunks.size();
    }
    if (rig.chunks.size() == from || rig.chunks[from] != request) {
      ADD_FAILURE() << "no echo of the request";
      return {};
    }
    return {rig.chunks.begin() + static_cast<long>(from + 1), rig.chunks.end()};
  }

  // The ECU's bytes as frames, each with its first start and last end,
  // split where the line was idle longer than P1 max (20 ms).
  struct TimedFrame {
    sim::Time start, end;
    Bytes bytes;
    double longest_gap_ms = 0;  // between the frame's bytes
  };
  [[nodiscard]] std::vector<TimedFrame> EcuFramesSince(sim::Time since) {
    std::vector<TimedFrame> frames;
    for (const auto& e : rig.line->Trace()) {
      if (e.kind != sim::TraceEntry::Kind::kByte || e.source != sim::TraceEntry::Source::kEcu || e.time < since) {
        continue;
      }
      if (frames.empty() || sim::ToMs(e.time - frames.back().end) > 20) {
        frames.push_back({e.time, e.end, {}});
      } else {
        frames.back().longest_gap_ms = std::max(frames.back().longest_gap_ms, sim::ToMs(e.time - frames.back().end));
      }
      frames.back().bytes.push_back(e.value);
      frames.back().end = e.end;
    }
    return frames;
  }

  [[nodiscard]] sim::Time LastEcuByteEnd() {
    sim::Time end{};
    for (const auto& e : rig.line->Trace()) {
      if (e.kind == sim::TraceEntry::Kind::kByte && e.source == sim::TraceEntry::Source::kEcu) end = e.end;
    }
    return end;
  }

  [[nodiscard]] sim::Time LastTesterByteEnd() {
    sim::Time end{};
    for (const auto& e : rig.line->Trace()) {
      if (e.kind == sim::TraceEntry::Kind::kByte && e.source == sim::TraceEntry::Source::kTester) end = e.end;
    }
    return end;
  }

  Rig rig;
};

}  // namespace sim_test
