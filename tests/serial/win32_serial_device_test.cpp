// TComm32 on the Windows device. The tests that need a port run under Wine,
// started by scripts/windows, which maps COM numbers to pseudo-terminals
// with a scripted ECU behind them (tests/wine/pty_ecu.py) and names them in
// the environment:
//   KLINE_WINE_ECU_PORT      echoes and answers; logs each frame it received
//                            to KLINE_WINE_ECU_LOG
//   KLINE_WINE_HANGUP_PORT   the same, and pulls the cable on "FF 00 FF"
//   KLINE_WINE_DIRECTORY_PORT, KLINE_WINE_FILE_PORT, KLINE_WINE_NULL_PORT
//                            mapped to a folder, a plain file, /dev/null
// Without them those tests are skipped. Wine shows the sequence (bytes, echo,
// order, chunks split by gaps of several ms), not the timing: it sets only
// standard rates on the tty, and a pty has no break and no modem lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "serial/comm32.h"
#include "serial/win32_serial_device.h"
#include "tests/support/comm_event_recorder.h"

// After the tester's headers: windows.h defines SETDTR, SETBREAK ... as macros.
#include <windows.h>

namespace serial {
namespace {

using kline_test::CommEventRecorder;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kPatience = std::chrono::seconds(10);

TEST(Win32OpenFailureTable, EachFailingCallGivesItsMessage) {
  struct Case {
    const char* name;
    Win32OpenStep step;
    DWORD error;
    OpenFailure expected;
  };
  const Case cases[] = {
      {"no such port", Win32OpenStep::kCreateFile, ERROR_FILE_NOT_FOUND, OpenFailure::kCannotOpen},
      {"held by another program", Win32OpenStep::kCreateFile, ERROR_ACCESS_DENIED,
       OpenFailure::kCannotOpen},
      {"sharing refused", Win32OpenStep::kCreateFile, ERROR_SHARING_VIOLATION,
       OpenFailure::kCannotOpen},
      {"disk file", Win32OpenStep::kFileType, ERROR_INVALID_HANDLE, OpenFailure::kNotCommDevice},
      {"no comm state", Win32OpenStep::kGetCommState, ERROR_INVALID_FUNCTION,
       OpenFailure::kNotCommDevice},
      {"no timeouts", Win32OpenStep::kSetCommTimeouts, ERROR_INVALID_FUNCTION,
       OpenFailure::kNotCommDevice},
      {"rate refused", Win32OpenStep::kSetCommState, ERROR_INVALID_PARAMETER,
       OpenFailure::kSettingsRefused},
      {"driver failure on the DCB", Win32OpenStep::kSetCommState, ERROR_GEN_FAILURE,
       OpenFailure::kSettingsRefused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Win32OpenFailure(c.step, c.error), c.expected) << c.name;
  }
}

TEST(Win32DeviceErrorText, SystemWordsWithoutFullStopOrLineBreak) {
  const std::string words = DeviceErrorText(ERROR_ACCESS_DENIED);
  ASSERT_FALSE(words.empty());
  EXPECT_NE(words.back(), '.');
  EXPECT_EQ(words.find_first_of("\r\n"), std::string::npos);
  // Not errno's words for 5 ("Input/output error"): the code is Win32's.
  EXPECT_NE(words, std::generic_category().message(5));
  EXPECT_EQ(DeviceErrorText(0x7FFFFFF0), "error 2147483632");  // a code without text
}

TEST(Win32DeviceProviderTest, PortNumberIsTheDeviceName) {
  EXPECT_EQ(Win32DeviceProvider::PathFor(2), "\\\\.\\COM2");
  EXPECT_EQ(Win32DeviceProvider::PathFor(12), "\\\\.\\COM12");
  EXPECT_EQ(Win32DeviceProvider::PathFor(0), "");
  EXPECT_EQ(Win32DeviceProvider::PathFor(-3), "");
  Win32DeviceProvider provider;
  EXPECT_NE(provider.DeviceFor("\\\\.\\COM7"), nullptr);
  EXPECT_EQ(provider.DeviceFor("\\\\.\\COM-1"), nullptr);
  EXPECT_EQ(provider.DeviceFor("\\\\.\\COM0"), nullptr);
  EXPECT_EQ(provider.DeviceFor("/dev/ttyS0"), nullptr);
}

std::string PortFromEnvironment(const char* variable) {
  const char* value = std::getenv(variable);
  return value == nullptr ? std::string() : std::string("\\\\.\\COM") + value;
}

class Win32Port : public ::testing::Test {
 protected:
  void UseKLineSettings(TComm32& c, const std::string& port) {
    c.CommPort = port;
    c.BaudRate = 10400;
    c.ByteSize = TBytesize::sz_8;
    c.Parity = TParity::pNone;
    c.StopBits = TStopBits::sb1_0;
    c.FlowControl = TFlowControl::fcNone;
    c.RxQueue = 1024;
    c.TxQueue = 0;
  }

