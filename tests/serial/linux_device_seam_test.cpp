// The POSIX device's error paths that no pseudo-terminal reaches, through
// scripted system calls. The device opens a real pty; each case scripts the
// calls it needs and every other call goes to the system.
#include <asm/termbits.h>  // termios2; this file does not use <termios.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "serial/linux_serial_device.h"
#include "serial/posix_system_calls.h"
#include "tests/support/pty_pair.h"

namespace serial {
namespace {

using Bytes = std::vector<std::uint8_t>;

class ScriptedCalls final : public PosixSystemCalls {
 public:
  using Answer = std::function<long(void* argument, std::size_t count)>;
  std::deque<Answer> reads, writes, polls, drains;
  std::map<unsigned long, std::deque<Answer>> ioctls;
  // Once the queue is empty: the system answers, then this changes what it wrote.
  std::map<unsigned long, std::function<void(void* argument)>> after_ioctl;
  int drain_calls = 0;

  ssize_t Read(int fd, void* buffer, std::size_t count) override {
    if (reads.empty()) return PosixSystemCalls::Read(fd, buffer, count);
    return Next(reads)(buffer, count);
  }
  ssize_t Write(int fd, const void* data, std::size_t count) override {
    if (writes.empty()) return PosixSystemCalls::Write(fd, data, count);
    return Next(writes)(const_cast<void*>(data), count);
  }
  int Ppoll(pollfd* fds, nfds_t count, const timespec* timeout) override {
    if (polls.empty()) return PosixSystemCalls::Ppoll(fds, count, timeout);
    return static_cast<int>(Next(polls)(fds, count));
  }
  int Ioctl(int fd, unsigned long request, void* argument) override {
    if (auto it = ioctls.find(request); it != ioctls.end() && !it->second.empty()) {
      return static_cast<int>(Next(it->second)(argument, 0));
    }
    const int result = PosixSystemCalls::Ioctl(fd, request, argument);
    if (auto it = after_ioctl.find(request); it != after_ioctl.end() && result == 0) it->second(argument);
    return result;
  }
  int Tcdrain(int fd) override {
    ++drain_calls;
    if (drains.empty()) return PosixSystemCalls::Tcdrain(fd);
    return static_cast<int>(Next(drains)(nullptr, 0));
  }

