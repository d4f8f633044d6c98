#pragma once
// The Codes window's three jobs, each a few requests on one transaction
// after the other, and the report they make:
// - Read codes: the lamp and the number of confirmed codes (mode 01 PID 01),
//   then on ISO 14230 readDiagnosticTroubleCodesByStatus (every code the ECU
//   has identified, with its status); an ECU that does not know that service
//   (serviceNotSupported, subFunctionNotSupported, or no answer) and every
//   ISO 9141-2 ECU is read as OBD: stored codes (mode 03), pending codes
//   (mode 07).
// - Clear codes: clearDiagnosticInformation of every group on ISO 14230
//   (mode 04 where the ECU does not know it), mode 04 on ISO 9141-2; then the
//   codes read again, to show what is left. The caller asks the operator
//   first (kClearWarning).
// - Identify: mode 09's supported PIDs, the VIN (PID 02) and the calibration
//   IDs (PID 04) it supports, and on ISO 14230 readEcuIdentification of the
//   options the standard names (90 to 99); an option the ECU does not keep
//   is left out.
// A request the ECU refuses or leaves unanswered is a failed row, and the
// job goes on where the next request still means something; when the ECU is
// not awake, or the request did not go out, the job ends there.
//
// Window thread (the session's) only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "decode/code_descriptions.h"
#include "diag/report.h"
#include "diag/transaction.h"
#include "diag/wakeup_tracker.h"

namespace diag {

enum class JobKind : std::uint8_t { kReadCodes, kClearCodes, kIdentify };

// "Read codes", "Clear codes", "Identify".
[[nodiscard]] std::string_view JobName(JobKind kind);

// What the operator confirms before codes are cleared.
inline constexpr char kClearWarning[] =
    "Clearing erases in the ECU: the stored and pending trouble codes, the freeze frames stored with them, "
    "and the results of the readiness monitors, which report \"not complete\" until the car has been driven "
    "through their tests again. The warning lamp goes out until a fault is found again.";

struct JobOptions {
  // The user's code file: its descriptions go beside the codes.
  const decode::CodeDescriptions* descriptions = nullptr;
};

class Job;

class JobRun {
 public:
  using Done = std::function<void(const Report&)>;

  JobRun(Transaction& transaction, WakeupTracker& tracker);
  ~JobRun();
  JobRun(const JobRun&) = delete;
  JobRun& operator=(const JobRun&) = delete;

  // Runs the job's requests one after another; `done` gets the report once
  // it is complete, from the transaction's waker. When the ECU is not awake
  // the report says why, and `done` runs before Start returns.
  void Start(JobKind kind, const JobOptions& options, Done done);
  [[nodiscard]] bool Busy() const { return job_ != nullptr; }
  // Stops after nothing more; `done` is not called.
  void Cancel();

  // Told each request's result as it comes (a progress line).
  std::function<void(const TransactionResult&)> OnStep;

 private:
  void Step();
  void Took(const TransactionResult& result);

  Transaction& transaction_;
  WakeupTracker& tracker_;
  Report report_;
  std::unique_ptr<Job> job_;  // fills report_
  Done done_;
};

}  // namespace diag
