#include "init/wakeup_analysis.h"

#include <cmath>
#include <cstdio>
#include <optional>

namespace init {
namespace {

using trace::TraceEvent;
using trace::TraceKind;

// The standard's windows, ms.
constexpr double kTiniLMin = 24, kTiniLMax = 26;   // 25 +- 1
constexpr double kTWuPMin = 49, kTWuPMax = 51;     // 50 +- 1
constexpr double kP1Min = 0, kP1Max = 20;
constexpr double kP2Min = 25, kP2Max = 50;
constexpr double kP3Min = 55, kP3Max = 5000;
constexpr double kBitMin = 190, kBitMax = 210;     // 5 baud +- 5 %
constexpr double kW1Min = 20, kW1Max = 300;
constexpr double kW2Min = 5, kW2Max = 20;
constexpr double kW3Min = 0, kW3Max = 20;
constexpr double kW4Min = 25, kW4Max = 50;

struct Write {
  std::int64_t start_us;
  std::int64_t end_us;
  std::vector<std::uint8_t> bytes;
};
struct RxByte {
  std::int64_t end_us;  // its stop bit done (estimated)
  std::uint8_t value;
  bool echo;
};
// The wake-up's traffic in order: break edges, writes, received bytes.
struct Item {
  enum Kind { kBreakOn, kBreakOff, kWrite, kRx } kind;
  std::int64_t time_us = 0;
  Write write;
  RxByte rx{};
};

std::vector<Item> Flatten(const std::vector<TraceEvent>& events, std::int64_t byte_us) {
  std::vector<Item> items;
  bool continuing_write = false;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const TraceEvent& e = events[i];
    if (i > 0 && e.kind == TraceKind::kWakeup) break;  // the next wake-up
    switch (e.kind) {
      case TraceKind::kBreakSet:
      case TraceKind::kBreakClear: {
        Item it{e.kind == TraceKind::kBreakSet ? Item::kBreakOn : Item::kBreakOff, e.time_us, {}, {}};
        items.push_back(it);
        break;
      }
      case TraceKind::kWrite: {
        if (!continuing_write) {
          Item it{Item::kWrite, e.time_us, {e.time_us, e.end_us, {}}, {}};
          items.push_back(it);
        }
        Write& w = items.back().write;
        w.bytes.insert(w.bytes.end(), e.bytes.begin(), e.bytes.begin() + e.count);
        w.end_us = e.end_us;
        continuing_write = e.Has(trace::trace_flag::kContinued);
        break;
      }
      case TraceKind::kReceive:
        for (std::size_t b = 0; b < e.count; ++b) {
          const std::int64_t end = e.time_us + static_cast<std::int64_t>(b) * byte_us;
          items.push_back({Item::kRx, end, {}, {end, e.bytes[b], e.Has(trace::trace_flag::kEcho)}});
        }
        break;
      default:
        break;
    }
  }
  return items;
}

double Ms(std::int64_t us) { return static_cast<double>(us) / 1000.0; }

WindowCheck Check(std::string name, std::optional<std::int64_t> us, double min_ms, double max_ms, bool at_tester,
                  std::string note = {}) {
  WindowCheck c;
  c.name = std::move(name);
  c.present = us.has_value();
  c.value_ms = us ? Ms(*us) : 0;
  c.min_ms = min_ms;
  c.max_ms = max_ms;
  c.at_tester = at_tester;
  c.note = std::move(note);
  return c;
}

// Index of the first item of `kind` at or after `from` (items.size() if none).
std::size_t Next(const std::vector<Item>& items, std::size_t from, Item::Kind kind, bool ecu_only = false) {
  for (std::size_t i = from; i < items.size(); ++i) {
    if (items[i].kind != kind) continue;
    if (ecu_only && items[i].rx.echo) continue;
    return i;
  }
  return items.size();
}

// The ECU's reply after a write at `w`: its non-echo bytes up to the next
// write or break.
std::vector<std::size_t> ReplyAfter(const std::vector<Item>& items, std::size_t w) {
  std::vector<std::size_t> reply;
  for (std::size_t i = w + 1; i < items.size(); ++i) {
    if (items[i].kind != Item::kRx) break;
    if (!items[i].rx.echo) reply.push_back(i);
  }
  return reply;
}

void AddReplyTiming(WakeupAnalysis& a, const std::vector<Item>& items, std::size_t w, std::int64_t byte_us,
                    const std::string& what) {
  const std::vector<std::size_t> reply = ReplyAfter(items, w);
  if (reply.empty()) {
    a.checks.push_back(Check("P2" + what, std::nullopt, kP2Min, kP2Max, false, "no reply"));
    return;
  }
  const std::int64_t first_start = items[reply[0]].rx.end_us - byte_us;
  a.checks.push_back(Check("P2" + what, first_start - items[w].write.end_us, kP2Min, kP2Max, false));
  if (reply.size() < 2) return;
  std::int64_t widest = 0;
  for (std::size_t k = 1; k < reply.size(); ++k) {
    widest = std::max(widest, items[reply[k]].rx.end_us - byte_us - items[reply[k - 1]].rx.end_us);
  }
  a.checks.push_back(Check("P1" + what, widest, kP1Min, kP1Max, false,
                           widest == 0 ? "widest gap; bytes back to back as far as the tester sees" : "widest gap"));
}

// The check's set time and the standard's allowance around it.
void SetFrom(WindowCheck& c, double set_ms, double allowance_ms) {
  c.set_ms = set_ms;
  c.allowance_ms = allowance_ms;
}

void AnalyseFast(WakeupAnalysis& a, const std::vector<Item>& items, std::int64_t byte_us, const PatternTiming* set) {
  const std::size_t fall = Next(items, 0, Item::kBreakOn);
  const std::size_t rise = Next(items, fall, Item::kBreakOff);
  const std::size_t write = Next(items, rise, Item::kWrite);
  auto between = [&](std::size_t from, std::size_t to) -> std::optional<std::int64_t> {
    if (from >= items.size() || to >= items.size()) return std::nullopt;
    return items[to].time_us - items[from].time_us;
  };
  a.checks.push_back(Check("TiniL", between(fall, rise), kTiniLMin, kTiniLMax, true));
  a.checks.push_back(Check("TWuP", between(fall, write), kTWuPMin, kTWuPMax, true,
                           "to the start request's first byte"));
  if (set != nullptr && set->phases.size() == 2) {
    const double low = set->phases[0].set_ms;
    SetFrom(a.checks[a.checks.size() - 2], low, StandardAllowanceMs(*set, set->phases[0]));
    SetFrom(a.checks.back(), low + set->phases[1].set_ms, StandardAllowanceMs(*set, set->phases[1]));
  }
  if (write < items.size()) AddReplyTiming(a, items, write, byte_us, "");
}

void AnalyseFiveBaud(WakeupAnalysis& a, const std::vector<Item>& items, std::int64_t byte_us,
                     const PatternTiming* set) {
  // Start bit, eight data bits: each begins with an ioctl; the stop bit
  // begins with the last CLRBREAK.
  std::vector<std::size_t> edges;
  for (std::size_t i = 0; i < items.size() && edges.size() < 10; ++i) {
    if (items[i].kind == Item::kBreakOn || items[i].kind == Item::kBreakOff) {
      if (edges.empty() && items[i].kind != Item::kBreakOn) continue;
      edges.push_back(i);
    }
  }
  std::int64_t bit_sum = 0;
  for (std::size_t k = 1; k < edges.size(); ++k) {
    const std::int64_t length = items[edges[k]].time_us - items[edges[k - 1]].time_us;
    bit_sum += length;
    a.checks.push_back(Check(k == 1 ? std::string("start bit") : "bit " + std::to_string(k - 2), length, kBitMin,
                             kBitMax, true));
    if (set != nullptr && set->phases.size() >= k) {
      SetFrom(a.checks.back(), set->phases[k - 1].set_ms, StandardAllowanceMs(*set, set->phases[k - 1]));
    }
  }
  if (edges.size() < 10) {
    a.checks.push_back(Check("address", std::nullopt, kBitMin, kBitMax, true, "pattern cut short"));
    return;
  }
  // The stop bit lasts one bit of the tester's own length.
  const std::int64_t address_end = items[edges[9]].time_us + bit_sum / 9;
  const std::size_t sync = Next(items, edges[9], Item::kRx, true);
  if (sync >= items.size()) {
    a.sync_ok = false;
    a.checks.push_back(Check("W1", std::nullopt, kW1Min, kW1Max, false,
                             "no sync byte: the ECU did not answer the address (address, bit time, wiring?)"));
    return;
  }
  const RxByte& s = items[sync].rx;
  a.checks.push_back(Check("W1", s.end_us - byte_us - address_end, kW1Min, kW1Max, false,
                           "from the end of the address's stop bit"));
  a.sync_ok = s.value == 0x55;
  {
    char text[16];
    std::snprintf(text, sizeof text, "%02X", s.value);
    WindowCheck c;
    c.name = "sync";
    c.present = a.sync_ok;  // present and ok exactly when it is 55
    c.value_ms = 0;
    c.at_tester = false;
    c.note = std::string(text) + (a.sync_ok ? "" : ": " + SyncByteCause(s.value));
    a.checks.push_back(c);
  }
  const std::size_t kw1 = Next(items, sync + 1, Item::kRx, true);
  if (kw1 >= items.size()) {
    a.checks.push_back(Check("W2", std::nullopt, kW2Min, kW2Max, false, "no KW1"));
    return;
  }
  a.checks.push_back(Check("W2", items[kw1].rx.end_us - byte_us - s.end_us, kW2Min, kW2Max, false));
  const std::size_t kw2 = Next(items, kw1 + 1, Item::kRx, true);
  if (kw2 >= items.size()) {
    a.checks.push_back(Check("W3", std::nullopt, kW3Min, kW3Max, false, "no KW2"));
    return;
  }
  a.checks.push_back(Check("W3", items[kw2].rx.end_us - byte_us - items[kw1].rx.end_us, kW3Min, kW3Max, false));
  const std::uint8_t inverted_kw2 = static_cast<std::uint8_t>(items[kw2].rx.value ^ 0xFF);
  std::size_t w = Next(items, kw2 + 1, Item::kWrite);
  while (w < items.size() && (items[w].write.bytes.empty() || items[w].write.bytes[0] != inverted_kw2)) {
    w = Next(items, w + 1, Item::kWrite);
  }
  if (w >= items.size()) {
    a.checks.push_back(Check("W4 (KW2 to inverted KW2)", std::nullopt, kW4Min, kW4Max, true, "not sent"));
    return;
  }
  a.checks.push_back(Check("W4 (KW2 to inverted KW2)", items[w].write.start_us - items[kw2].rx.end_us, kW4Min,
                           kW4Max, true, "tester's send after the received KW2"));
  const std::size_t inv = Next(items, w + 1, Item::kRx, true);
  if (inv >= items.size()) {
    a.checks.push_back(Check("W4 (to inverted address)", std::nullopt, kW4Min, kW4Max, false, "no inverted address"));
    return;
  }
  a.checks.push_back(
      Check("W4 (to inverted address)", items[inv].rx.end_us - byte_us - items[w].write.end_us, kW4Min, kW4Max, false));
  std::size_t session = Next(items, inv + 1, Item::kWrite);
  // The tester's repeated inverted address is not the session request.
  while (session < items.size() && items[session].write.bytes.size() < 2) session = Next(items, session + 1, Item::kWrite);
  if (session >= items.size()) {
    a.checks.push_back(Check("P3", std::nullopt, kP3Min, kP3Max, true, "no session request"));
    return;
  }
  a.checks.push_back(Check("P3", items[session].write.start_us - items[inv].rx.end_us, kP3Min, kP3Max, true,
                           "session request after the inverted address"));
  AddReplyTiming(a, items, session, byte_us, " (session reply)");
}

std::string Number(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ms);
  return text;
}