  static std::string OpenFailureText(TComm32& c) {
    try {
      (void)c.StartComm();
    } catch (const ECommsError& e) {
      return e.what();
    }
    return "opened";
  }

  bool WaitForBytes(std::size_t count) {
    return queue.RunUntil([&] { return rec.AllBytes().size() >= count; }, kPatience);
  }

  Win32DeviceProvider provider;
  core::PlainWindowQueue queue;
  std::unique_ptr<TComm32> comm = std::make_unique<TComm32>(provider, queue);
  CommEventRecorder rec{*comm};
};

#define KLINE_NEED_PORT(variable, port)                                               \
  const std::string port = PortFromEnvironment(variable);                             \
  if (port.empty()) GTEST_SKIP() << variable " is not set: run these through "        \
                                              "scripts/windows (Wine, pty ECUs)"

// The ECU's log: one line per frame it received, "68 6A F1 01 00 C4".
std::vector<std::string> EcuFrames() {
  std::vector<std::string> frames;
  const char* path = std::getenv("KLINE_WINE_ECU_LOG");
  if (path == nullptr) return frames;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) frames.push_back(line);
  }
  return frames;
}

TEST_F(Win32Port, RequestGoesOutByteExactAndEchoAndReplyComeBack) {
  KLINE_NEED_PORT("KLINE_WINE_ECU_PORT", port);
  UseKLineSettings(*comm, port);
  ASSERT_TRUE(comm->StartComm());
  const std::size_t frames_before = EcuFrames().size();

  const Bytes request = {0x68, 0x6A, 0xF1, 0x01, 0x00, 0xC4};
  ASSERT_TRUE(comm->WriteCommData(request.data(), static_cast<std::uint16_t>(request.size())));
  const Bytes reply = {0x48, 0x6B, 0x10, 0x41, 0x00, 0x12, 0x34, 0x56, 0x78, 0x18};
  ASSERT_TRUE(WaitForBytes(request.size() + reply.size()));

  Bytes expected = request;
  expected.insert(expected.end(), reply.begin(), reply.end());
  EXPECT_EQ(rec.AllBytes(), expected);
  // The writer reports its write as sent, and with the ring input off the
  // report ends in ClearRing.
  EXPECT_GE(rec.Count("TXEMPTY"), 1u);
  EXPECT_GE(rec.Count("ClearRing"), 1u);

  comm->StopComm();
  const std::vector<std::string> frames = EcuFrames();
  ASSERT_EQ(frames.size(), frames_before + 1);
  EXPECT_EQ(frames.back(), "68 6A F1 01 00 C4");
}

