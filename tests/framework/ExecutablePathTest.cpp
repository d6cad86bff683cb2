/*
 * Tests how ExecutablePath::Read splits its module path into drive, directory, file name and
 * extension. It is fed FakeGetModuleFileName, whose written text and returned length come from
 * globals that each case sets. Each PathCase pairs those two inputs with the four parts expected,
 * and PrintTo names a case by its shows text. A failed call, a return equal to the buffer size, or
 * a part too long for its field all lead to four empty parts.
 */
#include "framework/ExecutablePath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using Vorlund::ExecutablePath;

// What the stand-in for GetModuleFileNameW writes and returns.
std::wstring g_written;
DWORD g_returned = 0;

DWORD WINAPI FakeGetModuleFileName(HMODULE module, LPWSTR buffer, DWORD size) {
  // Read must ask about its own executable (null module) and pass a MAX_PATH buffer; these two
  // checks enforce both.
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(size, static_cast<DWORD>(MAX_PATH));
  // At most size characters are copied and no NUL is added. Whatever follows the copied text is
  // what Read left in its buffer.
  std::copy_n(g_written.begin(), std::min<std::size_t>(g_written.size(), size), buffer);
  return g_returned;
}

struct PathCase {
  const char* shows;
  std::wstring written;
  DWORD returned;
  std::wstring drive;
  std::wstring directory;
  std::wstring fileName;
  std::wstring extension;
};

// Lets gtest print a case by its description rather than by its bytes.
void PrintTo(const PathCase& pathCase, std::ostream* os) { *os << pathCase.shows; }

class ExecutablePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(ExecutablePathTest, SplitsOnlyAWholePath) {
  g_written = GetParam().written;
  g_returned = GetParam().returned;
  const ExecutablePath parts = ExecutablePath::Read(&FakeGetModuleFileName);
  EXPECT_EQ(parts.drive, GetParam().drive);
  EXPECT_EQ(parts.directory, GetParam().directory);
  EXPECT_EQ(parts.fileName, GetParam().fileName);
  EXPECT_EQ(parts.extension, GetParam().extension);
}

// 3 + 240 + 1 = 244 characters.
const std::wstring kLongFolder = L"C:\\" + std::wstring(240, L'f') + L"\\";  // 244 characters

// 244 + 11 + 4 = 259 fits below MAX_PATH. A return of 260 equals the buffer size and counts as a
// cut path, even in the .ex case where the text is only 258 characters long.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExecutablePathTest,
    ::testing::Values(
        PathCase{"a program path", L"C:\\p\\Corvane.exe", 16, L"C:", L"\\p\\", L"Corvane", L".exe"},
        PathCase{"dots before the last one stay in the name", L"C:\\a.b\\x.y.exe", 14, L"C:", L"\\a.b\\", L"x.y",
                 L".exe"},
        PathCase{"no extension", L"C:\\a.b\\tool", 11, L"C:", L"\\a.b\\", L"tool", L""},
        PathCase{"a UNC path has no drive", L"\\\\server\\share\\x.exe", 20, L"", L"\\\\server\\share\\", L"x",
                 L".exe"},
        PathCase{"the call failed", L"", 0, L"", L"", L"", L""},
        PathCase{"259 characters fit", kLongFolder + std::wstring(11, L'n') + L".exe", 259, L"C:",
                 kLongFolder.substr(2), L"nnnnnnnnnnn", L".exe"},
        PathCase{"a path that filled the buffer was cut", kLongFolder + std::wstring(16, L'n') + L".exe", 260, L"",
                 L"", L"", L""},
        PathCase{"a cut path that still ends in a NUL", kLongFolder + std::wstring(11, L'n') + L".ex", 260, L"",
                 L"", L"", L""},
        // 256 characters of folder, with both backslashes: one more than its part holds.
        PathCase{"a folder too long for its part", L"C:\\" + std::wstring(254, L'f') + L"\\x", 259, L"", L"", L"",
                 L""}));

}  // namespace
