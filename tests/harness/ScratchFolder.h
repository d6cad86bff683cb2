#pragma once

#include <string>

namespace test {

// An empty folder of the running test's own under the temporary folder, named after the label, the process and the
// test, removed with everything in it when the object goes (also when an assertion ended the test early, and also
// what a test made beyond the MAX_PATH limit). Fails the test when the folder cannot be made.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::wstring& label);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Full path, without a trailing backslash.
  const std::wstring& Path() const { return path_; }
  std::wstring PathOf(const std::wstring& relative) const { return path_ + L"\\" + relative; }
  // Writes a file of the folder holding exactly these bytes, replacing one that is there; fails the test when it
  // cannot.
  void WriteFile(const std::wstring& relative, const std::string& bytes) const;

 private:
  std::wstring path_;
};

}  // namespace test
