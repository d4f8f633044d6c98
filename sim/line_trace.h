#pragma once
// What happened on the simulated K-line, for tests and benchmarks: every
// level change and every byte, the tester's, the ECU's and injected ones.

#include <cstdint>
#include <vector>

#include "sim/sim_time.h"

namespace sim {

struct TraceEntry {
  enum class Source { kTester, kEcu, kInjected };
  enum class Kind {
    kByte,      // `time` = its start bit, `end` = its stop bit done
    kLineLow,   // the tester set the break
    kLineHigh   // the tester cleared the break
  };
  Time time;
  Time end;
  Source source = Source::kTester;
  Kind kind = Kind::kByte;
  std::uint8_t value = 0;
};

// Bytes that reached the reader, and what went over the line.
struct LineCounters {
  std::uint64_t bytes_delivered = 0;   // data bytes handed to Read's callers (break bytes included)
  std::uint64_t chunks_delivered = 0;  // Reads that returned bytes
  std::uint64_t breaks_delivered = 0;  // break / framing conditions among them
  std::uint64_t tester_bytes = 0;      // bytes the tester put on the line
  std::uint64_t ecu_bytes = 0;         // bytes the ECU put on the line
  std::uint64_t injected_bytes = 0;    // fault bytes
};

// The values of the byte entries from `source`, in trace order.
[[nodiscard]] std::vector<std::uint8_t> BytesFrom(const std::vector<TraceEntry>& trace,
                                                  TraceEntry::Source source);

}  // namespace sim
