#pragma once
// A "dumb" K-line cable on a serial port: a level converter that joins the
// port's transmit and receive lines to the K-line, so every byte sent comes
// back as an echo, and the port's break state pulls the line low. The tester
// makes the wake-up patterns itself with the break state (init/), and the
// serial component TComm32 (serial/comm32.h) reads and writes the line on
// threads of its own, handing chunks and line-event reports to the session's
// thread through the queue it was given.
//
// The link takes the component's OnReceiveData, OnError, OnRequestHangup,
// OnPortShared and OnLineActivity for the session; its other events are free
// for whoever shows them (the window's named handlers).

#include <memory>

#include "core/platform_services.h"
#include "core/window_queue.h"
#include "serial/comm32.h"
#include "serial/serial_device.h"
#include "session/link.h"

namespace session {

class DumbCableLink final : public Link {
 public:
  // `platform` gives the pause after an open and the clock received chunks
  // are stamped on (it must be thread-safe there: the reader reads it).
  DumbCableLink(serial::DeviceProvider& devices, core::WindowThreadQueue& queue, core::PlatformServices& platform);
  ~DumbCableLink() override;
  DumbCableLink(const DumbCableLink&) = delete;
  DumbCableLink& operator=(const DumbCableLink&) = delete;

  // The serial component itself, for what only a cable has (its settings,
  // its other events, the device's own checks).
  [[nodiscard]] serial::TComm32& Comm() { return comm_; }

  void SetListener(LinkListener* listener) override { listener_ = listener; }
  void SetTrace(trace::LineTraceRecorder* trace) override { comm_.SetTrace(trace); }
  [[nodiscard]] LinkAbilities Abilities() const override;

  [[nodiscard]] bool IsOpen() const override { return comm_.Enabled(); }
  // serial::EnsurePortOpen: the K-line settings, "\\.\COM<n>", and 10 ms
  // with the line idle after the open.
  void Open(int port_number) override;
  void Close() override { comm_.StopComm(); }
  [[nodiscard]] LinkPort Port() const override;

  [[nodiscard]] bool Send(const core::ByteString& bytes) override;
  [[nodiscard]] bool SendDirect(const core::ByteString& bytes) override;
  void DropUnsent() override { comm_.PurgeUnsentWrites(); }

  // init::FastInit / init::FastInitWakeup or init::FiveBaudInit, unchanged,
  // on this cable and the context's buffers, log and message pump.
  WakeResult Wake(const WakeRequest& request, WakeContext& context) override;

 private:
  class WakeHost;

  serial::TComm32 comm_;
  core::PlatformServices& platform_;
  LinkListener* listener_ = nullptr;
};

}  // namespace session
