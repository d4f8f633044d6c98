// The program's command line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"

namespace app {
namespace {

TEST(CommandLine, GoodArguments) {
  struct Case {
    std::vector<std::string> args;
    bool simulate;
    std::string profile;
    std::map<int, std::string> ports;
    std::optional<std::string> shot;
  };
  const Case cases[] = {
      {{}, false, "", {}, std::nullopt},
      {{"--simulate"}, true, "", {}, std::nullopt},
      {{"--simulate=kwp2000-strict"}, true, "kwp2000-strict", {}, std::nullopt},
      {{"--port", "2=/dev/ttyUSB0"}, false, "", {{2, "/dev/ttyUSB0"}}, std::nullopt},
      {{"--port=2=/dev/ttyUSB0", "--port", "12=/dev/pts/3"}, false, "", {{2, "/dev/ttyUSB0"}, {12, "/dev/pts/3"}},
       std::nullopt},
      {{"--simulate", "--demo-screenshot=/tmp/a b.png"}, true, "", {}, "/tmp/a b.png"},
      {{"--demo-screenshot", "shot.png", "--simulate"}, true, "", {}, "shot.png"},
  };
  for (const auto& c : cases) {
    const CommandLineParse parsed = ParseCommandLine(c.args);
    ASSERT_TRUE(parsed.value) << parsed.error;
    EXPECT_FALSE(parsed.value->help);
    EXPECT_EQ(parsed.value->simulate, c.simulate);
    EXPECT_EQ(parsed.value->profile, c.profile);
    EXPECT_EQ(parsed.value->ports, c.ports);
    EXPECT_EQ(parsed.value->demo_screenshot, c.shot);
  }
  EXPECT_TRUE(ParseCommandLine({"--help"}).value->help);
  EXPECT_TRUE(ParseCommandLine({"--version"}).value->version);
  EXPECT_EQ(ParseCommandLine({"--settings=car.settings"}).value->settings_file, "car.settings");
  EXPECT_EQ(ParseCommandLine({"--settings", "car.settings"}).value->settings_file, "car.settings");
  EXPECT_EQ(ParseCommandLine({"--settings="}).error, "--settings needs a file name");
  EXPECT_FALSE(ParseCommandLine({"--help"}).value->version);
  EXPECT_EQ(VersionText("kline-tester"), std::string("kline-tester ") + KLINE_EXPECTED_VERSION + "\n");
  EXPECT_TRUE(ParseCommandLine({"--simulate", "-h"}).value->help);
}

TEST(CommandLine, BadArgumentsSayWhy) {
  struct Case {
    std::vector<std::string> args;
    std::string error_mentions;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown argument '--bogus'"},
      {{"/dev/ttyUSB0"}, "unknown argument"},
      {{"--port"}, "--port needs a value"},
      {{"--port", "/dev/ttyUSB0"}, "N=PATH"},
      {{"--port", "0=/dev/ttyS0"}, "from 1 up"},
      {{"--port", "x=/dev/ttyS0"}, "whole number"},
      {{"--port", "3="}, "no device path"},
      {{"--port", "3=/dev/a", "--port", "3=/dev/b"}, "port 3 is given twice"},
      {{"--simulate="}, "needs a profile name"},
      {{"--simulate", "--port", "2=/dev/ttyUSB0"}, "exclude each other"},
      {{"--demo-screenshot="}, "needs a file name"},
      {{"--simulatex"}, "unknown argument"},
      {{"--trace"}, "--trace needs a value"},
      {{"--trace="}, "--trace needs a file name"},
      {{"--simulate=replay:"}, "needs a trace file"},
      {{"--trace-max=100M"}, "--trace-max needs --trace=FILE"},
      {{"--trace=t", "--trace-max=1K"}, "at least 4K"},
      {{"--trace=t", "--trace-max=100X"}, "not '100X'"},
      {{"--trace=t", "--trace-max="}, "at least 4K"},
      {{"--trace=t", "--trace-max=-5"}, "at least 4K"},
      {{"--trace=t", "--trace-max=99999999999G"}, "at least 4K"},  // more bytes than 64 bits count
  };
  for (const auto& c : cases) {
    const CommandLineParse parsed = ParseCommandLine(c.args);
    EXPECT_FALSE(parsed.value) << c.args.front();
    EXPECT_NE(parsed.error.find(c.error_mentions), std::string::npos) << parsed.error;
  }
}

TEST(CommandLine, TraceFileAndReplay) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> trace;
    std::optional<std::string> replay;
  };
  const Case cases[] = {
      {{"--trace=session.ktrace"}, "session.ktrace", std::nullopt},
      {{"--trace", "/tmp/a b.ktrace", "--simulate"}, "/tmp/a b.ktrace", std::nullopt},
      {{"--simulate=replay:recorded.ktrace"}, std::nullopt, "recorded.ktrace"},
      {{"--simulate=replay:r.ktrace", "--trace=again.ktrace"}, "again.ktrace", "r.ktrace"},
  };
  for (const auto& c : cases) {
    const CommandLineParse parsed = ParseCommandLine(c.args);
    ASSERT_TRUE(parsed.value) << parsed.error;
    EXPECT_EQ(parsed.value->trace_file, c.trace);
    EXPECT_EQ(parsed.value->replay, c.replay);
    // A replay is a simulation without a named profile.
    if (c.replay) {
      EXPECT_TRUE(parsed.value->simulate);
      EXPECT_EQ(parsed.value->profile, "");
    }
  }
}

