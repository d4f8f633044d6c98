#include "values/value_csv.h"

#include <cerrno>
#include <cstring>

#include "core/hex_codec.h"
#include "trace/trace_file.h"

namespace values {
namespace {

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += core::HexByte(b);
  }
  return text;
}

std::string OptionalHex(const std::optional<std::uint8_t>& b) { return b ? core::HexByte(*b) : std::string(); }

// A text a spreadsheet would run as a formula stays text.
std::string Defused(const std::string& text) {
  if (text.empty()) return text;
  switch (text.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r': return "'" + text;
    default: return text;
  }
}

}  // namespace

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string ValueCsvHeader() { return "time_us,wall_time,ecu,service,pid,name,value,unit,raw,note"; }

std::string ValueCsvRow(const ValueRecord& r) {
  std::string row = std::to_string(r.since_open_us);
  row += ',';
  row += trace::WallClockText(r.wall_us);
  row += ',';
  row += OptionalHex(r.ecu);
  row += ',';
  row += core::HexByte(r.service);
  row += ',';
  row += OptionalHex(r.pid);
  row += ',';
  row += CsvField(r.name);
  row += ',';
  row += CsvField(r.number ? r.text : Defused(r.text));
  row += ',';
  row += CsvField(r.unit);
  row += ',';
  row += Hex(r.raw);
  row += ',';
  row += CsvField(r.note);
  return row;
}

ValueCsvWriter::~ValueCsvWriter() { (void)Close(); }

core::Result<void> ValueCsvWriter::Open(const std::string& path) {
  if (path == "-") return Adopt(stdout, path, false);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return core::Error{path + ": " + std::strerror(errno), errno};
  return Adopt(file, path, true);
}

core::Result<void> ValueCsvWriter::Adopt(std::FILE* file, const std::string& name, bool own) {
  (void)Close();
  file_ = file;
  own_file_ = own;
  failed_ = false;
  told_ = false;
  error_.clear();
  rows_ = 0;
  path_ = name;
  if (!Put(ValueCsvHeader() + "\n", 0)) {
    const int os_error = errno;
    core::Error error{name + ": " + (os_error != 0 ? std::strerror(os_error) : "write failed"), os_error};
    (void)Close();
    return error;
  }
  return core::Ok();
}

bool ValueCsvWriter::Put(const std::string& text, std::uint64_t rows) {
  if (file_ == nullptr || failed_) return false;
  errno = 0;
  const bool ok = std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0;
  if (ok) {
    rows_ += rows;
    return true;
  }
  failed_ = true;
  error_ = "value log " + (path_ == "-" ? std::string("(standard output)") : path_) + ": " +
           (errno != 0 ? std::strerror(errno) : "write failed") + "; logging stopped";
  return false;
}

bool ValueCsvWriter::Write(const std::vector<ValueRecord>& records) {
  if (records.empty()) return !failed_ && file_ != nullptr;
  std::string text;
  for (const ValueRecord& r : records) {
    text += ValueCsvRow(r);
    text += '\n';
  }
  return Put(text, records.size());
}

bool ValueCsvWriter::Write(const ValueRecord& record) { return Put(ValueCsvRow(record) + "\n", 1); }

std::optional<std::string> ValueCsvWriter::TakeError() {
  if (!failed_ || told_) return std::nullopt;
  told_ = true;
  return error_;
}

bool ValueCsvWriter::Close() {
  if (file_ == nullptr) return true;
  bool ok = std::fflush(file_) == 0;
  if (own_file_) ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  return ok;
}

}  // namespace values
