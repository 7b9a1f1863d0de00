/*
 * Tests the daily rolling log file against a FakeClock: the fixture sets the clock, opens a
 * RollingFile in a not-yet-existing directory and reads back each day's file by name. The cases
 * cover naming the first file by the clock's date, appending to a file left by an earlier run,
 * rollover decided by the time of each write, days without writes leaving no file, a new-day file
 * that cannot be opened, setup failures naming the failed step, and concurrent writers crossing
 * midnight. Only the files' names and contents are checked.
 */
#include "log/rolling_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <fstream>
#include <thread>
#include <vector>

#include "log_test_support.hpp"

namespace portwright::log {
namespace {

using namespace test_support;
using namespace std::chrono;

// The last day of a month, so the next day's file name also changes month: 2025-01-31 rolls to
// 2025-02-01.
constexpr sys_days january_31 = 2025y / January / 31;
constexpr auto january_31_file = "portwright.log.2025-01-31";
constexpr auto february_1_file = "portwright.log.2025-02-01";

class RollingFileTest : public ::testing::Test {
 protected:
  // The clock is set before opening because open names the first file from the clock's reading. On
  // failure it records a non-fatal failure with the error text and returns null, so the caller's
  // ASSERT_TRUE ends the test.
  std::unique_ptr<RollingFile> open_at(TimePoint start) {
    clock_.set(start);
    auto file = RollingFile::open(directory_, clock_.seam());
    if (!file) ADD_FAILURE() << file.error().text;
    return file ? std::move(*file) : nullptr;
  }

  std::string content_of(const char* name) const { return read_file(directory_ / name); }