TEST(CommandLine, SimulatedAdapterChipInFrontOfTheEcu) {
  struct Case {
    std::string arg;
    std::string chip;
    std::string profile;
    std::optional<std::string> replay;
  };
  const Case cases[] = {
      {"--simulate=elm327:kwp2000", "elm327", "kwp2000", std::nullopt},
      {"--simulate=elm327-clone:kwp2000+refuse-clear", "elm327-clone", "kwp2000+refuse-clear", std::nullopt},
      {"--simulate=stn1110:replay:r.ktrace", "stn1110", "", "r.ktrace"},
      // A chip alone reads as a profile name; the program tells chips from profiles.
      {"--simulate=elm327", "", "elm327", std::nullopt},
  };
  for (const Case& c : cases) {
    const CommandLineParse parsed = ParseCommandLine({c.arg});
    ASSERT_TRUE(parsed.value) << c.arg << ": " << parsed.error;
    EXPECT_EQ(parsed.value->chip, c.chip) << c.arg;
    EXPECT_EQ(parsed.value->profile, c.profile) << c.arg;
    EXPECT_EQ(parsed.value->replay, c.replay) << c.arg;
  }
  EXPECT_NE(ParseCommandLine({"--simulate=:kwp2000"}).error.find("needs a chip name"), std::string::npos);
  EXPECT_EQ(ParseCommandLine({"--adapter=elm327"}).value->adapter, "elm327");
  EXPECT_EQ(ParseCommandLine({"--adapter", "cable"}).value->adapter, "cable");
  EXPECT_EQ(ParseCommandLine({}).value->adapter, std::nullopt);
  EXPECT_EQ(ParseCommandLine({"--adapter=stn"}).error, "--adapter is cable or elm327, not 'stn'");
  const std::string usage = UsageText("kline-tester", {}, {"elm327: ELM327 v1.5"});
  EXPECT_NE(usage.find("--simulate=CHIP[:PROFILE]"), std::string::npos);
  EXPECT_NE(usage.find("--adapter=KIND"), std::string::npos);
  EXPECT_NE(usage.find("                           elm327: ELM327 v1.5\n"), std::string::npos);
}

TEST(CommandLine, TraceMaxTakesASizeWithAUnit) {
  struct Case {
    std::string arg;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {"--trace-max=4096", 4096},           {"--trace-max=4K", 4096},
      {"--trace-max=100M", 100ULL << 20},   {"--trace-max=100MiB", 100ULL << 20},
      {"--trace-max=2g", 2ULL << 30},       {"--trace-max=64kB", 64ULL << 10},
      {"--trace-max=0", 0},
  };
  for (const auto& c : cases) {
    const CommandLineParse parsed = ParseCommandLine({"--trace=t.ktrace", c.arg});
    ASSERT_TRUE(parsed.value) << c.arg << ": " << parsed.error;
    EXPECT_EQ(parsed.value->trace_max, c.bytes) << c.arg;
  }
  EXPECT_EQ(ParseCommandLine({"--trace=t.ktrace"}).value->trace_max, std::nullopt);
}

