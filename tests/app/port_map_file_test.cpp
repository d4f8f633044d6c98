// The port map kept between starts: where it lives, what is read back, what
// is left out, and how it is written.
#include "app/port_map_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/temp_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;

TEST(PortMapFile, LivesInTheXdgConfigurationFolder) {
  struct Case {
    const char* config_home;
    const char* home;
    std::string expected;
  };
  const Case cases[] = {
      {"/xdg", "/home/u", (fs::path("/xdg") / "kline-tester" / "ports").string()},
      {nullptr, "/home/u", (fs::path("/home/u") / ".config" / "kline-tester" / "ports").string()},
      {"relative/ignored", "/home/u", (fs::path("/home/u") / ".config" / "kline-tester" / "ports").string()},
      {"", "/home/u", (fs::path("/home/u") / ".config" / "kline-tester" / "ports").string()},
      {nullptr, nullptr, ""},
      {nullptr, "", ""},
  };
  for (const Case& c : cases) {
    const std::string got = PortMapFilePath([&c](const char* name) -> const char* {
      return std::string(name) == "XDG_CONFIG_HOME" ? c.config_home : std::string(name) == "HOME" ? c.home : nullptr;
    });
    EXPECT_EQ(got, c.expected) << (c.config_home ? c.config_home : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

TEST(PortMapFile, WrittenWholeAndReadBack) {
  kline_test::TempDir dir("port-map");
  const std::string file = (fs::path(dir.path()) / "new" / "kline-tester" / "ports").string();
  EXPECT_TRUE(LoadPortMap(file).ports.empty()) << "no file yet: nothing, and no error";
  EXPECT_TRUE(LoadPortMap(file).errors.empty());

  const std::map<int, std::string> ports = {{2, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
                                            {7, "/dev/ttyACM0"}};
  EXPECT_TRUE(SavePortMap(file, ports).ok());
  EXPECT_EQ(LoadPortMap(file).ports, ports);
  EXPECT_FALSE(fs::exists(file + ".part"));
  const std::string text = kline_test::TempDir::Read(file);
  EXPECT_EQ(text.substr(0, 1), "#") << "it says what it is";
  EXPECT_NE(text.find("\n2=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n7=/dev/ttyACM0\n"),
            std::string::npos)
      << text;

  EXPECT_TRUE(SavePortMap(file, {{3, "/dev/ttyUSB0"}}).ok());
  EXPECT_EQ(LoadPortMap(file).ports, (std::map<int, std::string>{{3, "/dev/ttyUSB0"}})) << "replaced, not added to";
  EXPECT_FALSE(SavePortMap(file, {{3, "/dev/tty\nUSB0"}}).ok()) << "a line break cannot be kept";
  EXPECT_FALSE(SavePortMap("", ports).ok());
}

TEST(PortMapFile, BadLinesAreLeftOutAndNamed) {
  kline_test::TempDir dir("port-map");
  const std::string file = dir.Write("ports",
                                     "# made by hand\r\n"
                                     "2=/dev/ttyUSB0\r\n"
                                     "\n"
                                     "x=/dev/ttyUSB1\n"
                                     "0=/dev/ttyUSB2\n"
                                     "4=\n"
                                     "5=/dev/ttyUSB5\n"
                                     "no equals sign\n");
  const PortMapLoad load = LoadPortMap(file);
  EXPECT_EQ(load.ports, (std::map<int, std::string>{{2, "/dev/ttyUSB0"}, {5, "/dev/ttyUSB5"}}));
  ASSERT_EQ(load.errors.size(), 4u);
  EXPECT_EQ(load.errors[0].rfind(file + ":4: ", 0), 0u) << load.errors[0];
  EXPECT_EQ(load.errors[3].rfind(file + ":8: ", 0), 0u) << load.errors[3];

  EXPECT_EQ(LoadPortMap(dir.path()).errors.size(), 1u) << "a folder is no port map";
  const std::string big = dir.Write("big", std::string(100 * 1024, '#'));
  const PortMapLoad too_big = LoadPortMap(big);
  EXPECT_TRUE(too_big.ports.empty());
  ASSERT_EQ(too_big.errors.size(), 1u);
  EXPECT_NE(too_big.errors[0].find("not a port map"), std::string::npos);
}

}  // namespace
}  // namespace app
