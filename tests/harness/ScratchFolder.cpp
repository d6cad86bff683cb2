/*
 * Gives each test a folder under the temp path named by a label, the process id and the test name,
 * clears any leftover of that name first, and removes the whole tree again when the object goes.
 */
#include "tests/harness/ScratchFolder.h"

#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"

#include <gtest/gtest.h>

#include <cstring>

namespace test {
namespace {

// Removes a folder with everything in it. Takes the "\\?\" form of the path, so that files a test made beyond the
// MAX_PATH limit go too; a link to a folder is removed, never entered.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found = {};
  Zephrane::UniqueFindHandle search(::FindFirstFileW((folder + L"\\*").c_str(), &found));
  if (search) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      // A folder that is a reparse point is removed itself without its contents being walked.
      if (isFolder && (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        RemoveTree(path);
      } else if (isFolder) {
        ::RemoveDirectoryW(path.c_str());
      } else {
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
      }
    } while (::FindNextFileW(search.get(), &found));
  }
  // The search handle is closed first, so that no handle to the folder stays open when it is
  // removed.
  search.reset();
  ::RemoveDirectoryW(folder.c_str());
}

}  // namespace

ScratchFolder::ScratchFolder(const std::wstring& label) {
  wchar_t temp[MAX_PATH + 1] = {};
  EXPECT_NE(::GetTempPathW(MAX_PATH + 1, temp), 0u);
  std::wstring testName = L"outside_a_test";
  if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    // The test name is widened byte by byte, which keeps ASCII names as they are.
    testName.assign(info->name(), info->name() + std::strlen(info->name()));
  }
  // GetTempPathW ends with a backslash, so label "Install", process 4321 and test "Loads/2" give
  // ...\Install_4321_Loads_2 once the slash is replaced below.
  path_ = std::wstring(temp) + label + L"_" + std::to_wstring(::GetCurrentProcessId()) + L"_" + testName;
  // Parameterised tests are named "Case/N".
  for (wchar_t& c : path_) {
    if (c == L'/') c = L'_';
  }
  RemoveTree(L"\\\\?\\" + path_);
  EXPECT_TRUE(::CreateDirectoryW(path_.c_str(), nullptr)) << "cannot make the scratch folder";
}

ScratchFolder::~ScratchFolder() { RemoveTree(L"\\\\?\\" + path_); }

void ScratchFolder::WriteFile(const std::wstring& relative, const std::string& bytes) const {
  // CREATE_ALWAYS replaces an existing file, and no sharing is allowed while writing.
  Zephrane::UniqueFileHandle file(::CreateFileW(PathOf(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
  // ASSERT_TRUE here leaves WriteFile only, not the calling test.
  ASSERT_TRUE(file.valid()) << "cannot make " << ::GetLastError();
  DWORD written = 0;
  EXPECT_TRUE(::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size());
}

}  // namespace test