TEST(CommandLine, DecodeTakesTheFramesAfterIt) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> frames;
    std::optional<std::string> codes;
  };
  const Case cases[] = {
      {{"--decode"}, {}, std::nullopt},
      {{"--decode", "48 6B 10 41 0C 0C 30 4C", "68 6A F1 01 0C D0"},
       {"48 6B 10 41 0C 0C 30 4C", "68 6A F1 01 0C D0"},
       std::nullopt},
      {{"--decode", "--codes=codes.csv", "48", "6B"}, {"48", "6B"}, "codes.csv"},
      {{"--codes", "my codes.csv", "--decode"}, {}, "my codes.csv"},
  };
  for (const auto& c : cases) {
    const CommandLineParse parsed = ParseCommandLine(c.args);
    ASSERT_TRUE(parsed.value) << parsed.error;
    EXPECT_TRUE(parsed.value->decode);
    EXPECT_EQ(parsed.value->decode_frames, c.frames);
    EXPECT_EQ(parsed.value->codes_file, c.codes);
  }
  EXPECT_EQ(ParseCommandLine({"48 6B"}).error, "unknown argument '48 6B'");
  EXPECT_EQ(ParseCommandLine({"--codes=c.csv", "--check-port", "2"}).error,
            "--codes goes with --decode, --read-codes, --clear-codes or the window");
  EXPECT_EQ(ParseCommandLine({"--decode", "--codes="}).error, "--codes needs a file name");
}

// The Codes window's jobs without a window: which job, the port it opens,
// the wake-up before it; clearing only with --yes.
TEST(CommandLine, CodesJobs) {
  struct Case {
    std::vector<std::string> args;
    CodesOption job;
    int port;
    WakeOption::Kind wake;
  };
  const Case cases[] = {
      {{"--read-codes", "--simulate"}, CodesOption::kRead, 2, WakeOption::Kind::kFast},
      {{"--identify", "--port", "5=/dev/ttyUSB0", "--wake=5baud"},
       CodesOption::kIdentify,
       5,
       WakeOption::Kind::kFiveBaud},
      {{"--clear-codes", "--yes", "--simulate=kwp2000", "--wake", "fast,low=25"},
       CodesOption::kClear,
       2,
       WakeOption::Kind::kFast},
      {{"--read-codes", "--codes=c.csv", "--read-codes"}, CodesOption::kRead, 2, WakeOption::Kind::kFast},
  };
  for (const auto& c : cases) {
    const CommandLineParse parsed = ParseCommandLine(c.args);
    ASSERT_TRUE(parsed.value) << parsed.error;
    EXPECT_EQ(parsed.value->codes_job, c.job);
    EXPECT_EQ(parsed.value->codes_port, c.port);
    EXPECT_EQ(parsed.value->wake.value_or(WakeOption()).kind, c.wake);
  }
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"--clear-codes", "--simulate"},
       "--clear-codes erases the ECU's trouble codes, the freeze frames and the readiness monitors' results: add "
       "--yes to clear them"},
      {{"--read-codes", "--identify"}, "give one of --read-codes, --clear-codes and --identify"},
      {{"--read-codes", "--port", "2=/dev/ttyUSB0", "--port", "3=/dev/ttyUSB1"},
       "--read-codes, --clear-codes and --identify open one port: give one --port N=PATH"},
      {{"--read-codes", "--decode"},
       "--read-codes, --clear-codes and --identify go without --decode, --check-port and --demo-screenshot"},
      {{"--yes"}, "--yes goes with --clear-codes"},
      {{"--wake=fast"}, "--wake goes with --read-codes, --clear-codes, --identify or --batch"},
      {{"--identify", "--codes=c.csv"}, "--codes goes with --decode, --read-codes, --clear-codes or the window"},
      {{"--read-codes", "--wake=slow"}, "--wake: expected fast, 5baud or none, not 'slow'"},
  };
  for (const auto& [args, error] : refused) EXPECT_EQ(ParseCommandLine(args).error, error);
}

