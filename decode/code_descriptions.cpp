#include "decode/code_descriptions.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "decode/trouble_codes.h"

namespace decode {

std::string_view CodeDescriptions::Find(std::uint16_t code) const {
  const auto it = by_code_.find(code);
  return it == by_code_.end() ? std::string_view() : std::string_view(it->second);
}

bool CodeDescriptions::Add(std::uint16_t code, std::string description) {
  return by_code_.emplace(code, std::move(description)).second;
}

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One field from the start of `rest`: quoted, or up to `stop` (npos: the
// whole rest). Moves `rest` past the field; nullopt and `why` for a quote
// that is not closed or text after a closing quote.
std::optional<std::string> Field(std::string_view& rest, bool to_comma, std::string& why) {
  rest = Trim(rest);
  if (rest.empty() || rest.front() != '"') {
    const std::size_t end = to_comma ? rest.find(',') : std::string_view::npos;
    const std::string_view field = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    return std::string(field);
  }
  std::string field;
  std::size_t i = 1;
  for (;; ++i) {
    if (i >= rest.size()) {
      why = "a quote is not closed";
      return std::nullopt;
    }
    if (rest[i] != '"') {
      field += rest[i];
    } else if (i + 1 < rest.size() && rest[i + 1] == '"') {
      field += '"';
      ++i;
    } else {
      break;
    }
  }
  rest = Trim(rest.substr(i + 1));
  if (!rest.empty() && !(to_comma && rest.front() == ',')) {
    why = "text after the closing quote";
    return std::nullopt;
  }
  return field;
}

bool IsHeader(std::string_view line) {
  std::string lower(Trim(line));
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "code,description";
}

}  // namespace

CodeFileLoad ParseCodeDescriptions(std::string_view text) {
  CodeFileLoad load;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::size_t number = 0;
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (Trim(line).empty()) continue;
    const bool header = first && IsHeader(line);
    first = false;
    if (header) continue;
    const auto bad = [&](std::string reason) { load.problems.push_back({number, std::move(reason)}); };
    std::string why;
    std::string_view rest = line;
    const auto code_text = Field(rest, true, why);
    if (!code_text) {
      bad(why);
      continue;
    }
    if (rest.empty()) {
      bad("no comma: expected code,description");
      continue;
    }
    rest.remove_prefix(1);  // the comma
    const auto code = ParseTroubleCode(*code_text);
    if (!code) {
      bad("'" + *code_text + "' is no trouble code (a letter P, C, B or U, then four digits, e.g. P0301)");
      continue;
    }
    auto description = Field(rest, false, why);
    if (!description) {
      bad(why);
      continue;
    }
    if (description->empty()) {
      bad("no description for " + TroubleCodeText(*code));
      continue;
    }
    if (!load.descriptions.Add(*code, std::move(*description))) {
      bad(TroubleCodeText(*code) + " is described again; the first description is kept");
    }
  }
  return load;
}

CodeFileLoad LoadCodeDescriptions(const std::string& path) {
  CodeFileLoad load;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    load.error = path + ": is a folder, not a code file";
    return load;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    load.error = path + ": cannot be read (" + std::strerror(errno) + ")";
    return load;
  }
  std::string content;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    content.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (content.size() > kMaxCodeFileBytes) {
      load.error = path + ": too large for a code file (over " + std::to_string(kMaxCodeFileBytes >> 20) + " MiB)";
      return load;
    }
  }
  if (in.bad()) {
    load.error = path + ": reading failed (" + std::strerror(errno) + ")";
    return load;
  }
  load = ParseCodeDescriptions(content);
  return load;
}

}  // namespace decode
