// Any text as a row of the log, the request list and the reply list: a
// tooltip's decode or nothing, never a crash or a hang. The first byte
// splits the rest into a reply row and the request row it answers, and says
// whether ChS appends the checksum.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "values/row_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = data[0] % (text.size() + 1);
  const bool checksum = (data[0] & 0x80) != 0;
  const std::string log = values::LogRowDecode(text);
  const std::string request = values::RequestRowDecode(text.substr(cut), checksum);
  const std::string reply = values::ReplyRowDecode(text.substr(0, cut), text.substr(cut), checksum);
  // A decode says which bytes it read: never more text than a few lines a byte.
  FUZZ_CHECK(log.size() <= 2000 + 400 * text.size());
  FUZZ_CHECK(request.size() <= 2000 + 400 * text.size());
  FUZZ_CHECK(reply.size() <= 2000 + 400 * text.size());
  return 0;
}