TEST(WakeOption, TheWindowsStartValuesUnlessGiven) {
  const WakeOption fast = *ParseWakeOption("fast").value;
  EXPECT_EQ(fast.kind, WakeOption::Kind::kFast);
  EXPECT_EQ(fast.low_ms, 23);
  EXPECT_EQ(fast.high_ms, 23);
  EXPECT_EQ(fast.start_request, "81 11 F1 81 04");
  const WakeOption given = *ParseWakeOption("fast,low=25,high=24,start=C1 33 F1 81 66").value;
  EXPECT_EQ(given.low_ms, 25);
  EXPECT_EQ(given.high_ms, 24);
  EXPECT_EQ(given.start_request, "C1 33 F1 81 66");
  const WakeOption five = *ParseWakeOption("5baud,address=10,bit=210").value;
  EXPECT_EQ(five.kind, WakeOption::Kind::kFiveBaud);
  EXPECT_EQ(five.address, "10");
  EXPECT_EQ(five.bit_ms, 210);
  EXPECT_EQ(ParseWakeOption("none").value->kind, WakeOption::Kind::kNone);
  const WakeOption short_form = *ParseWakeOption("5baud:11,bit=190").value;
  EXPECT_EQ(short_form.kind, WakeOption::Kind::kFiveBaud);
  EXPECT_EQ(short_form.address, "11");
  EXPECT_EQ(short_form.bit_ms, 190);

  const std::pair<const char*, const char*> bad[] = {
      {"fast,low=-1", "--wake: low= takes 0 to 10000 ms, not 'low=-1'"},
      {"fast,high=10001", "--wake: high= takes 0 to 10000 ms, not 'high=10001'"},
      {"fast,start=81 1", "--wake: start= takes the start request as hex, not 'start=81 1'"},
      {"fast,start=81 GG", "--wake: start= takes the start request as hex, not 'start=81 GG'"},
      {"5baud,address=133", "--wake: address= takes one hex byte, not 'address=133'"},
      {"5baud,bit=0", "--wake: bit= takes 1 to 10000 ms, not 'bit=0'"},
      {"5baud,low=20", "--wake=5baud has no setting 'low'"},
      {"fast,", "--wake: expected NAME=VALUE, not ''"},
      {"none,bit=3", "--wake=none takes no settings"},
      {"5baud:1G", "--wake: 5baud: takes one hex byte, not '1G'"},
  };
  for (const auto& [text, error] : bad) EXPECT_EQ(ParseWakeOption(text).error, error) << text;
}

TEST(CommandLine, BatchTakesItsOptionsAndTheWindowsDefaults) {
  CommandLineParse p = ParseCommandLine({"--batch=obd.ecu", "--simulate"});
  ASSERT_TRUE(p.value && p.value->batch) << p.error;
  const CommandLine::Batch& plain = *p.value->batch;
  EXPECT_EQ(plain.command_file, "obd.ecu");
  EXPECT_EQ(plain.csv, "-");
  EXPECT_TRUE(plain.checksum);
  EXPECT_FALSE(plain.cycles || plain.duration_s || plain.interval_ms || plain.port_number || p.value->wake);

  p = ParseCommandLine({"--batch", "obd.ecu", "--port", "3=/dev/ttyUSB0", "--wake=fast,low=25", "--interval=100",
                        "--cycles=0", "--csv=out.csv", "--no-checksum"});
  ASSERT_TRUE(p.value && p.value->batch) << p.error;
  const CommandLine::Batch& fast = *p.value->batch;
  EXPECT_EQ(p.value->wake->low_ms, 25);
  EXPECT_EQ(fast.interval_ms, 100);
  EXPECT_EQ(fast.cycles, 0u);
  EXPECT_EQ(fast.csv, "out.csv");
  EXPECT_FALSE(fast.checksum);
  EXPECT_EQ(fast.port_number, 3);  // the one --port maps

  p = ParseCommandLine({"--batch=obd.ecu", "--simulate", "--wake=5baud:33", "--duration=60", "--port-number=7",
                        "--trace=run.ktrace"});
  ASSERT_TRUE(p.value && p.value->batch) << p.error;
  EXPECT_EQ(p.value->wake->kind, WakeOption::Kind::kFiveBaud);
  EXPECT_EQ(p.value->batch->duration_s, 60u);
  EXPECT_EQ(p.value->batch->port_number, 7);
  EXPECT_EQ(p.value->trace_file, "run.ktrace");

  struct Bad {
    std::vector<std::string> args;
    const char* error;
  };
  const Bad bad[] = {
      {{"--csv=-"}, "--csv goes with --batch=COMMANDFILE"},
      {{"--cycles=3"}, "--cycles goes with --batch=COMMANDFILE"},
      {{"--batch="}, "--batch needs a command file"},
      {{"--batch=f", "--cycles=2", "--duration=5"}, "--cycles and --duration exclude each other"},
      {{"--batch=f", "--duration=0"}, "--duration: expected a whole number from 1 up, not '0'"},
      {{"--batch=f", "--interval=-1"}, "--interval: expected a whole number from 0 up, not '-1'"},
      {{"--batch=f", "--port", "2=/a", "--port", "3=/b"}, "give --port-number=N with several --port"},
      {{"--batch=f", "--values-csv=v.csv"}, "--values-csv is the window's"},
      {{"--batch=f", "--read-codes"}, "--batch runs alone"},
      {{"--values-csv="}, "--values-csv needs a file name"},
  };
  for (const Bad& b : bad) {
    const CommandLineParse parsed = ParseCommandLine(b.args);
    EXPECT_FALSE(parsed.value) << ::testing::PrintToString(b.args);
    EXPECT_NE(parsed.error.find(b.error), std::string::npos) << parsed.error;
  }
  EXPECT_EQ(ParseCommandLine({"--simulate", "--values-csv=v.csv"}).value->values_csv, "v.csv");
}

