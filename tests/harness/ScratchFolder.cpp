#include "tests/harness/ScratchFolder.h"

#include "support/zephrane/ProcessHelpers.h"
#include "support/zephrane/WindowsHeaders.h"

#include <gtest/gtest.h>

#include <cstring>

namespace test {

ScratchFolder::ScratchFolder(const std::wstring& label) {
  wchar_t temp[MAX_PATH + 1] = {};
  EXPECT_NE(::GetTempPathW(MAX_PATH + 1, temp), 0u);
  std::wstring testName = L"outside_a_test";
  if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    testName.assign(info->name(), info->name() + std::strlen(info->name()));
  }
  path_ = std::wstring(temp) + label + L"_" + std::to_wstring(::GetCurrentProcessId()) + L"_" + testName;
  // Parameterised tests are named "Case/N".
  for (wchar_t& c : path_) {
    if (c == L'/') c = L'_';
  }
  removeDirectoryTree(path_.c_str());
  EXPECT_TRUE(::CreateDirectoryW(path_.c_str(), nullptr)) << "cannot make the scratch folder";
}

ScratchFolder::~ScratchFolder() { removeDirectoryTree(path_.c_str()); }

}  // namespace test
