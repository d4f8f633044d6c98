#pragma once
// What a session reads from its owner (the window, or a test) at the moment
// it needs it, never cached: the operator may change a control while a
// wake-up waits or polling runs. Every member is called on the session's
// thread.

#include <cstdint>
#include <string>

namespace session {

class SessionOwner {
 public:
  virtual ~SessionOwner() = default;

  // The port to open (SpinEdit5), read at each open.
  [[nodiscard]] virtual int PortNumber() const = 0;

  // Fast initialisation low and high times (SpinEdit1, SpinEdit2), the
  // 5-baud bit time (SpinEdit4), ms; the start request (InitDiagS) and the
  // 5-baud address (AddrINIT), as typed.
  [[nodiscard]] virtual std::int32_t FastInitLowTime() const = 0;
  [[nodiscard]] virtual std::int32_t FastInitHighTime() const = 0;
  [[nodiscard]] virtual std::int32_t FiveBaudBitTime() const = 0;
  [[nodiscard]] virtual std::string StartRequestText() const = 0;
  [[nodiscard]] virtual std::string InitAddressText() const = 0;

  // The request list (ListBox1): the selected row, -1 for none; a row's text
  // as a send takes it (its first 255 characters); the number of rows; and
  // selecting a row as the program does (no click: the editor line keeps
  // its text).
  [[nodiscard]] virtual int SelectedRequestIndex() const = 0;
  [[nodiscard]] virtual std::string RequestRowText(int index) const = 0;
  [[nodiscard]] virtual int RequestRowCount() const = 0;
  virtual void SelectRequestRow(int index) = 0;

  // The cyclic interval (SpinEdit3), ms, read when polling is switched on;
  // whether a cyclic send appends the checksum ("ChS"), read at every tick.
  [[nodiscard]] virtual std::int32_t CyclicInterval() const = 0;
  [[nodiscard]] virtual bool CyclicChecksum() const = 0;

  // Handles every message waiting for the session's thread, then returns:
  // the 5-baud handshake's polls call it, so received data, ticks and
  // clicks run nested inside them.
  virtual void ProcessMessages() = 0;
};

}  // namespace session
