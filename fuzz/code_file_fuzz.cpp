// Code file bytes through the CSV reader: whatever the bytes, it reads them
// to the end; every problem names a line of the file, one problem a line at
// most, and no line gives both a description and a problem.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "decode/code_descriptions.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const decode::CodeFileLoad load = decode::ParseCodeDescriptions(text);
  FUZZ_CHECK(load.error.empty());
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  std::size_t last = 0;
  for (const auto& p : load.problems) {
    FUZZ_CHECK(p.line >= 1 && p.line <= lines && p.line > last);
    FUZZ_CHECK(!p.reason.empty());
    last = p.line;
  }
  FUZZ_CHECK(load.descriptions.size() + load.problems.size() <= lines);
  return 0;
}
