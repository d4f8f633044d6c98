#pragma once
// Answers that take several frames, gathered: the trouble codes of modes 03,
// 07 and 0A (three codes a frame on ISO 9141-2) and of readDTCByStatus, and
// mode 09's items (VIN, calibration IDs, CVNs, ECU name), which come four
// bytes a frame behind a message number. Fed the reply frames in the order
// they came; frames of other services are passed over.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "decode/decoded.h"
#include "decode/decoder.h"
#include "kline/frame.h"

namespace decode {

class CodeGatherer {
 public:
  // Takes the codes of a good reply of modes 03, 07, 0A, readDiagnostic-
  // TroubleCodes or readDTCByStatus; returns whether the frame was one.
  bool Add(const kline::Frame& reply, const DecodeOptions* options = nullptr);

  // The codes so far, each once per ECU, in the order they came.
  [[nodiscard]] const std::vector<TroubleCode>& Codes() const { return codes_; }
  [[nodiscard]] std::size_t Frames() const { return frames_; }

  // The number of codes the ECU said it holds (mode 01 PID 01, or the count
  // in a readDTCByStatus reply): complete once that many came.
  void Expect(std::size_t count) { expected_ = count; }
  [[nodiscard]] std::optional<std::size_t> Expected() const { return expected_; }
  [[nodiscard]] bool Complete() const { return expected_ && codes_.size() >= *expected_; }

 private:
  std::vector<TroubleCode> codes_;
  std::set<std::pair<std::uint8_t, std::uint16_t>> seen_;  // source, code
  std::size_t frames_ = 0;
  std::optional<std::size_t> expected_;
};

class VehicleInfoGatherer {
 public:
  // Takes a good mode 09 reply: a frame count (PIDs 01, 03, 05, 07, 09) or
  // a numbered part of an item; returns whether the frame was one.
  bool Add(const kline::Frame& reply);

  // Complete items only: the VIN once its 17 characters came (five frames
  // on the K-line, or one long frame), calibration IDs once each of their
  // four frames came, CVNs one a frame, the ECU name once its frames came.
  [[nodiscard]] std::optional<std::string> Vin() const;
  [[nodiscard]] std::vector<std::string> CalibrationIds() const;
  [[nodiscard]] std::vector<std::string> Cvns() const;
  [[nodiscard]] std::optional<std::string> EcuName() const;

  // The frame count the ECU gave for `pid` (asked with pid - 1).
  [[nodiscard]] std::optional<std::size_t> FrameCount(std::uint8_t pid) const;

 private:
  // Per PID, per message number, the bytes of that frame.
  std::map<std::uint8_t, std::map<std::uint8_t, std::vector<std::uint8_t>>> parts_;
  std::map<std::uint8_t, std::size_t> counts_;  // by the item's PID
};

}  // namespace decode