std::string Bound(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", ms);
  return text;
}

}  // namespace

int WindowCheck::SetOutside() const {
  if (!present || !set_ms || in_window() || std::fabs(value_ms - *set_ms) > allowance_ms) return 0;
  if (*set_ms < min_ms) return -1;
  if (*set_ms > max_ms) return 1;
  return 0;
}

bool WakeupAnalysis::all_ok() const {
  for (const auto& c : checks) {
    if (!c.ok()) return false;
  }
  return sync_ok;
}

std::string WakeupAnalysis::Text() const {
  std::string out = kind == trace::TraceWakeup::kFastInit ? "fast init:" : "5-baud init:";
  bool first = true;
  for (const auto& c : checks) {
    out += first ? " " : "; ";
    first = false;
    if (c.name == "sync") {
      out += "sync " + c.note + (c.ok() ? " ok" : " wrong");
      continue;
    }
    out += c.name + " ";
    const int set_outside = c.SetOutside();
    const char* verdict = set_outside < 0   ? "set shorter than the standard"
                          : set_outside > 0 ? "set longer than the standard"
                          : c.ok()          ? "ok"
                                            : "out of window";
    out += c.present ? Number(c.value_ms) + " ms " + verdict : std::string("missing");
    out += " [" + Bound(c.min_ms) + ".." + Bound(c.max_ms) + "] " + (c.at_tester ? "tester" : "received");
    if (!c.note.empty()) out += " (" + c.note + ")";
  }
  out += ". Tester times are ioctl and write times; received times can be late by the adapter's latency "
         "(up to 16 ms on an FTDI adapter by default).";
  return out;
}

