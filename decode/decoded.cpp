#include "decode/decoded.h"

namespace decode {

std::string FullText(const Decoded& d) {
  std::string text = d.summary;
  if (!d.frame) {
    return text;  // the summary says why there is no frame
  }
  const auto line = [&text](std::string_view name, const std::string& value) {
    text += "\n  ";
    text += name;
    text += ": ";
    text += value;
  };
  for (const Field& f : d.fields) line(f.name, f.value);
  for (const std::string& w : d.warnings) line("warning", w);
  return text;
}

}  // namespace decode
