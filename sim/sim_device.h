#pragma once
// The simulated K-line behind core's device seam. Every port name opens the
// one shared line; like a real port it is held by one device at a time (a
// second open fails with kCannotOpen until the first closes).

#include <memory>
#include <string_view>

#include "serial/serial_device.h"
#include "sim/simulated_line.h"

namespace sim {

class SimDevice final : public serial::SerialDevice {
 public:
  explicit SimDevice(std::shared_ptr<SimulatedLine> line);
  ~SimDevice() override;  // closes the line if this device holds it
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  [[nodiscard]] serial::OpenResult Open(const serial::LinkSettings& settings) override;
  void Close() override;
  serial::ReadResult Read(std::size_t max_bytes) override;
  serial::WriteStatus Write(const std::uint8_t* data, std::size_t count) override;
  void Cancel() override;
  void ReaderStarting() override;
  void WriteQueued() override;
  void WritesDropped(std::size_t count) override;
  void ReaderPausing() override;
  [[nodiscard]] bool SetBreak(bool on) override;
  [[nodiscard]] bool SetModemOutputs(bool dtr, bool rts) override;
  // The interface drives no modem input: all off.
  serial::ModemInputs ReadModemInputs() override;
  // "simulated ECU (<profile name>)", or with the adapter chip in front
  // (SimulatedLine::Describe).
  [[nodiscard]] std::string Describe() const override;

 private:
  std::shared_ptr<SimulatedLine> line_;
};

class SimDeviceProvider final : public serial::DeviceProvider {
 public:
  explicit SimDeviceProvider(std::shared_ptr<SimulatedLine> line);
  // A device on the shared line, whatever the name.
  std::unique_ptr<serial::SerialDevice> DeviceFor(std::string_view comm_port) override;
  [[nodiscard]] SimulatedLine& line() const { return *line_; }

 private:
  std::shared_ptr<SimulatedLine> line_;
};

}  // namespace sim
