/*
 * Exercises PathAPI against real files in its own scratch folder, using standard streams to write
 * and read raw bytes so each result can be compared byte for byte. Reading maps each byte to one
 * wide character and turns CR LF into LF while keeping the text as long as the file. A failed read
 * leaves the output text as it was. Writing stops at the first NUL and ends lines with CR LF. The
 * remaining tests check that the folder and Win32 file wrappers act on the real file system with
 * the arguments they were given.
 */
#include "framework/PathAPI.h"
#include "support/zephrane/UniqueHandles.h"
#include "tests/harness/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

using Vorlund::PathAPI;

class PathAPITest : public ::testing::Test {
 protected:
  // Each test gets its own ScratchFolder; the findFirstFile check over *.txt relies on the folder
  // holding only that test's files.
  void SetUp() override { folder_.emplace(L"pathapi"); }

  std::wstring Path(const std::wstring& name) const { return folder_->PathOf(name); }

  std::wstring WriteBytes(const std::wstring& name, const std::string& bytes) const {
    const std::wstring path = Path(name);
    // Binary mode keeps the bytes exactly as given, so no line end is translated before
    // readTextFile sees them.
    std::ofstream file(path.c_str(), std::ios::binary);
    file << bytes;
    return path;
  }

  static std::string ReadBytes(const std::wstring& path) {
    // Binary mode with streambuf iterators returns every byte, CR included, so the line ends
    // writeTextFile produced can be checked.
    std::ifstream file(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  PathAPI api_;
  std::optional<test::ScratchFolder> folder_;
};

TEST_F(PathAPITest, ReadTextFileFailsOnAMissingFileOrAFolderAndLeavesTheTextAlone) {
  std::wstring text = L"untouched";
  EXPECT_FALSE(api_.readTextFile(Path(L"missing.txt"), text));
  // The scratch folder itself must fail just as a missing file does.
  EXPECT_FALSE(api_.readTextFile(folder_->Path(), text));
  EXPECT_EQ(text, L"untouched");
}

TEST_F(PathAPITest, ReadTextFileReadsAnEmptyFile) {
  std::wstring text = L"old";
  ASSERT_TRUE(api_.readTextFile(WriteBytes(L"empty.txt", ""), text));
  EXPECT_EQ(text, L"");
}

TEST_F(PathAPITest, ReadTextFileMapsEachByteToOneCharacter) {
  std::wstring text;
  // The three leading bytes and 0xE9 are not decoded as UTF-8: each byte becomes the character of
  // the same value, for example 0xE9 becomes U+00E9.
  ASSERT_TRUE(api_.readTextFile(WriteBytes(L"bytes.txt", "\xEF\xBB\xBF<a b=\"\xE9\"/>\n"), text));
  EXPECT_EQ(text, std::wstring(L"\u00EF\u00BB\u00BF<a b=\"\u00E9\"/>\n"));
}

TEST_F(PathAPITest, ReadTextFileTurnsCrLfIntoLfAndKeepsTheFileSizeAsLength) {
  std::wstring text;
  ASSERT_TRUE(api_.readTextFile(WriteBytes(L"crlf.txt", "one\r\ntwo\r\n"), text));
  // Ten bytes in, ten characters out: the two dropped CRs leave two NULs at the end, so a reader
  // must stop at the first NUL rather than trust size().
  EXPECT_EQ(text, std::wstring(L"one\ntwo\n\0\0", 10));
}

TEST_F(PathAPITest, ReadTextFileSharesTheFileWithAWriter) {
  const std::wstring path = WriteBytes(L"shared.txt", "text");
  // The writer holds read and write access and shares both; readTextFile has to open the file with
  // sharing that tolerates such a handle, or this read fails.
  Zephrane::UniqueFileHandle writer(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(writer.valid());
  std::wstring text;
  ASSERT_TRUE(api_.readTextFile(path, text));
  EXPECT_EQ(text, L"text");
}

// A file that opens but cannot be read whole (here: a pipe, which has no size and cannot seek) is a failure, not a
// text of some length.
TEST_F(PathAPITest, ReadTextFileFailsWhenTheFileCannotBeRead) {
  // The process id keeps the pipe name apart from other test processes running at the same time.
  const std::wstring pipeName = L"\\\\.\\pipe\\corvane_pathapi_" + std::to_wstring(::GetCurrentProcessId());
  // Two listening ends: one shows that the pipe opens as a stream, the other serves the read.
  Zephrane::UniqueFileHandle pipes[2];
  for (Zephrane::UniqueFileHandle& pipe : pipes) {
    // An outbound byte pipe allowing two instances; each pass of the loop creates one listening
    // end.
    pipe.reset(::CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 2, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(pipe.valid());
  }
  // The temporary stream connects to one instance and is closed at the end of this statement,
  // leaving the second instance for readTextFile.
  ASSERT_TRUE(std::wifstream(pipeName.c_str()).is_open());
  std::wstring text = L"untouched";
  EXPECT_FALSE(api_.readTextFile(pipeName, text));
  EXPECT_EQ(text, L"untouched");
}

TEST_F(PathAPITest, WriteTextFileWritesUpToTheFirstNulAndALineEnd) {
  const std::wstring path = Path(L"out.txt");
  // Twelve characters: 'a', LF, 'b', U+00E9, NUL and "ignored". Only the four before the NUL are
  // written, each LF as CR LF and U+00E9 as the single byte 0xE9, and a final CR LF is added.
  ASSERT_TRUE(api_.writeTextFile(path, std::wstring(L"a\nb\u00E9\0ignored", 12)));
  EXPECT_EQ(ReadBytes(path), "a\r\nb\xE9\r\n");

  // An existing file is truncated.
  ASSERT_TRUE(api_.writeTextFile(path, L"x"));
  EXPECT_EQ(ReadBytes(path), "x\r\n");

  std::wstring text;
  ASSERT_TRUE(api_.readTextFile(path, text));
  // The three bytes read back as "x\n" plus one NUL of padding; c_str() cuts the comparison at
  // that NUL.
  EXPECT_EQ(text.c_str(), std::wstring(L"x\n"));
}

TEST_F(PathAPITest, WriteTextFileReportsAFailedWrite) {
  // None of the folders in this path exist, so the file cannot be created.
  EXPECT_FALSE(api_.writeTextFile(Path(L"no\\such\\folder\\out.txt"), L"x"));
  EXPECT_FALSE(api_.writeTextFile(folder_->Path(), L"x"));
  // A character that has no single byte cannot be written.
  EXPECT_FALSE(api_.writeTextFile(Path(L"wide.txt"), L"a\u0100b"));
}

TEST_F(PathAPITest, FolderOperationsReachTheProcessHelpers) {
  const std::wstring nested = Path(L"a\\b");
  // Both levels are created at once, and a second call on the existing folder still succeeds.
  EXPECT_TRUE(api_.createDirectory(nested));
  EXPECT_TRUE(api_.createDirectory(nested));
  EXPECT_TRUE(api_.directoryExists(nested));
  EXPECT_FALSE(api_.fileExists(nested));
  WriteBytes(L"a\\b\\one.log", "1");
  WriteBytes(L"a\\b\\two.txt", "2");
  EXPECT_TRUE(api_.fileExists(Path(L"a\\b\\one.log")));
  // The pattern matches only the .log file; two.txt must survive.
  EXPECT_TRUE(api_.deleteFiles(nested + L"\\*.log", false));
  EXPECT_FALSE(api_.fileExists(Path(L"a\\b\\one.log")));
  EXPECT_TRUE(api_.fileExists(Path(L"a\\b\\two.txt")));
  // Removes a together with its subfolder, although b still holds two.txt.
  EXPECT_TRUE(api_.removeDirectory(Path(L"a")));
  EXPECT_FALSE(api_.directoryExists(Path(L"a")));
}

TEST_F(PathAPITest, FileFunctionsPassTheirArgumentsThrough) {
  const std::wstring first = Path(L"first.txt");
  const std::wstring second = Path(L"second.txt");
  HANDLE file = api_.createFile(first.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(api_.closeHandle(file));
  // CREATE_NEW on the now existing file fails, and getLastError reports why right after.
  EXPECT_EQ(api_.createFile(first.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(api_.getLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));

  EXPECT_TRUE(api_.moveFile(first.c_str(), second.c_str()));
  EXPECT_FALSE(api_.fileExists(first));
  // Yields just the final component of the path.
  EXPECT_STREQ(api_.findFileName(second.c_str()), L"second.txt");

  WIN32_FIND_DATAW entry = {};
  HANDLE search = api_.findFirstFile(Path(L"*.txt").c_str(), &entry);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(entry.cFileName, L"second.txt");
  // second.txt is the only match, so the search has no next entry.
  EXPECT_FALSE(api_.findNextFile(search, &entry));
  EXPECT_TRUE(api_.findClose(search));

  EXPECT_TRUE(api_.deleteFile(second.c_str()));
  // The second delete fails because the file is already gone.
  EXPECT_FALSE(api_.deleteFile(second.c_str()));
}

}  // namespace
