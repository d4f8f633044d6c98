// Line trace file bytes through the loader: whatever the bytes, ParseTrace
// returns (an error naming the file and a line, or events); every event it
// gives back, written out again, reads back as the same event.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "trace/trace_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const trace::TraceLoad load = trace::ParseTrace(content, "f");
  if (!load.ok()) FUZZ_CHECK(load.error.rfind("f:", 0) == 0);

  std::string again = "kline-trace 1\n";
  for (const auto& loaded : load.events) again += trace::TraceLine(loaded.event, loaded.text) + "\n";
  again += "end events=0 dropped=0\n";
  const trace::TraceLoad reread = trace::ParseTrace(again, "again");
  FUZZ_CHECK(reread.ok());
  FUZZ_CHECK(reread.events.size() == load.events.size());
  for (std::size_t i = 0; i < load.events.size(); ++i) {
    const trace::TraceEvent& a = load.events[i].event;
    const trace::TraceEvent& b = reread.events[i].event;
    FUZZ_CHECK(a.kind == b.kind && a.time_us == b.time_us && a.flags == b.flags && a.count == b.count);
    FUZZ_CHECK(a.bytes == b.bytes);
    FUZZ_CHECK(load.events[i].text == reread.events[i].text);
  }
  return 0;
}
