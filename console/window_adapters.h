#pragma once
// The session's view of the window, kept out of TForm1's own face: what the
// session reads of the controls at the moment of use (its owner interface),
// and what it tells the window (its events), each put into the controls or
// handed to the window's named handler, through CallHandler.

#include "console/tform1.h"
#include "session/session_events.h"
#include "session/session_owner.h"

namespace console {

class WindowSession final : public session::SessionOwner, public session::SessionEvents {
 public:
  explicit WindowSession(TForm1& form) : form_(form) {}

  // session::SessionOwner
  [[nodiscard]] int PortNumber() const override;
  [[nodiscard]] std::int32_t FastInitLowTime() const override;
  [[nodiscard]] std::int32_t FastInitHighTime() const override;
  [[nodiscard]] std::int32_t FiveBaudBitTime() const override;
  [[nodiscard]] std::string StartRequestText() const override;
  [[nodiscard]] std::string InitAddressText() const override;
  [[nodiscard]] int SelectedRequestIndex() const override;
  // The echo pattern and a send use at most a send's 255 characters of the
  // row: take no more, so a chunk costs the same whatever the row's length.
  [[nodiscard]] std::string RequestRowText(int index) const override;
  [[nodiscard]] int RequestRowCount() const override;
  void SelectRequestRow(int index) override;
  [[nodiscard]] std::int32_t CyclicInterval() const override;
  [[nodiscard]] bool CyclicChecksum() const override;
  void ProcessMessages() override;

  // session::SessionEvents
  void ChunkReceived(const session::ReceivedData& data, std::span<const std::string> log_lines) override;
  void ReplyForRequest(int row, const std::string& text) override;
  void LineError(std::uint32_t error_flags) override;
  void HungUp(int os_error) override;
  void PortShared(const std::string& who) override;
  // The log, and for an error the status bar too.
  void LinkNotice(const std::string& text, bool error) override;
  void PortOpened() override;
  void WakeupLogLine(const std::string& line) override;
  void KeyBytes(const std::string& kw1, const std::string& kw2) override;
  void WakeupButtonEnabled(bool enabled) override;
  void PatternTimed(const init::PatternTiming& timing) override;
  void PollingSends(int row) override;
  void PortClosed() override;
  void ExchangeGrew(const session::Exchange& exchange) override;
  void WakeupStarted(trace::TraceWakeup kind) override;
  void WakeupDone(const session::WakeResult& result) override;
  void WakeupRetried(const std::string& text) override;
  void WakeupVerdictMade(const session::WakeupVerdict& verdict) override;
  void RequestNotWhole(int row, const core::HexConversion& conversion, bool with_checksum) override;

 private:
  TForm1& form_;
};

}  // namespace console
