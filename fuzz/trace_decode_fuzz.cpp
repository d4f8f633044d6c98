// Any line trace through the trace window's decode: events made from the
// bytes (kind, flags, a time step, up to 20 bytes each), then the note of
// every event, twice (the second from what was kept). Never a crash, and the
// same note both times for a stretch that is closed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/trace_decode.h"
#include "fuzz/fuzz_check.h"
#include "trace/line_trace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  trace::LineTraceRecorder recorder(512);
  std::size_t at = 0;
  std::int64_t t = 0;
  static constexpr trace::TraceKind kKinds[] = {trace::TraceKind::kWrite,   trace::TraceKind::kReceive,
                                                trace::TraceKind::kReceive, trace::TraceKind::kOpen,
                                                trace::TraceKind::kRequest, trace::TraceKind::kWakeup};
  while (at + 3 <= size) {
    trace::TraceEvent e;
    e.kind = kKinds[data[at] % std::size(kKinds)];
    e.flags = static_cast<std::uint8_t>(data[at + 1] & (trace::trace_flag::kEcho | trace::trace_flag::kContinued));
    t += data[at + 2] * 500;
    e.time_us = t;
    at += 3;
    const std::size_t n = std::min<std::size_t>({trace::kTraceInlineBytes, size - at, data[at - 1] % 21u});
    for (std::size_t i = 0; i < n; ++i) e.bytes[i] = data[at + i];
    e.count = static_cast<std::uint8_t>(n);
    at += n;
    if (e.kind == trace::TraceKind::kOpen) e.value = 10400;
    recorder.Append(e);
  }
  decode::TraceDecoder decoder(recorder);
  std::vector<std::string> first;
  for (std::uint64_t i = recorder.FirstIndex(); i < recorder.TotalRecorded(); ++i) first.push_back(decoder.NoteFor(i));
  for (std::uint64_t i = recorder.FirstIndex(); i < recorder.TotalRecorded(); ++i) {
    FUZZ_CHECK(decoder.NoteFor(i) == first[i - recorder.FirstIndex()]);
  }
  FUZZ_CHECK(decoder.NoteFor(recorder.TotalRecorded()).empty());
  return 0;
}
