#pragma once
// What an ELM327-type chip says when something is not as asked: its own
// texts (as it prints them, each a line of its own or, for "<DATA ERROR",
// the end of a data line), each with a name in the code and a meaning in the
// operator's words.

#include <optional>
#include <string>
#include <string_view>

namespace elm {

enum class ChipError {
  kNoData,           // "NO DATA"
  kBusInit,          // "BUS INIT: ...ERROR", "BUS INIT: ERROR"
  kUnableToConnect,  // "UNABLE TO CONNECT"
  kBusBusy,          // "BUS BUSY"
  kBusError,         // "BUS ERROR"
  kUnknownCommand,   // "?"
  kStopped,          // "STOPPED"
  kCanError,         // "CAN ERROR"
  kBufferFull,       // "BUFFER FULL"
  kDataError,        // "DATA ERROR"
  kChecksum,         // "<DATA ERROR" after a data line
  kReceiveError,     // "<RX ERROR"
  kFeedback,         // "FB ERROR"
  kLowVoltageReset,  // "LV RESET"
  kActivityAlert,    // "ACT ALERT", "LP ALERT" (with or without '!')
  kInternal,         // "ERRxx"
  // Not the chip's texts: what the tester found.
  kNoAnswer,    // no prompt within the time allowed
  kGarbled,     // bytes that are no text (another rate, noise)
  kUnexpected,  // a text the chip should not have given here
  kPortClosed,  // the port to the chip is closed or gone
  kTooLong,     // a request longer than the chip sends
};

// The error a whole line of the chip's output stands for; nullopt for data,
// "OK" and other answers. Spaces, case and the dots of "BUS INIT: ..." do
// not matter.
[[nodiscard]] std::optional<ChipError> ErrorOfLine(std::string_view line);
// Whether a data line ends in "<DATA ERROR" (or "<RX ERROR"); `data` gets
// the line without it.
[[nodiscard]] bool EndsInDataError(std::string_view line, std::string& data);

// The chip's own text ("NO DATA", "BUS INIT: ...ERROR"); for the tester's
// own kinds a short name ("no answer").
[[nodiscard]] std::string_view ErrorText(ChipError error);
// What it means for the operator: "the ECU did not answer within the chip's
// timeout".
[[nodiscard]] std::string_view ErrorMeaning(ChipError error);
// "NO DATA: the ECU did not answer within the chip's timeout".
[[nodiscard]] std::string DescribeError(ChipError error);

}  // namespace elm
