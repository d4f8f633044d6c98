#pragma once
// The client's port over the serial component: TComm32 opened at the rate
// the client asks for, its received chunks handed to the client as TComm32
// raises them, and the client's deadline kept for whoever runs the client.
//
// RunClient runs a client on the calling thread until a condition holds: it
// lets the window-thread queue's work run (the received chunks) until the
// client's deadline or until something came, and wakes the client at its
// deadline. For the port check and the tests; the window runs the client on
// its own events instead.
//
// Threads: everything on the thread that plays the window thread (the one
// that runs the queue TComm32 posts to).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "elm/elm327_client.h"
#include "serial/comm32.h"

namespace elm {

class CommChipPort final : public ChipTransport {
 public:
  // `comm` stays the caller's; its OnReceiveData goes to the attached client.
  CommChipPort(serial::TComm32& comm, std::function<Time()> now);
  ~CommChipPort() override;
  CommChipPort(const CommChipPort&) = delete;
  CommChipPort& operator=(const CommChipPort&) = delete;

  void Attach(Elm327Client* client) { client_ = client; }

  [[nodiscard]] core::Result<void> Reopen(std::uint32_t baud) override;
  [[nodiscard]] bool Send(std::string_view text) override;
  void WakeAt(Time deadline) override { deadline_ = deadline; }
  [[nodiscard]] Time Now() const override { return now_(); }

  [[nodiscard]] Time Deadline() const { return deadline_; }
  // Grows by one with every chunk received.
  [[nodiscard]] std::uint64_t Chunks() const { return chunks_; }

 private:
  serial::TComm32& comm_;
  std::function<Time()> now_;
  Elm327Client* client_ = nullptr;
  Time deadline_ = Time::max();
  std::uint64_t chunks_ = 0;
};

// Runs the window queue's work until `stop()` or `until` (the caller's
// queue: PlainWindowQueue::RunUntil, or a virtual-time one in tests).
using RunQueueUntil = std::function<void(const std::function<bool()>& stop, Time until)>;

// Runs `client` until `done()`, for at most `limit`; returns done().
[[nodiscard]] bool RunClient(Elm327Client& client, CommChipPort& port, const std::function<bool()>& done,
                             Duration limit, const RunQueueUntil& run_queue);

}  // namespace elm
