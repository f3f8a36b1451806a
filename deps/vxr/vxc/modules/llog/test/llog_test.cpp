/*
 * Checks the log message macros, the console and duplicate file sink, `STLog` and the string
 * formatting helpers by what they really write. Lines are read back from captured standard output
 * and standard error or from files in the test folder, and cases that end the process run as death
 * tests in a child. The log threshold and the duplicate file belong to the whole process, so a
 * test that changes them affects those after it unless they are set back.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "llog/llog.h"
#include "llog/stlog.h"
#include "llog/string_printf.h"

namespace {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// content check in the caller.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The tests' files lie in one folder of the test program's own, removed
// when the program ends. A death test's child (the program run again from
// its start) writes into its parent's folder, which it finds named in the
// environment the parent handed down.
constexpr char kFolderVariable[] = "LLOG_TEST_FOLDER";

// The lambda runs on the first call and later calls return the same name. An empty name means that
// no folder could be made, which `TempPath` and `TearDown` both test for.
const std::string& TestFolder() {
  static const std::string folder = [] {
    if (const char* inherited = std::getenv(kFolderVariable)) return std::string(inherited);
    std::string made = testing::TempDir() + "llog_test_XXXXXX";
    // `mkdtemp` replaces the X characters in place, so from here on `made` holds the real folder
    // name.
    if (mkdtemp(made.data()) == nullptr) return std::string();
    setenv(kFolderVariable, made.c_str(), 1);
    return made;
  }();
  return folder;
}

class TestFolderEnvironment : public testing::Environment {
 public:
  void TearDown() override {
    // In a death test's child the flag is not empty. The child must leave the folder alone, since
    // the parent still reads and writes there.
    if (!GTEST_FLAG_GET(internal_run_death_test).empty() || TestFolder().empty()) return;
    std::error_code ignored;
    // This overload reports a failed removal through its argument instead of throwing out of the
    // teardown.
    std::filesystem::remove_all(TestFolder(), ignored);
  }
};

// Runs during static initialization, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object, which is why nothing deletes it here.
const auto* const kTestFolderEnvironment = testing::AddGlobalTestEnvironment(new TestFolderEnvironment);

// Without a folder of its own the test falls back on the shared temporary directory, where the
// process id keeps names of concurrent runs apart: process 123 gets `llog_123_dup.log`.
std::string TempPath(const std::string& name) {
  if (TestFolder().empty()) return testing::TempDir() + "llog_" + std::to_string(getpid()) + "_" + name;
  return TestFolder() + "/" + name;
}

// Keeps the process-wide threshold at VERBOSE for every test.
class LLogTest : public testing::Test {
 protected:
  void TearDown() override { crv::Configuration::GetInstance().Configure(0, "VERBOSE"); }
};

const std::regex kHead(
    R"(^\[\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]  \d+ \d+ ([VIWE?]) ([^ ]*):  )");

// The cases pin the padding of the line number to four digits (7 gives 0007, 12345 stays whole)
// and the cut of the path at its last slash, where `ends/with/` leaves no name at all.
TEST_F(LLogTest, HeadLayoutAndPaddedLine) {
  struct Case {
    std::string file;
    int line;
    int level;
    std::string position;
    std::string letter;
  };
  const std::vector<Case> cases = {
      {"/a/b/c/camera.cpp", 7, 0, "camera.cpp:0007", "V"},
      {"dir/x.mm", 12345, 1, "x.mm:12345", "I"},
      {"plain.cc", 42, 2, "plain.cc:0042", "W"},
      {"ends/with/", 1, 3, ":0001", "E"},
      // Levels the table has no letter for are marked, never read past it.
      {"odd.cpp", 2, 4, "odd.cpp:0002", "?"},
      {"odd.cpp", 3, -1, "odd.cpp:0003", "?"},
  };
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    crv::LLogMessage msg(c.file, "Func", c.line, c.level);
    const std::string head = msg.str();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(head, m, kHead)) << head;
    EXPECT_EQ(m[1].str(), c.letter);
    EXPECT_EQ(m[2].str(), c.position);
    // A match as long as the string proves that a message with nothing inserted holds the head
    // alone.
    EXPECT_EQ(m.length(0), static_cast<long>(head.size())) << "nothing after the head";
  }
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
}

// The time stamp is the local time of the call with three-digit
// milliseconds; waits for a call made within the first 100 ms of a second.
TEST_F(LLogTest, TimeStampIsLocalTimeWithPaddedMilliseconds) {
  // A zone away from UTC, so that local time shows.
  const char* old_tz = getenv("TZ");
  // Copied because the pointer from `getenv` may no longer hold the old value once `setenv` has
  // changed the variable.
  const std::string saved_tz = old_tz != nullptr ? old_tz : "";
  // POSIX counts offsets west of UTC as positive, so this zone lies 5:30 to the east: 12:00 UTC
  // shows as 17:30.
  setenv("TZ", "XYZ-5:30", 1);
  // `localtime_r` need not look at TZ by itself, so the change is made known here and again after
  // the old value is restored.
  tzset();
  bool seen = false;
  // Bounds the wait to about ten seconds; if no call fits by then, `seen` stays false and the last
  // check fails.
  const time_t give_up = time(nullptr) + 10;
  while (!seen && time(nullptr) < give_up) {
    struct timeval before, after;
    gettimeofday(&before, nullptr);
    const std::string stamp = crv::GetTimeStr();
    gettimeofday(&after, nullptr);
    // The stamp is judged only when the clock read the same millisecond before and after the call,
    // as the expected text is otherwise unknown. Below 100000 microseconds the milliseconds need a
    // leading zero, which is the padding under test.
    if (before.tv_sec != after.tv_sec || before.tv_usec / 1000 != after.tv_usec / 1000 ||
        before.tv_usec >= 100000)
      continue;
    struct tm local;
    localtime_r(&before.tv_sec, &local);
    char calendar[32];
    strftime(calendar, sizeof(calendar), "%m-%d %H:%M:%S", &local);
    char millis[8];
    // With 42000 microseconds this gives `.042]`, with 7000 `.007]`.
    snprintf(millis, sizeof(millis), ".0%02d]", static_cast<int>(before.tv_usec / 1000));
    EXPECT_EQ(stamp, std::string("[") + calendar + millis);
    seen = true;
  }
  // A variable that was not set is removed again, since an empty TZ is not the same as none.
  if (old_tz != nullptr)
    setenv("TZ", saved_tz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_TRUE(seen);
}

TEST_F(LLogTest, ProcessAndThreadIdsInHead) {
  testing::internal::CaptureStderr();
  {
    // The inner block ends the message's life while standard error is still captured, so what it
    // prints stays out of the test's output.
    crv::LLogMessage msg("f.cpp", "F", 1, 3);
    std::ostringstream expect;
    expect << "  " << getpid() << " " << crv::GetTid() << " E f.cpp:0001:  ";
    EXPECT_NE(msg.str().find(expect.str()), std::string::npos) << msg.str();
  }
  testing::internal::GetCapturedStderr();
}

// The base name is what follows the last slash: the whole text if there is no slash, nothing if
// the slash comes last.
TEST_F(LLogTest, ParseFileName) {
  testing::internal::CaptureStdout();
  {
    crv::LLogMessage msg("x", "f", 1, 0);
    EXPECT_EQ(msg.ParseFileName("/usr/src/llog.cpp"), "llog.cpp");
    EXPECT_EQ(msg.ParseFileName("llog.cpp"), "llog.cpp");
    EXPECT_EQ(msg.ParseFileName("dir/"), "");
    EXPECT_EQ(msg.ParseFileName(""), "");
  }
  testing::internal::GetCapturedStdout();
}

TEST_F(LLogTest, InsertionsAndNullPointer) {
  testing::internal::CaptureStdout();
  {
    // The null pointer prints as `null` and `s` follows directly as `str`, which together give the
    // `nullstr` expected below.
    const char* null_text = nullptr;
    std::string s("str");
    // A string is written whole, NUL bytes included.
    LLOGI << "a" << 1 << ' ' << 2.5 << null_text << s << std::string("x\0y", 3);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_search(out, kHead));
  // The length is given because the literal holds a NUL that would otherwise end it; 19 bytes run
  // from the colon to the `y`.
  EXPECT_NE(out.find(std::string(":  a1 2.5nullstrx\0y\n", 19)), std::string::npos) << out;
  EXPECT_NE(out.find("llog_test.cpp:"), std::string::npos) << "base name from the macro";
}

TEST_F(LLogTest, ConsoleRoutingByLevelAndDuplicateFile) {
  const std::string path = TempPath("dup.log");
  std::remove(path.c_str());
  // `DupLogToFile` returns true when it fails, hence the ASSERT_FALSE.
  ASSERT_FALSE(crv::LLog::Instance().DupLogToFile(path, false));

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  LLOGV << "verbose-line";
  LLOGI << "info-line";
  LLOGW << "warn-line";
  LLOGE << "error-line";
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_NE(out.find("verbose-line"), std::string::npos);
  EXPECT_NE(out.find("info-line"), std::string::npos);
  EXPECT_EQ(out.find("warn-line"), std::string::npos);
  EXPECT_NE(err.find("warn-line"), std::string::npos);
  EXPECT_NE(err.find("error-line"), std::string::npos);
  EXPECT_EQ(err.find("info-line"), std::string::npos);

  // Every line is in the duplicate file too, each whole and in order.
  const std::string file = ReadAll(path);
  std::istringstream lines(file);
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) got.push_back(l);
  // Must stop the test on a mismatch, because the loop below indexes four entries.
  ASSERT_EQ(got.size(), 4u) << file;
  const char* texts[] = {"verbose-line", "info-line", "warn-line", "error-line"};
  const char* letters[] = {"V", "I", "W", "E"};
  for (int i = 0; i < 4; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(got[i], m, kHead)) << got[i];
    EXPECT_EQ(m[1].str(), letters[i]);
    // Comparing all that follows the head shows that nothing was added to or lost from the text.
    EXPECT_EQ(got[i].substr(static_cast<size_t>(m.length(0))), texts[i]);
  }

  // The one-argument form closes the open file and appends to the new one.
  const std::string second = TempPath("dup2.log");
  std::remove(second.c_str());
  ASSERT_FALSE(crv::LLog::Instance().DupLogToFile(second));
  testing::internal::CaptureStdout();
  LLOGI << "after-switch";
  testing::internal::GetCapturedStdout();
  // A line logged after the switch must be missing from the first file as well as present in the
  // second.
  EXPECT_EQ(ReadAll(path).find("after-switch"), std::string::npos);
  EXPECT_NE(ReadAll(second).find("after-switch"), std::string::npos);
}

TEST_F(LLogTest, DuplicateFileOpenFailureIsReported) {
  testing::internal::CaptureStderr();
  const bool failed = crv::LLog::Instance().DupLogToFile("/nonexistent-dir/x/y.log", true);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(failed);
  EXPECT_EQ(err, " open log file err........\n");
  // Lines keep going to the console.
  testing::internal::CaptureStdout();
  LLOGI << "still-console";
  EXPECT_NE(testing::internal::GetCapturedStdout().find("still-console"), std::string::npos);
}

TEST_F(LLogTest, ThresholdNamesAreExactAndDropLines) {
  auto& config = crv::Configuration::GetInstance();
  struct Case {
    std::string name;
    int threshold;
  };
  // The order of the cases matters. A name that does not match exactly leaves the threshold as it
  // was, so `warning` still shows the 2 set by `WARNING`, and `INFO ` with its blank the 3 set by
  // `ERROR`.
  const std::vector<Case> cases = {{"WARNING", 2}, {"warning", 2}, {"ERROR", 3},
                                   {"INFO ", 3},   {"INFO", 1},    {"VERBOSE", 0}};
  for (const auto& c : cases) {
    EXPECT_TRUE(config.Configure(0, c.name));
    EXPECT_EQ(config.threshold(), c.threshold) << c.name;
  }
  // The first argument decides the result: 7 is refused, while 0 returned true above even with
  // names that matched nothing.
  EXPECT_FALSE(config.Configure(7, "x"));

  config.Configure(0, "WARNING");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  LLOGV << "dropped-v";
  LLOGI << "dropped-i";
  LLOGW << "kept-w";
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err.find("dropped"), std::string::npos);
  EXPECT_NE(err.find("kept-w"), std::string::npos);
}

TEST_F(LLogTest, LinesFromManyThreadsStayWhole) {
  const std::string path = TempPath("threads.log");
  std::remove(path.c_str());
  ASSERT_FALSE(crv::LLog::Instance().DupLogToFile(path, false));
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value, since the loop goes on changing its own variable while the threads
    // run.
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) LLOGI << "thread" << t << "-line" << i << "-end";
    });
  }
  // Joined before the capture ends and the file is read, so that the 800 lines (4 threads of 200
  // each) have been logged by then.
  for (auto& th : threads) th.join();
  testing::internal::GetCapturedStdout();
  std::istringstream lines(ReadAll(path));
  int count = 0;
  // Anchored at the line's end, and paired with the head anchored at its start, so a line mixed
  // with another thread's text fails one of the two.
  const std::regex whole(R"(:  thread\d-line\d+-end$)");
  for (std::string l; std::getline(lines, l); ++count) {
    ASSERT_TRUE(std::regex_search(l, kHead)) << l;
    ASSERT_TRUE(std::regex_search(l, whole)) << l;
  }
  EXPECT_EQ(count, 800);
}

TEST(LLogDeathTest, FailedCheckLogsThenAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int value = 3;
  // The line is written before the abort: head, check text, then the statement's own text.
  EXPECT_DEATH(
      { LCHECK(value == 4) << "extra " << value; },
      "E llog_test\\.cpp:0[0-9][0-9][0-9]:  \\[Check failed \\(value == 4\\) "
      "llog_test\\.cpp:[0-9]+\\]extra 3");
}

// A process that logged without ever opening a duplicate file ends
// normally: the sink has no file to close at exit.
TEST(LLogDeathTest, ProcessWithoutDuplicateFileExitsCleanly) {
  // The child executes this one test from a fresh start, so no earlier test has opened a duplicate
  // file in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LLOGI << "only-console";
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// The head carries the padded line, the check text the plain one; both
// name the file by its base name.
TEST(LLogDeathTest, FailedCheckLineNumbersAndBaseName) {
  // The message is built directly instead of through the macro, which fixes path and line: 7 must
  // show as 0007 in the head and as 7 in the check text.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      { crv::LLogMessage("x == y", "/src/dir/check.cpp", "Func", 7) << "tail"; },
      "E check\\.cpp:0007:  \\[Check failed \\(x == y\\) check\\.cpp:7\\]tail\n");
}

// Text streamed into a check that holds is not evaluated, so code using `LCHECK` must not rely on
// side effects in it.
TEST(LLogDeathTest, PassingCheckBuildsNothing) {
  int evaluated = 0;
  auto side = [&] {
    ++evaluated;
    return "x";
  };
  LCHECK(1 + 1 == 2) << side();
  EXPECT_EQ(evaluated, 0);
}

TEST(StringPrintfTest, StackAndHeapPasses) {
  // The sizes sit around the 1024-byte stack buffer of `StringAppendV`: 1023 is the last that fits
  // with its NUL, and 1024 the first that takes the heap pass.
  for (size_t n : {size_t{0}, size_t{1}, size_t{1023}, size_t{1024}, size_t{5000}}) {
    const std::string payload(n, 'x');
    EXPECT_EQ(crv::StringPrintf("%s", payload.c_str()), payload) << n;
  }
  std::string dst = "keep:";
  crv::StringAppendF(&dst, "%d-%s", 5, "a");
  EXPECT_EQ(dst, "keep:5-a");
  // Unlike the append above, this form drops the old text, and the returned reference is `dst`
  // itself.
  EXPECT_EQ(crv::SStringPrintf(&dst, "%03d", 7), "007");
  EXPECT_EQ(dst, "007");
}

TEST(StringPrintfTest, VectorUpTo32Args) {
  std::vector<std::string> args;
  std::string format;
  std::string expect;
  // Fills the 32 places exactly, and distinct numbers show a swapped or skipped argument: the
  // result reads `0,1,2,` and so on up to `31,`.
  for (int i = 0; i < 32; ++i) {
    args.push_back(std::to_string(i));
    format += "%s,";
    expect += std::to_string(i) + ",";
  }
  EXPECT_EQ(crv::StringPrintfVector(format.c_str(), args), expect);
  EXPECT_EQ(crv::StringPrintfVector("%s|%s|%s", {"a"}), "a||");
}

TEST(StringPrintfDeathTest, VectorOver32Aborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One more than the limit. The format has a single `%s`, so it is the number of arguments that
  // aborts, not the number of places.
  std::vector<std::string> args(33, "a");
  EXPECT_DEATH(crv::StringPrintfVector("%s", args),
               "StringPrintfVector currently only supports up to 32 arguments");
}

TEST(STLogTest, WritesLinesToItsFileAndRefusesSecondSetup) {
  const std::string path = TempPath("stlog.log");
  std::remove(path.c_str());
  crv::STLog log;
  testing::internal::CaptureStderr();
  // A failed setup leaves the logger on descriptor 1 and still open to another attempt, which the
  // next `setup` call relies on.
  log.setup("/nonexistent-dir/stlog.log");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("STLog::setup(file=/nonexistent-dir/stlog.log) failed: "), std::string::npos);
  EXPECT_EQ(log.fd(), 1);

  log.setup(path.c_str());
  log.i("tag", "value=%d", 5);
  // Covers two cases at once: a null tag is replaced by `crv`, and 2000 characters exceed the
  // 1024-byte buffers.
  log.e(nullptr, "%s", std::string(2000, 'z').c_str());
  testing::internal::CaptureStderr();
  log.setup(path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "log instance have inited\n");

  const std::string content = ReadAll(path);
  std::istringstream lines(content);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_TRUE(std::regex_search(first, std::regex(R"(^\[[^\]]+\]  \d+ \d+ I tag:  value=5$)")))
      << first;
  EXPECT_TRUE(std::regex_search(second, std::regex(R"(^\[[^\]]+\]  \d+ \d+ E crv:  z+$)")));
  // A long line is cut at 1023 bytes, its line feed included.
  EXPECT_EQ(content.size(), first.size() + 1 + 1023);
}

// A new log file is made readable and writable for all (less the umask);
// a second logger on the same file adds its lines after the first one's.
TEST(STLogTest, SetupCreatesSharedFileAndAppends) {
  const std::string path = TempPath("stlog_append.log");
  std::remove(path.c_str());
  // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the file's mode would be 0644.
  const mode_t mask = umask(0);
  umask(mask);
  crv::STLog first;
  first.setup(path.c_str());
  first.i("one", "first");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
  crv::STLog second;
  second.setup(path.c_str());
  second.i("two", "second");
  // `STLog` has no destructor that closes its descriptor, so the test does it.
  close(first.fd());
  close(second.fd());
  std::istringstream lines(ReadAll(path));
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) got.push_back(l);
  // Two lines prove that the second `setup` did not truncate the file.
  ASSERT_EQ(got.size(), 2u) << ReadAll(path);
  EXPECT_NE(got[0].find(" I one:  first"), std::string::npos) << got[0];
  EXPECT_NE(got[1].find(" I two:  second"), std::string::npos) << got[1];
}

// A write that fails is reported with the count handed over, which is the
// whole line.
TEST(STLogTest, FailedWriteIsReported) {
  const std::string path = TempPath("stlog_len.log");
  std::remove(path.c_str());
  crv::STLog ok;
  ok.setup(path.c_str());
  ok.i("tag", "same text");
  close(ok.fd());
  // Tag, text, process and thread are the same for both loggers, so the size of this file is also
  // the length of the line that fails below.
  const size_t length = ReadAll(path).size();
  crv::STLog full;
  // This Linux device can be opened, but writes to it fail with ENOSPC, so `write` returns -1.
  full.setup("/dev/full");
  // Had the device not opened, the logger would still be on standard output and the write would
  // not fail.
  ASSERT_NE(full.fd(), 1);
  testing::internal::CaptureStderr();
  full.i("tag", "same text");
  const std::string err = testing::internal::GetCapturedStderr();
  close(full.fd());
  EXPECT_EQ(err, "log write not complete, -1/" + std::to_string(length) + "(" + strerror(ENOSPC) + ")\n");
}

// A write that stops part of the way (here at the file size limit) is
// reported with the count written.
TEST(STLogDeathTest, ShortWriteIsReported) {
  // The file is filled to 1048570 bytes and limited to 1048576, which leaves room for 6 bytes of
  // the line. SIGXFSZ is ignored because its default action ends the process when a write starts
  // at the limit. Both settings stay in the child and do not touch the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = TempPath("stlog_short.log");
  EXPECT_EXIT(
      {
        std::ofstream(path, std::ios::trunc) << std::string(1048570, 'x');
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = 1048576;
        setrlimit(RLIMIT_FSIZE, &limit);
        crv::STLog log;
        log.setup(path.c_str());
        log.i("tag", "longer than ten bytes");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "log write not complete, 6/[0-9]+\\(");
}

// With standard input closed the log file gets descriptor 0, which is a
// valid descriptor like any other.
TEST(STLogTest, SetupAcceptsDescriptorZero) {
  const std::string path = TempPath("stlog_fd0.log");
  std::remove(path.c_str());
  // Keeps standard input under another number. `open` takes the lowest free descriptor, so closing
  // 0 makes the log file get it.
  const int saved = dup(0);
  close(0);
  crv::STLog log;
  log.setup(path.c_str());
  const int fd = log.fd();
  log.i("zero", "on=%d", 0);
  if (fd == 0) close(0);
  // `dup` returns -1 if standard input was closed from the start, and then there is nothing to put
  // back.
  if (saved >= 0) {
    dup2(saved, 0);
    close(saved);
  }
  EXPECT_EQ(fd, 0);
  EXPECT_TRUE(std::regex_search(ReadAll(path), std::regex(R"(^\[[^\]]+\]  \d+ \d+ I zero:  on=0\n$)")))
      << ReadAll(path);
}

// On standard output, warning and error lines are moved to standard error;
// the other letters stay where they are.
TEST(STLogTest, WarningsAndErrorsOnStandardOutputGoToStandardError) {
  struct Case {
    void (crv::STLog::*write)(const char*, const char*, ...);
    const char* letter;
    bool to_stderr;
  };
  const Case cases[] = {
      {&crv::STLog::v, "V", false}, {&crv::STLog::d, "D", false}, {&crv::STLog::i, "I", false},
      {&crv::STLog::w, "W", true},  {&crv::STLog::e, "E", true},
  };
  // Never set up, so it stays on descriptor 1, the one case in which `output` reroutes lines.
  crv::STLog log;
  ASSERT_EQ(log.fd(), 1);
  for (const Case& c : cases) {
    // The capture redirects the descriptors themselves, so it also catches the direct `write`
    // calls of `STLog`. It is renewed for each case to keep their lines apart.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    (log.*c.write)("tag", "n=%d", 3);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string tail = std::string(" ") + c.letter + " tag:  n=3\n";
    // The line must appear on one stream and be absent from the other, so a line written to both
    // fails too.
    const std::string& hit = c.to_stderr ? err : out;
    const std::string& quiet = c.to_stderr ? out : err;
    EXPECT_NE(hit.find(tail), std::string::npos) << c.letter << ": " << hit;
    EXPECT_EQ(quiet.find(tail), std::string::npos) << c.letter << ": " << quiet;
  }
}

}  // namespace
