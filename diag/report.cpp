#include "diag/report.h"

#include <algorithm>
#include <array>

namespace diag {
namespace {

std::string CsvField(const std::string& text) {
  std::string field = text;
  if (!field.empty() && (field[0] == '=' || field[0] == '+' || field[0] == '-' || field[0] == '@' || field[0] == '\t' ||
                         field[0] == '\r')) {
    field.insert(field.begin(), '\'');
  }
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Characters a line of the text report would break on become spaces.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return text;
}

// Width in characters, not bytes: UTF-8 continuation bytes take no column.
std::size_t Width(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

bool Report::Failed() const {
  for (const ReportSection& s : sections) {
    for (const ReportRow& r : s.rows) {
      if (r.failed) return true;
    }
  }
  return false;
}

ReportSection& Report::Section(const std::string& name) {
  for (ReportSection& s : sections) {
    if (s.title == name) return s;
  }
  sections.push_back({name, {}});
  return sections.back();
}

std::vector<std::string> ReportColumns() { return {"item", "value", "status", "description"}; }

std::string StatusText(const ReportRow& row) { return row.failed ? "failed: " + row.status : row.status; }

std::string ReportText(const Report& report) {
  std::string text = OneLine(report.title) + "\n";
  for (const std::string& line : report.lines) text += OneLine(line) + "\n";
  for (const ReportSection& section : report.sections) {
    text += "\n" + OneLine(section.title) + "\n";
    std::vector<std::array<std::string, 4>> cells;
    for (const ReportRow& r : section.rows) {
      cells.push_back({OneLine(r.item), OneLine(r.value), OneLine(StatusText(r)), OneLine(r.description)});
    }
    std::array<std::size_t, 4> width{};
    for (const auto& row : cells) {
      for (std::size_t c = 0; c < 4; ++c) width[c] = std::max(width[c], Width(row[c]));
    }
    for (const auto& row : cells) {
      std::string line = "  ";
      for (std::size_t c = 0; c < 4; ++c) {
        line += row[c];
        // Pad to the column, with two spaces between columns that follow.
        bool more = false;
        for (std::size_t next = c + 1; next < 4; ++next) more = more || !row[next].empty();
        if (!more) break;
        line += std::string(width[c] - Width(row[c]) + 2, ' ');
      }
      text += line + "\n";
    }
  }
  return text;
}

std::string ReportCsv(const Report& report) {
  std::string csv = "section,item,value,status,description\r\n";
  for (const ReportSection& section : report.sections) {
    for (const ReportRow& r : section.rows) {
      csv += CsvField(section.title) + "," + CsvField(r.item) + "," + CsvField(r.value) + "," +
             CsvField(StatusText(r)) + "," + CsvField(r.description) + "\r\n";
    }
  }
  return csv;
}

}  // namespace diag
