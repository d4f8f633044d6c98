#pragma once
// What happened on the simulated K-line, for tests and benchmarks: every
// level change and every byte, the tester's (or, behind an adapter chip, the
// chip's), the ECU's and injected ones.

#include <cstdint>
#include <vector>

#include "sim/sim_time.h"

namespace sim {

struct TraceEntry {
  // kAdapter: the adapter chip between the tester's port and the K-line; the
  // tester's own text to the chip is no K-line traffic and is not recorded.
  enum class Source { kTester, kEcu, kInjected, kAdapter };
  enum class Kind {
    kByte,     // `time` = its start bit, `end` = its stop bit done
    kLineLow,  // the tester set the break (or the chip pulled the line low)
    kLineHigh  // the tester cleared the break (or the chip let the line go)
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
  std::uint64_t adapter_bytes = 0;     // bytes an adapter chip put on the K-line
};

// The values of the byte entries from `source`, in trace order.
[[nodiscard]] std::vector<std::uint8_t> BytesFrom(const std::vector<TraceEntry>& trace,
                                                  TraceEntry::Source source);

}  // namespace sim