TEST(CommandLine, UsageNamesEveryOptionAndProfile) {
  const std::string usage = UsageText("kline-tester", {"default: stays awake", "iso9141: sleeps"});
  for (const char* part : {"--port N=PATH", "--simulate[=PROFILE]", "--demo-screenshot=PATH", "--help", "--version",
                           "--simulate=replay:FILE", "--trace=FILE", "--trace-max=SIZE", "default 100M",
                           "--decode [HEX...]", "--codes=FILE", "--read-codes", "--clear-codes --yes", "--identify",
                           "--wake=fast[,low=MS][,high=MS][,start=HEX]", "--wake=5baud[,address=HEX][,bit=MS]",
                           "--values-csv=FILE", "--batch=COMMANDFILE", "--port-number=N", "--interval=MS",
                           "--cycles=N", "--duration=S", "--csv=OUT", "--no-checksum",
                           "\n                           default: stays awake\n"
                           "                           iso9141: sleeps\n",
                           "kline-tester"}) {
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  }
}

TEST(ParsePortOverride, AcceptsNumberEqualsPathAndExplainsJunk) {
  struct Case {
    const char* text;
    int number;  // 0: rejected
    const char* path;
  };
  const Case cases[] = {
      {"2=/dev/ttyUSB0", 2, "/dev/ttyUSB0"},
      {"12=/dev/pts/3", 12, "/dev/pts/3"},
      {"1=a=b", 1, "a=b"},
      {"/dev/ttyUSB0", 0, nullptr},
      {"=/dev/ttyUSB0", 0, nullptr},
      {"0=/dev/ttyS0", 0, nullptr},
      {"-1=/dev/ttyS0", 0, nullptr},
      {"+2=/dev/ttyS0", 0, nullptr},
      {"2 =/dev/ttyS0", 0, nullptr},
      {"x=/dev/ttyS0", 0, nullptr},
      {"99999999999=/dev/ttyS0", 0, nullptr},
      {"2=", 0, nullptr},
      {"", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const PortOverrideParse parsed = ParsePortOverride(c.text);
    if (c.number == 0) {
      EXPECT_FALSE(parsed.value.has_value());
      EXPECT_FALSE(parsed.error.empty());
    } else {
      ASSERT_TRUE(parsed.value.has_value()) << parsed.error;
      EXPECT_EQ(parsed.value->number, c.number);
      EXPECT_EQ(parsed.value->path, c.path);
      EXPECT_TRUE(parsed.error.empty());
    }
  }
}

}  // namespace
}  // namespace app
