/*
 * Gathers a module's full path, file name and file version once, at construction. ForThisImage
 * finds the module that holds its own static and builds one shared instance from it. The version
 * comes from the FileVersion string of the first language and code page listed in the module's
 * version resource. It is rewritten from comma-separated to dotted form when it holds four
 * numbers.
 */
#include "support/etwlogging/ImageInformation.h"

#include "support/zephrane/WideFormat.h"

#include <cwchar>
#include <vector>

namespace ETWLogging {
namespace internal {
namespace {

// The allocation base of the image that holds an address, which is its module handle.
HMODULE ModuleHoldingAddress(const void* address) {
  MEMORY_BASIC_INFORMATION information{};
  // When the address cannot be queried the result is null, and the constructor then leaves every
  // field empty.
  if (::VirtualQuery(address, &information, sizeof(information)) == 0) return nullptr;
  return static_cast<HMODULE>(information.AllocationBase);
}

}  // namespace

ImageInformation::ImageInformation(HMODULE module) {
  // Every field stays empty for a null module.
  if (module == nullptr) return;
  // Room for a path that fills MAX_PATH and its NUL: the call may leave a full buffer unterminated.
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
  // Zero means the path could not be read, and every field stays empty.
  if (length == 0) return;
  // On truncation the call returns MAX_PATH, so the NUL goes in the extra slot the buffer
  // reserves.
  path[length < MAX_PATH ? length : MAX_PATH] = L'\0';
  fullPath_ = path;
  const std::size_t slash = fullPath_.rfind(L'\\');
  // Example: "C:\dir\a.dll" gives "a.dll"; a path without a backslash is its own file name.
  fileName_ = slash == std::wstring::npos ? fullPath_ : fullPath_.substr(slash + 1);
  version_ = ReadFileVersion(fullPath_);
}

const ImageInformation& ImageInformation::ForThisImage() {
  // The static's own storage lies in the image whose information it holds.
  static const ImageInformation image(ModuleHoldingAddress(&image));
  return image;
}

std::wstring ImageInformation::ReadFileVersion(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  // A file without a version resource gives an empty version.
  if (size == 0) return std::wstring();
  std::vector<std::uint8_t> block(size);
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return std::wstring();

  void* translation = nullptr;
  UINT translationBytes = 0;
  if (!::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &translation, &translationBytes) ||
      translation == nullptr || translationBytes < 4) {
    return std::wstring();
  }
  const WORD* languageAndCodePage = static_cast<const WORD*>(translation);
  // Example: language 0x0409 with code page 0x04b0 gives "\StringFileInfo\040904b0\FileVersion".
  const std::wstring query = Zephrane::FormatWide(L"\\StringFileInfo\\%04x%04x\\FileVersion",
                                                  static_cast<unsigned>(languageAndCodePage[0]),
                                                  static_cast<unsigned>(languageAndCodePage[1]));
  void* text = nullptr;
  UINT characters = 0;
  if (!::VerQueryValueW(block.data(), query.c_str(), &text, &characters) || text == nullptr) return std::wstring();
  const wchar_t* version = static_cast<const wchar_t*>(text);
  // The length is bounded by the reported count, so an unterminated value is not read past its
  // end.
  return NormaliseFileVersion(std::wstring(version, ::wcsnlen(version, characters)));
}

std::wstring ImageInformation::NormaliseFileVersion(const std::wstring& text) {
  unsigned parts[4] = {};
  if (std::swscanf(text.c_str(), L"%u,%u,%u,%u", &parts[0], &parts[1], &parts[2], &parts[3]) != 4) return text;
  return Zephrane::FormatWide(L"%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
}

}  // namespace internal
}  // namespace ETWLogging
