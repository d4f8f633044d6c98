#pragma once
// What reading, clearing or identifying found, as a table that is shown in
// the Codes window, printed by the command line and saved as text or CSV: a
// report for the car's owner. A failed request is a row of its own that
// names the failure.

#include <string>
#include <vector>

namespace diag {

struct ReportRow {
  std::string item;         // "MIL", "stored code", "VIN", "calibration ID" ...
  std::string value;        // "on", "P0301", "1KL9T3SG3R0012345"; empty for a failure
  std::string status;       // a code's status, where an item came from; the failure's text
  std::string description;  // a code's description from the user's code file
  bool failed = false;
};

struct ReportSection {
  std::string title;  // "Trouble codes", "Clearing", "Identification" ...
  std::vector<ReportRow> rows;
};

struct Report {
  std::string title;               // "Trouble codes"
  std::vector<std::string> lines;  // under the title: the link, the port, the time
  std::vector<ReportSection> sections;

  // Whether a request was refused or went unanswered.
  [[nodiscard]] bool Failed() const;
  [[nodiscard]] ReportSection& Section(const std::string& name);
};

// The column heads of the table: "item", "value", "status", "description".
[[nodiscard]] std::vector<std::string> ReportColumns();

// A row's status as the table shows it: a failure's begins with "failed: ".
[[nodiscard]] std::string StatusText(const ReportRow& row);

// The report as plain text: the title and its lines, then each section's
// title and its rows in aligned columns; ends with a newline.
[[nodiscard]] std::string ReportText(const Report& report);

// The report as CSV (RFC 4180, CR LF): a head line "section,item,value,
// status,description", then one line a row. A field that a spreadsheet
// would take for a formula (=, +, -, @ first) gets a leading apostrophe:
// the text comes from the ECU and from files, not from the operator.
[[nodiscard]] std::string ReportCsv(const Report& report);

}  // namespace diag
