#include "console/command_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/expect_throw.h"

namespace console {
namespace {

using Rows = std::vector<std::string>;

struct FileCase {
  const char* name;
  std::string bytes;
  Rows rows;
};

TEST(CommandFile, BytesToRows) {
  using namespace std::string_literals;
  const std::string long_row(300, 'A');
  const std::string big_row(70000, 'B');
  const FileCase cases[] = {
      {"two rows, CR LF", "68 6A F1 01 0C\r\n68 6A F1 01 0D\r\n", {"68 6A F1 01 0C", "68 6A F1 01 0D"}},
      {"CR LF CR LF between", "A\r\n\r\nB", {"A", "", "B"}},
      {"LF CR is two line ends", "A\n\rB", {"A", "", "B"}},
      {"CR alone", "A\rB", {"A", "B"}},
      {"CR CR is two line ends", "A\r\rB", {"A", "", "B"}},
      {"LF alone", "A\nB\n", {"A", "B"}},
      {"mixed ends", "A\r\nB\nC\rD", {"A", "B", "C", "D"}},
      {"final CR LF adds no row", "A\r\n", {"A"}},
      {"final CR adds no row", "A\r", {"A"}},
      {"no line end", "A", {"A"}},
      {"a lone line end is one empty row", "\n", {""}},
      {"leading empty line", "\r\nA", {"", "A"}},
      {"NUL ends the text", "A\0B\r\nC"s, {"A"}},
      {"NUL right after a line end", "A\r\n\0B"s, {"A"}},
      {"NUL first", "\0A\r\nB"s, {}},
      {"empty file", "", {}},
      {"no trimming, case kept", "  68 6a f1 \t\r\n", {"  68 6a f1 \t"}},
      {"UTF-8 byte-order mark kept", "\xEF\xBB\xBF" "68 6A\r\n", {"\xEF\xBB\xBF" "68 6A"}},
      {"high bytes kept as they are", "\xFF\x80\r\n", {"\xFF\x80"}},
      {"300-character row", long_row + "\r\nB", {long_row, "B"}},
      {"NUL beyond the first 64 KiB read", big_row + "\0\r\nB"s, {big_row}},
  };
  kline_test::TempDir dir("cmdfile");
  ASSERT_FALSE(dir.path().empty());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitCommandText(c.bytes), c.rows);
    EXPECT_EQ(LoadCommandFile(dir.Write("case" + std::to_string(n++) + ".ecu", c.bytes)), c.rows);
  }
}

TEST(CommandFile, FileThatCannotBeReadNamesItInFull) {
  kline_test::TempDir dir("cmdfile");
  ASSERT_FALSE(dir.path().empty());
  const std::string missing = dir.path() + "/missing.ecu";
  EXPECT_TRUE(kline_test::ThrowsWithMessage<CommandFileError>(
      [&] { (void)LoadCommandFile(missing); }, "Cannot open file " + missing,
      [](const CommandFileError& e) { EXPECT_EQ(e.os_error(), ENOENT); }));
}

TEST(CommandFile, OnlyRegularFilesAreRead) {
  kline_test::TempDir dir("cmdfile");
  ASSERT_FALSE(dir.path().empty());
  // A FIFO without a writer would block a plain open or read forever.
  const std::string fifo = dir.path() + "/fifo.ecu";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {dir.path(), fifo}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(kline_test::ThrowsWithMessage<CommandFileError>(
        [&] { (void)LoadCommandFile(path); }, "Cannot open file " + path,
        [](const CommandFileError& e) { EXPECT_NE(e.os_error(), 0); }));
  }
}

// A file above the cap is refused by its size, before a byte is read, with
// a second line that says why; one at the cap is read. (Sparse files: they
// read as NULs, so the one at the cap loads as no rows at once.)
TEST(CommandFile, FileAboveTheCapIsRefusedAsTooLarge) {
  kline_test::TempDir dir("cmdfile");
  ASSERT_FALSE(dir.path().empty());
  const std::string at_cap = dir.Write("at_cap.ecu", "");
  const std::string above = dir.Write("above.ecu", "");
  ASSERT_EQ(::truncate(at_cap.c_str(), static_cast<off_t>(kMaxCommandFileBytes)), 0);
  ASSERT_EQ(::truncate(above.c_str(), static_cast<off_t>(kMaxCommandFileBytes + 1)), 0);

  EXPECT_EQ(LoadCommandFile(at_cap), Rows{});
  try {
    (void)ReadCommandText(above);
    FAIL() << "no error";
  } catch (const CommandFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + above +
                                         "\nThe file is too large for a command file: 134217729 bytes, "
                                         "at most 134217728 are read");
    EXPECT_EQ(e.os_error(), EFBIG);
  }
}