 private:
  static Answer Next(std::deque<Answer>& queue) {
    Answer answer = std::move(queue.front());
    queue.pop_front();
    return answer;
  }
};

ScriptedCalls::Answer Fails(int e) {
  return [e](void*, std::size_t) {
    errno = e;
    return -1L;
  };
}
ScriptedCalls::Answer Gives(Bytes bytes) {
  return [bytes](void* buffer, std::size_t count) {
    const std::size_t n = std::min(count, bytes.size());
    std::memcpy(buffer, bytes.data(), n);
    return static_cast<long>(n);
  };
}
// The tty is ready with `revents`; the device's wake-up is not.
ScriptedCalls::Answer Polled(short revents) {
  return [revents](void* fds, std::size_t) {
    auto* p = static_cast<pollfd*>(fds);
    p[0].revents = revents;
    p[1].revents = 0;
    return 1L;
  };
}
ScriptedCalls::Answer PollTimesOut() {
  return [](void* fds, std::size_t) {
    static_cast<pollfd*>(fds)[0].revents = 0;
    static_cast<pollfd*>(fds)[1].revents = 0;
    return 0L;
  };
}
ScriptedCalls::Answer Counters(int overrun, int buffer_overrun) {
  return [=](void* argument, std::size_t) {
    auto* counts = static_cast<serial_icounter_struct*>(argument);
    *counts = {};
    counts->overrun = overrun;
    counts->buf_overrun = buffer_overrun;
    return 0L;
  };
}

LinkSettings KLine() {
  LinkSettings s;
  s.baud_rate = 10400;
  return s;
}

struct SeamFixture {
  kline_test::PtyPair pty;
  ScriptedCalls calls;
  LinuxSerialDevice device{pty.slave_path(), calls};
};

// Adapters round a rate to what their divider gives; a driver that keeps a
// rate more than 2 % away from the one asked for is refused.
TEST(PosixDeviceSeam, RateReadBackWithinTwoPercent) {
  struct Case {
    std::uint32_t kept;  // what the driver reads back for 10400
    bool opens;
  };
  const Case cases[] = {{10400, true}, {10416, true}, {10608, true}, {10609, false},
                        {10192, true}, {10191, false}, {9600, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    SeamFixture f;
    ASSERT_TRUE(f.pty.ok());
    f.calls.after_ioctl[TCGETS2] = [kept = c.kept](void* argument) {
      static_cast<struct termios2*>(argument)->c_ospeed = kept;
    };
    const OpenResult opened = f.device.Open(KLine());
    EXPECT_EQ(opened.ok(), c.opens);
    if (!c.opens) {
      EXPECT_EQ(opened.failure, OpenFailure::kSettingsRefused);
      EXPECT_EQ(opened.os_error, EINVAL);
    }
  }
}

TEST(PosixDeviceSeam, ReadErrorPaths) {
  using Status = ReadResult::Status;
  struct Case {
    const char* name;
    std::function<void(ScriptedCalls&)> script;
    Bytes far_end;  // sent by the pty's far end before the read
    Status status;
    Bytes bytes;
    int os_error = 0;
    std::uint32_t error_flags = 0;
    int next_read_gone_with = 0;  // 0: the port stays open
  };
  const Case cases[] = {
      {"a signal in the poll restarts the wait", [](ScriptedCalls& c) { c.polls = {Fails(EINTR)}; },
       {0x41, 0x42}, Status::kOk, {0x41, 0x42}},
      {"a signal in the read reads again", [](ScriptedCalls& c) { c.reads = {Fails(EINTR)}; },
       {0x41}, Status::kOk, {0x41}},
      {"nothing to read without a hang-up: wait again",
       [](ScriptedCalls& c) {
         c.polls = {Polled(POLLIN)};
         c.reads = {Fails(EAGAIN)};
       },
       {0x41}, Status::kOk, {0x41}},
      {"nothing to read with a hang-up ends the port",
       [](ScriptedCalls& c) {
         c.polls = {Polled(POLLIN | POLLHUP)};
         c.reads = {Fails(EAGAIN)};
       },
       {}, Status::kGone, {}, EIO},
      {"a failed poll ends the port with its reason", [](ScriptedCalls& c) { c.polls = {Fails(ENOMEM)}; },
       {}, Status::kGone, {}, ENOMEM},
      {"EIO in the middle of a chunk: its bytes first, then the hang-up",
       [](ScriptedCalls& c) {
         c.polls = {Polled(POLLIN), Polled(POLLIN)};
         c.reads = {Gives({0x41, 0x42}), Fails(EIO)};
       },
       {}, Status::kOk, {0x41, 0x42}, EIO, 0, EIO},
      {"the driver's overrun counter moved",
       [](ScriptedCalls& c) { c.ioctls[TIOCGICOUNT] = {Counters(3, 0), Counters(4, 0)}; },
       {0x41}, Status::kOk, {0x41}, 0, line_error::kOverrun},
      {"the driver's buffer overrun counter moved",
       [](ScriptedCalls& c) { c.ioctls[TIOCGICOUNT] = {Counters(0, 7), Counters(0, 8)}; },
       {0x41}, Status::kOk, {0x41}, 0, line_error::kRxOver},
      {"counters that stand still report nothing",
       [](ScriptedCalls& c) { c.ioctls[TIOCGICOUNT] = {Counters(3, 7), Counters(3, 7)}; },
       {0x41}, Status::kOk, {0x41}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeamFixture f;
    ASSERT_TRUE(f.pty.ok());
    c.script(f.calls);
    ASSERT_TRUE(f.device.Open(KLine()).ok());
    if (!c.far_end.empty()) {
      ASSERT_TRUE(f.pty.Send(c.far_end));
    }
    const ReadResult r = f.device.Read(4096);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.bytes, c.bytes);
    if (c.status == Status::kGone) {
      EXPECT_EQ(r.os_error, c.os_error);
    }
    EXPECT_EQ(r.error_flags, c.error_flags);
    EXPECT_EQ((r.events & line_event::kError) != 0, c.error_flags != 0);
    if (c.next_read_gone_with != 0) {
      const ReadResult next = f.device.Read(4096);
      EXPECT_EQ(next.status, Status::kGone);
      EXPECT_EQ(next.os_error, c.next_read_gone_with);
    }
  }
}

// FF 00 00 is a break (and its 0x00). When the gap falls inside the mark, the
// chunk before it goes out alone and the break completes with the next byte.
TEST(PosixDeviceSeam, MarkCutByTheGapCompletesInTheNextRead) {
  SeamFixture f;
  ASSERT_TRUE(f.pty.ok());
  f.calls.polls = {Polled(POLLIN), PollTimesOut(), Polled(POLLIN)};
  f.calls.reads = {Gives({0x41, 0xFF, 0x00}), Gives({0x00})};
  ASSERT_TRUE(f.device.Open(KLine()).ok());
  const ReadResult first = f.device.Read(4096);
  EXPECT_EQ(first.bytes, Bytes{0x41});
  EXPECT_EQ(first.events & line_event::kBreak, 0U);
  const ReadResult second = f.device.Read(4096);
  EXPECT_EQ(second.status, ReadResult::Status::kOk);
  EXPECT_EQ(second.bytes, Bytes{0x00});
  EXPECT_NE(second.events & line_event::kBreak, 0U);
}

TEST(PosixDeviceSeam, WriteErrorPaths) {
  struct Case {
    const char* name;
    std::function<void(ScriptedCalls&)> script;
    WriteStatus status;
    int drain_calls;              // -1: not looked at
    int next_read_gone_with = 0;  // 0: not looked at
  };
  const Case cases[] = {
      {"a signal in the write writes again", [](ScriptedCalls& c) { c.writes = {Fails(EINTR)}; },
       WriteStatus::kOk, 1},
      {"a full queue waits for room",
       [](ScriptedCalls& c) {
         c.writes = {Fails(EAGAIN)};
         c.polls = {Polled(POLLOUT)};
       },
       WriteStatus::kOk, 1},
      {"a full queue and a hang-up end the port",
       [](ScriptedCalls& c) {
         c.writes = {Fails(EAGAIN)};
         c.polls = {Polled(POLLOUT | POLLHUP)};
       },
       WriteStatus::kGone, -1, EIO},
      {"EIO ends the port with its reason", [](ScriptedCalls& c) { c.writes = {Fails(EIO)}; },
       WriteStatus::kGone, 0, EIO},
      {"a driver that never drains holds the writer only to the deadline",
       [](ScriptedCalls& c) {
         c.after_ioctl[TIOCOUTQ] = [](void* queued) { *static_cast<int*>(queued) = 1; };
       },
       WriteStatus::kOk, 0},
      {"a signal in the drain drains again", [](ScriptedCalls& c) { c.drains = {Fails(EINTR)}; },
       WriteStatus::kOk, 2},
      {"EIO in the drain is a hang-up", [](ScriptedCalls& c) { c.drains = {Fails(EIO)}; },
       WriteStatus::kGone, 1},
      {"another drain error leaves the port open", [](ScriptedCalls& c) { c.drains = {Fails(EINVAL)}; },
       WriteStatus::kOk, 1},
  };
  const Bytes request{0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeamFixture f;
    ASSERT_TRUE(f.pty.ok());
    ASSERT_TRUE(f.device.Open(KLine()).ok());
    c.script(f.calls);
    EXPECT_EQ(f.device.Write(request.data(), request.size()), c.status);
    if (c.drain_calls >= 0) {
      EXPECT_EQ(f.calls.drain_calls, c.drain_calls);
    }
    if (c.status == WriteStatus::kOk) {
      EXPECT_EQ(f.pty.Receive(request.size(), std::chrono::seconds(5)), request);
    }
    if (c.next_read_gone_with != 0) {
      const ReadResult next = f.device.Read(4096);
      EXPECT_EQ(next.status, ReadResult::Status::kGone);
      EXPECT_EQ(next.os_error, c.next_read_gone_with);
    }
  }
}

}  // namespace
}  // namespace serial
