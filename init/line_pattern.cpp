#include "init/line_pattern.h"

#include "serial/link_settings.h"
#include "init/range_check_error.h"

namespace init {

LinePattern::~LinePattern() {
  if (break_set_) LineState(serial::CLRBREAK);
  if (resolution_held_) EndResolution();
}

void LinePattern::BeginResolution() {
  platform_.TimeBeginPeriod(1);
  resolution_held_ = true;
  realtime_ = platform_.PatternRealtime();
}

void LinePattern::EndResolution() {
  platform_.TimeEndPeriod(1);
  resolution_held_ = false;
}

void LinePattern::LineState(std::uint32_t code) {
  host_.EscapeCommFunction(code);
  edge_times_.push_back(platform_.Now());
  if (code == serial::SETBREAK) break_set_ = true;
  if (code == serial::CLRBREAK) break_set_ = false;
}

std::uint32_t CheckedDuration(std::int32_t ms) {
  if (ms < 0 || ms > kMaxWakeupPhaseMs) throw RangeCheckError();
  return static_cast<std::uint32_t>(ms);
}

}  // namespace init