TEST_F(Win32Port, GapOfSeveralMillisecondsSplitsTheChunks) {
  KLINE_NEED_PORT("KLINE_WINE_ECU_PORT", port);
  UseKLineSettings(*comm, port);
  ASSERT_TRUE(comm->StartComm());
  const Bytes request = {0xAA, 0x55};  // answered as 01 02 03, 30 ms, 04 05 06
  ASSERT_TRUE(comm->WriteCommData(request.data(), 2));
  ASSERT_TRUE(WaitForBytes(8));
  EXPECT_EQ(rec.AllBytes(), (Bytes{0xAA, 0x55, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}));
  // Whatever the echo's chunks, no chunk holds bytes from both sides of the gap.
  for (const Bytes& chunk : rec.chunks) {
    const bool first_burst = std::find(chunk.begin(), chunk.end(), 0x03) != chunk.end();
    const bool second_burst = std::find(chunk.begin(), chunk.end(), 0x04) != chunk.end();
    EXPECT_FALSE(first_burst && second_burst);
  }
}

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST_F(Win32Port, CloseWakesTheBlockedReaderAndLetsGo) {
  KLINE_NEED_PORT("KLINE_WINE_ECU_PORT", port);
  UseKLineSettings(*comm, port);
  ASSERT_TRUE(comm->StartComm());
  // The reader is blocked in its wait: the close must wake it through the
  // cancel event. A close that hung would end the test at its timeout.
  comm->StopComm();
  EXPECT_FALSE(comm->Enabled());
  TComm32 second(provider, queue);
  UseKLineSettings(second, port);
  EXPECT_TRUE(second.StartComm());
  second.StopComm();
  EXPECT_TRUE(comm->StartComm());
}

TEST_F(Win32Port, PortHeldByUsCannotBeOpenedAgain) {
  KLINE_NEED_PORT("KLINE_WINE_ECU_PORT", port);
  if (UnderWine()) GTEST_SKIP() << "Wine does not keep a device's handle exclusive";
  UseKLineSettings(*comm, port);
  ASSERT_TRUE(comm->StartComm());
  TComm32 second(provider, queue);
  UseKLineSettings(second, port);
  EXPECT_EQ(OpenFailureText(second), "Error opening com port");
  comm->StopComm();
  EXPECT_TRUE(second.StartComm());
}

TEST_F(Win32Port, PortsThatCannotBeUsedGiveTheirMessages) {
  KLINE_NEED_PORT("KLINE_WINE_DIRECTORY_PORT", directory);
  KLINE_NEED_PORT("KLINE_WINE_FILE_PORT", plain_file);
  KLINE_NEED_PORT("KLINE_WINE_NULL_PORT", null_device);
  struct Case {
    const char* name;
    std::string port;
    const char* message;
  };
  const Case cases[] = {
      {"access refused (a folder)", directory, "Error opening com port"},
      {"a plain file", plain_file, "File handle is not a comm handle. "},
      {"a character device that is no port", null_device, "File handle is not a comm handle. "},
      {"port 0", "\\\\.\\COM0", "Error opening com port"},
  };
  for (const Case& c : cases) {
    UseKLineSettings(*comm, c.port);
    EXPECT_EQ(OpenFailureText(*comm), c.message) << c.name;
    EXPECT_FALSE(comm->Enabled()) << c.name;
  }
}

TEST_F(Win32Port, PulledCableRaisesTheHangUpOnce) {
  KLINE_NEED_PORT("KLINE_WINE_HANGUP_PORT", port);
  UseKLineSettings(*comm, port);
  ASSERT_TRUE(comm->StartComm());
  const Bytes pull = {0xFF, 0x00, 0xFF};
  ASSERT_TRUE(comm->WriteCommData(pull.data(), 3));
  ASSERT_TRUE(queue.RunUntil([&] { return rec.Count("RequestHangup") > 0; }, kPatience));
  // Both threads meet the gone device; the window hears of it once.
  (void)queue.RunUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(rec.Count("RequestHangup"), 1u);
  EXPECT_TRUE(comm->Enabled());
  EXPECT_FALSE(comm->WriteCommData(pull.data(), 3));
  comm->StopComm();
  EXPECT_FALSE(comm->Enabled());
}

}  // namespace
}  // namespace serial