// Rows cost the lists memory whatever their length: a file of line ends
// alone is refused above the row cap, and read at it.
TEST(CommandFile, FileWithMoreRowsThanTheCapIsRefusedAsTooLarge) {
  kline_test::TempDir dir("cmdfile");
  ASSERT_FALSE(dir.path().empty());
  const std::string at_cap = dir.Write("at_cap.ecu", std::string(kMaxCommandRows, '\n'));
  const std::string above = dir.Write("above.ecu", std::string(kMaxCommandRows, '\n') + "X");
  EXPECT_EQ(ReadCommandText(at_cap).row_starts.size(), kMaxCommandRows);
  try {
    (void)ReadCommandText(above);
    FAIL() << "no error";
  } catch (const CommandFileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open file " + above + "\nThe file is too large for a command file: more than 8388608 rows");
    EXPECT_EQ(e.os_error(), EFBIG);
  }
}

// The rows stay in the loaded text; each is found from its start.
TEST(CommandFile, RowsAreFoundInTheTextByTheirStarts) {
  const CommandText loaded{"A\r\n\r\nBC\n\rD", CommandRowStarts("A\r\n\r\nBC\n\rD")};
  EXPECT_EQ(loaded.row_starts, (std::vector<std::uint32_t>{0, 3, 5, 8, 9}));
  Rows rows;
  for (const std::uint32_t start : loaded.row_starts) rows.emplace_back(CommandRowAt(loaded.text, start));
  EXPECT_EQ(rows, (Rows{"A", "", "BC", "", "D"}));
}

// Root reads every file, so as root (CI) the load runs in a child that has
// given up root for the unprivileged "nobody" first.
TEST(CommandFile, FileWithoutReadPermissionIsAnError) {
  kline_test::TempDir dir("cmdfile");
  ASSERT_FALSE(dir.path().empty());
  const std::string file = dir.Write("locked.ecu", "68 6A\r\n");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // the folder open to all, the file to none
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        constexpr ::uid_t kNobody = 65534;
        if (::geteuid() == 0 && (::setresgid(kNobody, kNobody, kNobody) != 0 ||
                                 ::setresuid(kNobody, kNobody, kNobody) != 0)) {
          std::_Exit(3);
        }
        try {
          (void)LoadCommandFile(file);
        } catch (const CommandFileError&) {
          std::_Exit(0);
        }
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CommandFile, DefaultFileBesideTheProgramWithOneSeparator) {
  struct Case {
    const char* folder;
    const char* path;
  };
  const Case cases[] = {
      {"/opt/kline", "/opt/kline/OBD2.ecu"},
      {"/opt/kline/", "/opt/kline/OBD2.ecu"},
      {"/", "/OBD2.ecu"},
      {"", "OBD2.ecu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(DefaultCommandFilePath(c.folder), c.path);
  }
}

// An installed program has no OBD2.ecu beside it: the first "Load" offers
// the package's copy instead, and the one beside the program still wins.
TEST(CommandFile, PresetFallsBackToTheInstalledFileOnlyWhenNoneIsBesideTheProgram) {
  kline_test::TempDir dir("preset");
  ASSERT_FALSE(dir.path().empty());
  const std::string bin = dir.path() + "/bin";
  const std::string installed = dir.path() + "/OBD2-installed.ecu";
  ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
  EXPECT_EQ(PresetCommandFilePath(bin, installed), bin + "/OBD2.ecu") << "neither exists";
  (void)dir.Write("OBD2-installed.ecu", "01 00\n");
  EXPECT_EQ(PresetCommandFilePath(bin, installed), installed);
  (void)dir.Write("bin/OBD2.ecu", "01 0C\n");
  EXPECT_EQ(PresetCommandFilePath(bin, installed), bin + "/OBD2.ecu");
}

}  // namespace
}  // namespace console
