#pragma once
// An ELM327-type adapter as the session's link (--adapter=elm327). The port
// reaches the chip, not the K-line: the link finds and sets up the chip when
// the port opens (elm/elm327_client.h), has the chip make the wake-ups the
// window asks for, and hands the chip each request the tester writes. The
// chip's replies reach the session as whole frames, with header and checksum
// (ATH1); what the chip says instead of a reply (NO DATA, BUS INIT:
// ...ERROR, ...) and what it does its own way reach it as notices.
//
// What does not apply here says so rather than being ignored: the fast
// init's low and high times and the 5-baud bit time are the chip's own (the
// window's are read and named as unused in the log); the line trace holds
// the frames as the chip handed them over, stamped then, with a note that
// the K-line's own timing, edges and echo are the chip's and not seen; no
// echo comes back to remove.
//
// Polling goes at the chip's pace: its ticks wait while the chip works on a
// request (AwaitsReply), as a cable's line activity makes them wait. A
// request sent meanwhile waits for the chip; beyond kMaxWaitingRequests
// waiting, Send takes no more.
//
// Threads: every member on the session's thread. The serial component's
// reader and writer hand over through the queue given; the client's
// deadline comes from a waker of the session's thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/deadline_waker.h"
#include "core/platform_services.h"
#include "core/window_queue.h"
#include "elm/elm327_client.h"
#include "serial/comm32.h"
#include "serial/serial_device.h"
#include "session/link.h"

namespace elm {

inline constexpr std::size_t kMaxWaitingRequests = 2;

class Elm327Link final : public session::Link {
 public:
  // `platform` gives the clock; `wakers` the client's deadline.
  Elm327Link(serial::DeviceProvider& devices, core::WindowThreadQueue& queue, core::PlatformServices& platform,
             const core::DeadlineWakerFactory& wakers, ClientSettings settings = {});
  ~Elm327Link() override;
  Elm327Link(const Elm327Link&) = delete;
  Elm327Link& operator=(const Elm327Link&) = delete;

  // The serial component to the chip; its OnReceiveData, OnRequestHangup,
  // OnError, OnPortShared and OnLineActivity are the link's, the rest free.
  [[nodiscard]] serial::TComm32& Comm() { return comm_; }
  // The chip, once it is set up.
  [[nodiscard]] const ChipInfo* Chip() const { return client_.IsReady() ? &client_.Info() : nullptr; }

  void SetListener(session::LinkListener* listener) override { listener_ = listener; }
  void SetTrace(trace::LineTraceRecorder* trace) override { trace_ = trace; }
  [[nodiscard]] session::LinkAbilities Abilities() const override;

  [[nodiscard]] bool IsOpen() const override { return open_; }
  // Opens "\\.\COM<n>" at the rate the chip answered at last (38400 at
  // first; ECommsError passes out) and starts finding the chip; requests
  // and wake-ups wait for it.
  void Open(int port_number) override;
  void Close() override;
  // "<chip> on <device>" once the chip is known.
  [[nodiscard]] session::LinkPort Port() const override;

  // The request as the tester wrote it, to the chip (ATSH when its header
  // changes, then its data). False when the port is closed or too many wait.
  [[nodiscard]] bool Send(const core::ByteString& bytes) override;
  [[nodiscard]] bool SendDirect(const core::ByteString& bytes) override { return Send(bytes); }
  void DropUnsent() override { client_.DropWaitingRequests(); }
  // Until the chip has answered what it was given (and while it is set up).
  [[nodiscard]] bool AwaitsReply() const override { return open_ && !client_.Idle(); }

  // Has the chip make the wake-up and waits for it, handling the session's
  // messages meanwhile. A 5-baud address that is not one byte ends it at
  // once, as on the cable.
  session::WakeResult Wake(const session::WakeRequest& request, session::WakeContext& context) override;

 private:
  class Transport;

  [[nodiscard]] ClientEvents Events();
  void Tell(const std::string& text, bool error);
  void Deliver(const RequestResult& result);
  [[nodiscard]] Time Now() const;

  serial::TComm32 comm_;
  core::PlatformServices& platform_;
  std::unique_ptr<core::DeadlineWaker> waker_;
  std::unique_ptr<Transport> transport_;
  Elm327Client client_;
  session::LinkListener* listener_ = nullptr;
  trace::LineTraceRecorder* trace_ = nullptr;
  bool open_ = false;
  bool start_failed_ = false;
  std::optional<WakeResult> woken_;
  std::uint32_t rate_ = 38400;  // where the chip answered last
};

}  // namespace elm
