#include "support/etwlogging/CLogging.h"

#include "tests/harness/Latch.h"
#include "tests/harness/ProcessRunner.h"
#include "tests/harness/Watchdog.h"
#include "tests/support/FileLoggerFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using test::FileLoggerTest;
using test::RootedLogging;

constexpr std::uint32_t kMaxSize = 262144;
constexpr wchar_t kMutexSuffix[] = L"_EFB6B40F99DF9615D5157D028F7859BA";
constexpr wchar_t kChildRootVariable[] = L"CORVANE_TEST_FILE_LOGGER_ROOT";

// A name for an event shared by the two processes of one test; kernel object names take no backslash.
std::wstring EventName(const std::wstring& root, const wchar_t* suffix) {
  std::wstring name = root + L"_" + suffix;
  for (wchar_t& c : name) {
    if (c == L'\\' || c == L':') c = L'_';
  }
  return name;
}

// A message of about 1000 characters that names its writer and sequence number.
std::wstring Message(const std::wstring& writer, int sequence) {
  const wchar_t filler = static_cast<wchar_t>(L'a' + sequence % 26);
  return writer + L"-" + std::to_wstring(sequence) + L"|" + std::wstring(1000, filler);
}

// A whole line of Message: head, module piece, writer tag, then 1000 equal letters.
const std::wregex kWrittenLine(
    LR"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d (AM|PM)\$ -- \(Error\)\$ \[ *[^\]]*\]\$ ([\w]+-\d+)\|([a-z])\3{999})");

class FileLoggerConcurrencyTest : public FileLoggerTest {
 protected:
  // Counts every intact line of every log file by the writer tag it carries; a damaged line counts as "damaged".
  std::map<std::wstring, int> CountLines() {
    std::map<std::wstring, int> seen;
    for (unsigned index = 0; index < 100; ++index) {
      const std::wstring file = LogFile(index);
      if (!Exists(file)) continue;
      EXPECT_LE(FileSize(file), kMaxSize + 4096) << index;
      for (const std::wstring& line : ReadLines(file)) {
        std::wsmatch match;
        if (std::regex_match(line, match, kWrittenLine)) {
          ++seen[match[2].str()];
        } else {
          ++seen[L"damaged"];
        }
      }
    }
    return seen;
  }

  static void ExpectEachOnce(const std::map<std::wstring, int>& seen, const std::wstring& writer, int count) {
    for (int i = 0; i < count; ++i) {
      const auto found = seen.find(writer + L"-" + std::to_wstring(i));
      EXPECT_TRUE(found != seen.end() && found->second == 1) << std::string(writer.begin(), writer.end()) << i;
    }
  }
};

TEST_F(FileLoggerConcurrencyTest, ThreadsLoggingAtOnceLoseNoLineThroughRotation) {
  test::Watchdog watchdog(std::chrono::seconds(300));
  WriteSetting(RootIni(), L"MaxEntries", 100);
  RootedLogging logger(Root());
  ASSERT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);

  constexpr int kThreads = 8;
  constexpr int kLines = 150;
  test::Latch start(kThreads);
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::wstring writer = L"thread" + std::to_wstring(t);
      start.ArriveAndWait();
      for (int i = 0; i < kLines; ++i) {
        if (logger.Log(L"Src", L"f", 1, 4, Message(writer, i).c_str()) != 0) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
  const std::map<std::wstring, int> seen = CountLines();
  EXPECT_EQ(seen.count(L"damaged"), 0u);
  for (int t = 0; t < kThreads; ++t) ExpectEachOnce(seen, L"thread" + std::to_wstring(t), kLines);
  // About 2 KB a line: the lines fill several files.
  EXPECT_TRUE(Exists(LogFile(4)));
  std::int32_t index = -1;
  EXPECT_TRUE(ReadSetting(ModuleIni(), L"LastLogIdx", index));
  EXPECT_TRUE(Exists(LogFile(static_cast<unsigned>(index))));
  EXPECT_FALSE(Exists(LogFile(static_cast<unsigned>(index) + 1)));
}

