/*
 * Tests ImageInformation. The tests cover turning a file-version text into dotted form, and
 * describing the module that holds the running code. They also cover the empty results for a
 * missing file or a null module, and how a module path exactly MAX_PATH characters long is kept.
 */
#include "support/etwlogging/ImageInformation.h"

#include "support/zephrane/UniqueHandles.h"
#include "tests/harness/ScratchFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ETWLogging::internal::ImageInformation;

struct VersionCase {
  const wchar_t* text;
  const wchar_t* reported;
};

class FileVersionTextTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(FileVersionTextTest, FourCommaSeparatedNumbersGetDots) {
  // Only exactly four comma-separated numbers are rewritten, and spaces and tabs around them are
  // dropped. Any other text, such as three parts or an already dotted version, comes back
  // unchanged.
  EXPECT_EQ(ImageInformation::NormaliseFileVersion(GetParam().text), GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(Texts, FileVersionTextTest,
                         ::testing::Values(VersionCase{L"1,2,3,4", L"1.2.3.4"},
                                           VersionCase{L"1, 0, 0, 17", L"1.0.0.17"},
                                           VersionCase{L" 10,\t20, 30, 40", L"10.20.30.40"},
                                           VersionCase{L"5.6.7.8", L"5.6.7.8"},
                                           VersionCase{L"1,2,3", L"1,2,3"},
                                           VersionCase{L"release 2", L"release 2"},
                                           VersionCase{L"", L""}));

// The test program carries a version resource whose text is "1, 2, 3, 4".
TEST(ImageInformation, DescribesTheImageThatHoldsTheCode) {
  // ForThisImage hands out one shared object; the last check compares addresses across two calls.
  const ImageInformation& image = ImageInformation::ForThisImage();
  EXPECT_EQ(image.FileName(), L"etwlogging_tests.exe");
  EXPECT_EQ(image.Version(), L"1.2.3.4");
  const std::wstring& path = image.FullPath();
  ASSERT_GT(path.size(), image.FileName().size());
  EXPECT_EQ(path.substr(path.size() - image.FileName().size() - 1), L"\\etwlogging_tests.exe");
  EXPECT_EQ(&ImageInformation::ForThisImage(), &image);
}

TEST(ImageInformation, AFileWithoutAVersionHasAnEmptyOne) {
  // Reading the version of a file that does not exist yields an empty string rather than an error.
  EXPECT_EQ(ImageInformation::ReadFileVersion(L"C:\\corvane-no-such-file.dll"), L"");
  EXPECT_EQ(ImageInformation(nullptr).FileName(), L"");
}

// A module whose path fills the whole MAX_PATH buffer keeps what fits and stays terminated.
TEST(ImageInformation, APathOfMaxPathCharactersIsKeptWithinTheBuffer) {
  test::ScratchFolder scratch(L"image");
  const std::wstring fileName = L"image.exe";
  // The folder name is sized so that scratch path, backslash, folder, backslash and file name
  // total MAX_PATH. For a 100-character scratch path and the 9-character "image.exe", that is 260
  // − 100 − 2 − 9 = 149 'x' characters.
  const std::wstring folder =
      scratch.PathOf(std::wstring(MAX_PATH - scratch.Path().size() - 2 - fileName.size(), L'x'));
  const std::wstring path = folder + L"\\" + fileName;
  ASSERT_EQ(path.size(), static_cast<std::size_t>(MAX_PATH));
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  // Copies the test program itself, so the loaded image is a real executable; TRUE makes the copy
  // fail if the target exists.
  ASSERT_TRUE(::CopyFileW(ImageInformation::ForThisImage().FullPath().c_str(), path.c_str(), TRUE));

  // DONT_RESOLVE_DLL_REFERENCES maps the executable without calling its entry point or loading its
  // imports.
  Zephrane::UniqueModule module(::LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES));
  ASSERT_TRUE(module) << ::GetLastError();
  const ImageInformation image(module.get());
  // The module is freed before the checks, so they read only what the constructor put into image.
  module.reset();

  // The kept path is the full MAX_PATH characters or one fewer, leaving room for the terminator.
  EXPECT_GE(image.FullPath().size(), static_cast<std::size_t>(MAX_PATH - 1));
  EXPECT_LE(image.FullPath().size(), static_cast<std::size_t>(MAX_PATH));
  // Whatever length was kept must be a leading part of the real path.
  EXPECT_EQ(path.compare(0, image.FullPath().size(), image.FullPath()), 0);
}

}  // namespace
