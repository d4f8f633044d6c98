#include "sim/sim_device.h"

namespace sim {

SimDevice::SimDevice(std::shared_ptr<SimulatedLine> line) : line_(std::move(line)) {}

SimDevice::~SimDevice() { line_->Close(this); }

serial::OpenResult SimDevice::Open(const serial::LinkSettings& settings) { return line_->Open(this, settings); }
void SimDevice::Close() { line_->Close(this); }
serial::ReadResult SimDevice::Read(std::size_t max_bytes) { return line_->Read(this, max_bytes); }
serial::WriteStatus SimDevice::Write(const std::uint8_t* data, std::size_t count) {
  return line_->Write(this, data, count);
}
void SimDevice::Cancel() { line_->Cancel(this); }
void SimDevice::ReaderStarting() { line_->ReaderStarting(this); }
void SimDevice::WriteQueued() { line_->WriteQueued(this); }
void SimDevice::WritesDropped(std::size_t count) { line_->WritesDropped(this, count); }
void SimDevice::ReaderPausing() { line_->ReaderPausing(this); }
bool SimDevice::SetBreak(bool on) { return line_->SetBreak(this, on); }
bool SimDevice::SetModemOutputs(bool, bool) { return line_->IsOwner(this); }
serial::ModemInputs SimDevice::ReadModemInputs() { return {}; }
std::string SimDevice::Describe() const { return line_->Describe(); }

SimDeviceProvider::SimDeviceProvider(std::shared_ptr<SimulatedLine> line) : line_(std::move(line)) {}

std::unique_ptr<serial::SerialDevice> SimDeviceProvider::DeviceFor(std::string_view) {
  return std::make_unique<SimDevice>(line_);
}

}  // namespace sim