TEST_F(FileLoggerConcurrencyTest, LinesAreWrittenAfterTheMutexWaitRunsOut) {
  test::Watchdog watchdog(std::chrono::seconds(120));
  RootedLogging logger(Root());
  ASSERT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  ASSERT_EQ(logger.Log(L"Src", L"f", 1, 4, Message(L"before", 0).c_str()), 0u);

  // Another holder of the same named mutex keeps it until every logging thread has finished.
  const std::wstring name = exe_ + kMutexSuffix;
  Zephrane::UniqueHandle held(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Zephrane::UniqueHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD openError = 0;
  std::thread holder([&] {
    Zephrane::UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, name.c_str()));
    openError = ::GetLastError();
    if (mutex.valid() && ::WaitForSingleObject(mutex.get(), INFINITE) == WAIT_OBJECT_0) {
      ::SetEvent(held.get());
      ::WaitForSingleObject(release.get(), INFINITE);
      ::ReleaseMutex(mutex.get());
    } else {
      ::SetEvent(held.get());
    }
  });
  ASSERT_EQ(::WaitForSingleObject(held.get(), 60000), WAIT_OBJECT_0);
  EXPECT_EQ(openError, static_cast<DWORD>(ERROR_ALREADY_EXISTS));  // the logger made it under this name

  // Each thread waits out the mutex and then writes with its own handle; with timed-out waits lines may
  // overwrite each other, even in part (a thread may find the end of the file in the middle of another thread's
  // line), but no call may fail or use another call's handle.
  constexpr int kThreads = 4;
  test::Latch start(kThreads);
  std::vector<std::uint32_t> codes(kThreads, 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.ArriveAndWait();
      codes[t] = logger.Log(L"Src", L"f", 1, 4, Message(L"waited", t).c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  ::SetEvent(release.get());
  holder.join();

  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(codes[t], 0u) << t;
  std::vector<std::wstring> lines = ReadLines(LogFile(0));
  ASSERT_GE(lines.size(), 2u);
  std::wsmatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, kWrittenLine));
  EXPECT_EQ(match[2].str(), L"before-0");
  // Every late line starts behind the first one and is as long: together they take at least the room of one.
  const std::uint64_t lineBytes = (lines[0].size() + 2) * sizeof(wchar_t);
  EXPECT_GE(FileSize(LogFile(0)), 2 + 2 * lineBytes);

  // The mutex is free again: a line now goes through it as usual, whole, at the end.
  EXPECT_EQ(logger.Log(L"Src", L"f", 1, 4, Message(L"after", 0).c_str()), 0u);
  lines = ReadLines(LogFile(0));
  ASSERT_TRUE(std::regex_match(lines.back(), match, kWrittenLine));
  EXPECT_EQ(match[2].str(), L"after-0");
}

// Run by the test below in a second process of this program.
TEST(FileLoggerChild, DISABLED_WritesLinesIntoTheSharedRoot) {
  wchar_t root[MAX_PATH] = {};
  ASSERT_NE(::GetEnvironmentVariableW(kChildRootVariable, root, MAX_PATH), 0u);
  RootedLogging logger(root);
  ASSERT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  Zephrane::UniqueHandle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName(root, L"ready").c_str()));
  Zephrane::UniqueHandle go(::OpenEventW(SYNCHRONIZE, FALSE, EventName(root, L"go").c_str()));
  ASSERT_TRUE(ready.valid() && go.valid());
  ::SetEvent(ready.get());
  ASSERT_EQ(::WaitForSingleObject(go.get(), 60000), WAIT_OBJECT_0);
  for (int i = 0; i < 250; ++i) ASSERT_EQ(logger.Log(L"Src", L"f", 1, 4, Message(L"child", i).c_str()), 0u);
}

TEST_F(FileLoggerConcurrencyTest, TwoProcessesShareTheFilesThroughTheNamedMutex) {
  test::Watchdog watchdog(std::chrono::seconds(300));
  WriteSetting(RootIni(), L"MaxEntries", 100);
  ASSERT_TRUE(::SetEnvironmentVariableW(kChildRootVariable, Root().c_str()));
  Zephrane::UniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, EventName(Root(), L"ready").c_str()));
  Zephrane::UniqueHandle go(::CreateEventW(nullptr, TRUE, FALSE, EventName(Root(), L"go").c_str()));
  ASSERT_TRUE(ready.valid() && go.valid());

  RootedLogging logger(Root());
  ASSERT_EQ(logger.Initialize(L"Corvane", nullptr, nullptr, nullptr), 0u);
  test::ProcessResult child;
  std::thread runner([&] {
    child = test::RunDeliverable(
        exe_ + L".exe",
        L"--gtest_brief=1 --gtest_also_run_disabled_tests "
        L"--gtest_filter=FileLoggerChild.DISABLED_WritesLinesIntoTheSharedRoot",
        240000);
  });
  const bool childReady = ::WaitForSingleObject(ready.get(), 120000) == WAIT_OBJECT_0;
  ::SetEvent(go.get());
  int failures = 0;
  if (childReady) {
    for (int i = 0; i < 250; ++i) {
      if (logger.Log(L"Src", L"f", 1, 4, Message(L"parent", i).c_str()) != 0) ++failures;
    }
  }
  runner.join();
  ::SetEnvironmentVariableW(kChildRootVariable, nullptr);

  ASSERT_TRUE(childReady);
  ASSERT_TRUE(child.started);
  EXPECT_TRUE(test::EndedInTime(child));
  EXPECT_EQ(child.exitCode, 0u);
  EXPECT_EQ(failures, 0);
  const std::map<std::wstring, int> seen = CountLines();
  EXPECT_EQ(seen.count(L"damaged"), 0u);
  ExpectEachOnce(seen, L"parent", 250);
  ExpectEachOnce(seen, L"child", 250);
}

}  // namespace
