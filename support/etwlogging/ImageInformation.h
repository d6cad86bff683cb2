#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <string>

namespace ETWLogging {
namespace internal {

// Path, file name and file version of one loaded module. Failures leave the texts empty.
class ImageInformation {
 public:
  explicit ImageInformation(HMODULE module);

  // The module (program or library) that holds this code; made once per module on first use.
  static const ImageInformation& ForThisImage();

  // The "FileVersion" text of the file's first translation; four numbers separated by commas become
  // "a.b.c.d". Empty when the file has no readable version.
  static std::wstring ReadFileVersion(const std::wstring& path);
  // "a,b,c,d" (blanks allowed before each number) becomes "a.b.c.d"; any other text is returned unchanged.
  static std::wstring NormaliseFileVersion(const std::wstring& text);

  const std::wstring& FullPath() const { return fullPath_; }
  const std::wstring& FileName() const { return fileName_; }
  const std::wstring& Version() const { return version_; }

 private:
  std::wstring fullPath_;
  std::wstring fileName_;
  std::wstring version_;
};

}  // namespace internal
}  // namespace ETWLogging