  TempDir temp_;
  // Two levels below the temporary directory and not created by the fixture, so open must create
  // every missing parent.
  std::filesystem::path directory_ = temp_.path() / "nested" / "logs";
  // Only a starting value; each test resets it through open_at or clock_.set before writing.
  FakeClock clock_{january_31};
};

TEST_F(RollingFileTest, FirstFileIsNamedWithTodaysUtcDateInACreatedDirectory) {
  auto file = open_at(january_31 + 8h);
  ASSERT_TRUE(file);
  file->write("first\n");
  // Exactly one file exists, so open created the directory and no file for any other day.
  EXPECT_EQ(file_names(directory_), std::set<std::string>{january_31_file});
  EXPECT_EQ(content_of(january_31_file), "first\n");
}

TEST_F(RollingFileTest, AppendsAfterTheContentOfAnExistingFile) {
  std::filesystem::create_directories(directory_);
  // The temporary stream is flushed and closed at the end of this statement, so the earlier
  // content is on disk before open runs.
  std::ofstream(directory_ / january_31_file) << "from an earlier run\n";
  auto file = open_at(january_31 + 8h);
  ASSERT_TRUE(file);
  file->write("new\n");
  EXPECT_EQ(content_of(january_31_file), "from an earlier run\nnew\n");
}

TEST_F(RollingFileTest, MidnightStartsTheNextDaysFileAndTheOldOneKeepsItsLines) {
  // One second before midnight, so the first write still belongs to the 31st.
  auto file = open_at(january_31 + 23h + 59min + 59s);
  ASSERT_TRUE(file);
  file->write("23:59:59\n");
  // Stamped before midnight by its formatter, but written at midnight: the write time decides.
  clock_.set(january_31 + 24h);
  file->write("23:59:59.999999\n");
  // One second into February 1, the same file as the write at midnight.
  clock_.set(january_31 + 24h + 1s);
  file->write("00:00:01\n");

  // The old file keeps only the line written before the clock reached midnight.
  EXPECT_EQ(content_of(january_31_file), "23:59:59\n");
  EXPECT_EQ(content_of(february_1_file), "23:59:59.999999\n00:00:01\n");
}

TEST_F(RollingFileTest, ADayWithoutEventsLeavesNoFile) {
  auto file = open_at(january_31 + 10h);
  ASSERT_TRUE(file);
  file->write("31st\n");
  // The clock skips February 1 entirely, so the rollover goes straight to the file named for the
  // day of the write.
  clock_.set(january_31 + days{2} + 10h);
  file->write("2nd, morning\n");
  clock_.set(january_31 + days{2} + 23h);
  file->write("2nd, evening\n");

  // No 2025-02-01 file appears, because nothing was written on that day.
  EXPECT_EQ(file_names(directory_), (std::set<std::string>{january_31_file, "portwright.log.2025-02-02"}));
  EXPECT_EQ(read_file(directory_ / "portwright.log.2025-02-02"), "2nd, morning\n2nd, evening\n");
}

TEST_F(RollingFileTest, ANewDayFileThatCannotBeOpenedLeavesLinesInTheOldOneUntilTheNextRollover) {
  auto file = open_at(january_31 + 10h);
  ASSERT_TRUE(file);
  // A directory with the next day's file name makes opening that file fail while leaving the
  // 31st's file usable.
  std::filesystem::create_directory(directory_ / february_1_file);  // a directory where the file should go

  clock_.set(january_31 + 25h);
  ::testing::internal::CaptureStderr();
  // The first write after midnight tries to roll over, fails, prints one line to stderr and keeps
  // the text in the old file.
  file->write("1st, 01:00\n");
  clock_.set(january_31 + 26h);
  // A second write on the same failed day makes no new attempt, so stderr still holds one line.
  file->write("1st, 02:00\n");
  const std::string errors = ::testing::internal::GetCapturedStderr();
  // A new day is a new rollover: the 2025-02-02 name is free, so this attempt succeeds.
  clock_.set(january_31 + days{2} + 1h);
  file->write("2nd\n");

  EXPECT_TRUE(errors.starts_with("Couldn't create writer for logs: ")) << errors;
  // One newline means one error line for both February 1 writes together.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << "one attempt per rollover: " << errors;
  EXPECT_EQ(content_of(january_31_file), "1st, 01:00\n1st, 02:00\n");
  EXPECT_EQ(read_file(directory_ / "portwright.log.2025-02-02"), "2nd\n");
}

// One way to make open fail: the name labels the test, and expected_start is the prefix the error
// text must begin with.
struct SetupFailureCase {
  const char* name;
  std::string expected_start;
  // Puts something in the way of the log directory below `root`, returning that directory.
  std::filesystem::path (*obstruct)(const std::filesystem::path& root);
};

// Lets googletest print the case by its name rather than as raw bytes.
void PrintTo(const SetupFailureCase& c, std::ostream* out) { *out << c.name; }

class RollingFileSetupFailure : public ::testing::TestWithParam<SetupFailureCase> {};

TEST_P(RollingFileSetupFailure, NamesTheFailedStepAndTheSystemError) {
  const TempDir temp;
  // obstruct builds the obstacle under the temporary root and returns the directory handed to
  // open.
  const auto directory = GetParam().obstruct(temp.path());
  const auto file = RollingFile::open(directory, FakeClock(january_31).seam());
  ASSERT_FALSE(file);
  const std::string& text = file.error().text;
  EXPECT_TRUE(text.starts_with(GetParam().expected_start)) << text;
  // Besides the step, the text must carry the system's error in the form "(os error N)".
  EXPECT_NE(text.find("(os error "), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Obstructions, RollingFileSetupFailure,
    ::testing::Values(
        // Blocked by file types rather than permissions, which do not stop root.
        SetupFailureCase{"directory_below_a_regular_file",
                         "initializing rolling file appender failed: failed to create log directory: ",
                         [](const std::filesystem::path& root) {
                           // An empty regular file standing where a directory must go, so creating
                           // the log directory below it fails.
                           std::ofstream(root / "file-not-dir");
                           return root / "file-not-dir" / "logs";
                         }},
        SetupFailureCase{"directory_in_place_of_the_file",
                         "initializing rolling file appender failed: failed to create initial log file: ",
                         [](const std::filesystem::path& root) {
                           // The first day's file name is taken by a directory: creating the log
                           // directory succeeds, but opening the initial file fails.
                           std::filesystem::create_directories(root / "logs" / january_31_file);
                           return root / "logs";
                         }}),
    [](const auto& info) { return std::string(info.param.name); });

// Eight threads write 500 lines each through one RollingFile while the clock jumps past midnight
// partway through.
TEST(RollingFileConcurrency, WritersCrossingMidnightTogetherLeaveWholeLinesInOneFilePerDay) {
  constexpr int thread_count = 8;
  constexpr int lines_per_thread = 500;
  const TempDir temp;
  // Half of all clock readings fall before midnight, so the rollover lands amid the writes.
  auto readings = std::make_shared<std::atomic<int>>(0);
  const Clock clock = [readings]() -> TimePoint {
    // Readings 0 to 1999 (8 × 500 / 2 = 2000) give 23:59 on the 31st, and every later one 00:01 on
    // February 1, whichever thread reads.
    return january_31 + (readings->fetch_add(1) < thread_count * lines_per_thread / 2 ? 23h + 59min : 24h + 1min);
  };
  auto opened = RollingFile::open(temp.path(), clock);
  ASSERT_TRUE(opened) << opened.error().text;
  RollingFile& file = **opened;

  const auto line_of = [](int thread, int index) {
    // Each line names its thread and index, so every line is unique, and carries 200 copies of a
    // per-thread letter, so a line mixed from two writes cannot equal any expected line.
    return fmt::format("thread {} line {} {}\n", thread, index, std::string(200, static_cast<char>('a' + thread)));
  };
  std::vector<std::thread> writers;
  for (int thread = 0; thread < thread_count; ++thread) {
    // The file is captured by reference and thread by value, so each writer keeps its own number.
    writers.emplace_back([&, thread] {
      for (int index = 0; index < lines_per_thread; ++index) file.write(line_of(thread, index));
    });
  }
  for (auto& writer : writers) writer.join();

  // Exactly two files: one rollover, no file created twice under another name.
  ASSERT_EQ(file_names(temp.path()), (std::set<std::string>{january_31_file, february_1_file}));
  std::multiset<std::string> written;
  for (const char* name : {january_31_file, february_1_file}) {
    const std::string content = read_file(temp.path() / name);
    // Both files must hold lines, so the rollover happened amid the writes.
    EXPECT_FALSE(content.empty()) << name;
    // Splits on '\n', keeping each terminator; end is declared in the loop so start moves past it.
    for (std::size_t start = 0, end; start < content.size(); start = end + 1) {
      end = content.find('\n', start);
      // A final line without '\n' would mean a write was cut short.
      ASSERT_NE(end, std::string::npos) << "unterminated last line in " << name;
      written.insert(content.substr(start, end + 1 - start));
    }
  }
  std::multiset<std::string> expected;
  for (int thread = 0; thread < thread_count; ++thread) {
    for (int index = 0; index < lines_per_thread; ++index) expected.insert(line_of(thread, index));
  }
  // Multiset equality ignores order and file, but catches any line lost, written twice or mixed
  // with another.
  EXPECT_TRUE(written == expected) << "lines were lost, repeated or mixed";
}

}  // namespace
}  // namespace portwright::log
