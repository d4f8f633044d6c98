#include "init/fast_init.h"

#include "core/byte_string.h"
#include "core/hex_codec.h"
#include "init/line_pattern.h"
#include "serial/link_settings.h"

namespace init {
namespace {

// What one pattern leaves for the phase check.
struct FastInitEdges {
  core::Time fall{};
  core::Time rise{};
  std::int32_t low_ms = 0;
  std::int32_t high_ms = 0;
  bool realtime = false;
};

// With `request`, the start request is written right after the resolution
// is withdrawn, before anything else is unwound: its first byte is due at
// the end of the high phase.
FastInitEdges MakePattern(WakeupHost& host, core::PlatformServices& platform, const core::ByteString* request,
                          core::Time& request_at) {
  FastInitEdges edges;
  LinePattern line(host, platform);
  line.BeginResolution();
  edges.realtime = line.realtime();
  platform.Sleep(20);
  line.LineState(serial::SETBREAK);
  edges.low_ms = static_cast<std::int32_t>(CheckedDuration(host.FastInitLowTime()));
  platform.SleepEx(static_cast<std::uint32_t>(edges.low_ms));
  line.LineState(serial::CLRBREAK);
  edges.high_ms = static_cast<std::int32_t>(CheckedDuration(host.FastInitHighTime()));
  platform.SleepEx(static_cast<std::uint32_t>(edges.high_ms));
  line.EndResolution();
  request_at = platform.Now();
  if (request != nullptr) host.WriteDirect(*request);
  edges.fall = line.edge_times()[0];
  edges.rise = line.edge_times()[1];
  return edges;
}

// The high phase ends where the start request is handed to the line.
void Report(WakeupHost& host, const FastInitEdges& edges, core::Time request_at) {
  PatternTiming timing;
  timing.pattern = "fast init";
  timing.realtime = edges.realtime;
  timing.phases = {{"low phase", edges.low_ms, MsBetween(edges.fall, edges.rise)},
                   {"high phase", edges.high_ms, MsBetween(edges.rise, request_at)}};
  host.PatternTimed(timing);
}

}  // namespace

void FastInitWakeup(WakeupHost& host, core::PlatformServices& platform) {
  FastInitEdges edges;
  core::Time end{};
  {
    const PatternPriority priority(platform);
    edges = MakePattern(host, platform, nullptr, end);
  }
  Report(host, edges, end);
}

void FastInit(WakeupHost& host, core::PlatformServices& platform) {
  core::ByteString request;
  core::ParseHexText(host.StartRequestText(), request);
  if (!host.IsOpen()) host.EnsurePortOpen();
  FastInitEdges edges;
  core::Time request_at{};
  {
    // The start request is part of the pattern.
    const PatternPriority priority(platform);
    edges = MakePattern(host, platform, &request, request_at);
  }
  Report(host, edges, request_at);
}

}  // namespace init