std::string SyncByteCause(std::uint8_t value) {
  if (value == 0x00) return "the line was held low (a break's echo, or the K-line shorted to ground)";
  if (value == 0xFF || value == 0xFE || value == 0xFC || value == 0xF8 || value == 0xF0) {
    return "only a start bit was seen: noise, or the ECU talks much faster than the port";
  }
  if ((value & 0x0F) == 0x05) {
    return "the bits do not fit the port's rate: the ECU talks another rate (try 9600 instead of 10400) "
           "or the adapter's clock is off";
  }
  if (value == 0xAA || value == 0x2A || value == 0xAB) {
    return "the start bit was missed: the adapter or its level converter lost the falling edge";
  }
  return "not a sync byte: another node answered, or the ECU did not take the address";
}

WakeupAnalysis AnalyseWakeup(const std::vector<trace::TraceEvent>& events, std::uint32_t rate,
                             const PatternTiming* set) {
  WakeupAnalysis a;
  if (events.empty() || events[0].kind != TraceKind::kWakeup) return a;
  a.kind = static_cast<trace::TraceWakeup>(events[0].value);
  const std::int64_t byte_us = trace::ByteTimeUs(rate);
  const std::vector<Item> items = Flatten(events, byte_us);
  // Set times of another pattern than this one's tell nothing.
  if (set != nullptr && (set->pattern == "fast init") != (a.kind == trace::TraceWakeup::kFastInit)) set = nullptr;
  if (a.kind == trace::TraceWakeup::kFastInit)
    AnalyseFast(a, items, byte_us, set);
  else
    AnalyseFiveBaud(a, items, byte_us, set);
  return a;
}

}  // namespace init
