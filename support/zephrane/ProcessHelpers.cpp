/*
 * Wraps Win32 file, folder and module calls behind plain results. Folder creation makes a possibly
 * relative path absolute with MakeAbsolute, then creates it parent first through
 * createDirectoryRecursive. Deletion is a mutual recursion: removeDirectoryTree empties a folder
 * through deleteDirectoryContents, which calls removeDirectoryTree for each subfolder. Folder
 * links are removed as links at both levels. Each built path is checked against MAX_PATH before
 * use.
 */
#include "support/zephrane/ProcessHelpers.h"

#include <cwchar>
#include <iterator>

namespace {

constexpr std::uint32_t kPathTooLong = ERROR_FILENAME_EXCED_RANGE;

bool IsEmpty(const wchar_t* path) { return path == nullptr || *path == L'\0'; }

bool IsDotOrDotDot(const wchar_t* name) { return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0; }

bool IsUncPath(const std::wstring& path) { return path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\'; }

// Staying below MAX_PATH leaves room for the terminating null in a MAX_PATH buffer.
bool FitsPathBuffer(const std::wstring& path) { return path.size() < MAX_PATH; }

// Folder links (junctions, symbolic links) are removed as links: their targets belong to someone else.
bool IsFolderLink(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Read-only items resist deletion, so the flag is dropped first; if that fails, the deletion that
// follows fails too.
void ClearReadOnly(const wchar_t* path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
}

bool RemoveFolderLink(const wchar_t* path, DWORD attributes) {
  ClearReadOnly(path, attributes);
  return ::RemoveDirectoryW(path) != FALSE;
}

// The path made absolute against the current folder; empty when the current folder cannot be read.
bool MakeAbsolute(const std::wstring& path, std::wstring& absolute, std::uint32_t& error) {
  wchar_t current[MAX_PATH] = {};
  // A result of MAX_PATH or more is the size the folder would need, so it did not fit.
  const DWORD length = ::GetCurrentDirectoryW(MAX_PATH, current);
  if (length == 0 || length >= MAX_PATH) {
    error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  const std::wstring currentFolder(current, length);
  // Cases in order, with current folder C:\work: "logs" becomes C:\work\logs; "D:\x" and
  // "\\server\share" stay as they are; "\logs" takes the current drive, giving C:\logs; "a\b"
  // becomes C:\work\a\b.
  if (path.find(L'\\') == std::wstring::npos) {
    absolute = currentFolder + L"\\" + path;
  } else if (IsUncPath(path) || (path.size() >= 2 && path[1] == L':')) {
    absolute = path;
  } else if (path[0] == L'\\') {
    absolute = currentFolder.substr(0, 2) + path;
  } else {
    absolute = currentFolder + L"\\" + path;
  }
  if (!FitsPathBuffer(absolute)) {
    error = kPathTooLong;
    return false;
  }
  return true;
}

}  // namespace

HMODULE LoadSystemLibrary(const wchar_t* name, HANDLE, std::uint32_t flags) {
  // The flag is stripped before anything else, so it never reaches LoadLibraryExW.
  flags &= ~static_cast<std::uint32_t>(LOAD_WITH_ALTERED_SEARCH_PATH);
  if (name == nullptr) return nullptr;

  std::wstring fileName(name);
  // Everything up to the last backslash, slash or colon is dropped: "..\x\y.dll" and "C:y.dll"
  // both leave "y.dll".
  const std::size_t folderEnd = fileName.find_last_of(L"\\/:");
  if (folderEnd != std::wstring::npos) fileName.erase(0, folderEnd + 1);
  if (fileName.empty() || fileName.size() > 255 + 1 + 255) return nullptr;

  wchar_t systemFolder[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(systemFolder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  std::wstring fullPath(systemFolder, length);
  if (fullPath.back() != L'\\') fullPath += L'\\';
  fullPath += fileName;
  if (!FitsPathBuffer(fullPath)) return nullptr;
  return ::LoadLibraryExW(fullPath.c_str(), nullptr, flags);
}

bool isFile(const wchar_t* path) {
  if (IsEmpty(path)) return false;
  const DWORD attributes = ::GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool isDirectory(const wchar_t* path) {
  if (IsEmpty(path)) return false;
  const DWORD attributes = ::GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool createDirectoryPath(const wchar_t* path, std::uint32_t* error) {
  std::uint32_t localError = 0;
  std::uint32_t& result = error != nullptr ? *error : localError;
  if (IsEmpty(path)) {
    result = ERROR_INVALID_PARAMETER;
    return false;
  }
  // An existing folder counts as success but reports ERROR_ALREADY_EXISTS, not 0.
  if (isDirectory(path)) {
    result = ERROR_ALREADY_EXISTS;
    return true;
  }
  std::wstring absolute;
  if (!MakeAbsolute(path, absolute, result)) return false;
  if (createDirectoryRecursive(absolute.c_str()) != 0) {
    result = ERROR_CANNOT_MAKE;
    return false;
  }
  result = 0;
  return true;
}

std::uint32_t createDirectoryRecursive(const wchar_t* path) {
  if (IsEmpty(path)) return ERROR_INVALID_PARAMETER;
  if (isDirectory(path)) return 0;
  const std::wstring folder(path);
  const std::size_t lastSeparator = folder.rfind(L'\\');
  // Parents are created first only when the path has more than one backslash: C:\a\b recurses into
  // C:\a, while C:\a, with its single separator after the drive, is created directly.
  if (lastSeparator != std::wstring::npos && folder.find(L'\\') != lastSeparator) {
    const std::uint32_t parentError = createDirectoryRecursive(folder.substr(0, lastSeparator).c_str());
    if (parentError != 0) return parentError;
  }
  if (::CreateDirectoryW(path, nullptr)) return 0;
  const DWORD error = ::GetLastError();
  // Another creator may have made the folder meanwhile; a file of that name is no folder.
  return error == ERROR_ALREADY_EXISTS && isDirectory(path) ? 0 : error;
}

bool deleteDirectoryContents(const wchar_t* pattern, bool recurse) {
  if (IsEmpty(pattern) || IsDotOrDotDot(pattern)) return false;
  const std::wstring patternText(pattern);
  if (!FitsPathBuffer(patternText)) return false;
  const std::size_t lastSeparator = patternText.rfind(L'\\');
  // A pattern without a folder part is refused, since each found name is joined to that folder:
  // C:\logs\*.log gives the prefix C:\logs\.
  if (lastSeparator == std::wstring::npos) return false;
  const std::wstring folderPrefix = patternText.substr(0, lastSeparator + 1);

  WIN32_FIND_DATAW entry = {};
  Zephrane::UniqueFindHandle search(::FindFirstFileW(pattern, &entry));
  if (!search) return false;

  bool allRemoved = true;
  do {
    // Patterns such as *.* also list . and .., which are skipped.
    if (IsDotOrDotDot(entry.cFileName)) continue;
    const std::wstring fullName = folderPrefix + entry.cFileName;
    const bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Without recurse, folders, links among them, are left alone and do not count as failures.
    if (isFolder && !recurse) continue;
    // A name too long to handle counts as a failure, but the other entries are still tried.
    if (!FitsPathBuffer(fullName)) {
      allRemoved = false;
      continue;
    }
    bool removed = false;
    if (IsFolderLink(entry.dwFileAttributes)) {
      removed = RemoveFolderLink(fullName.c_str(), entry.dwFileAttributes);
    } else if (isFolder) {
      removed = removeDirectoryTree(fullName.c_str());
    } else {
      ClearReadOnly(fullName.c_str(), ::GetFileAttributesW(fullName.c_str()));
      removed = ::DeleteFileW(fullName.c_str()) != FALSE;
    }
    // Every entry is attempted even after a failure; the result only records whether all
    // succeeded.
    allRemoved = allRemoved && removed;
  } while (::FindNextFileW(search.get(), &entry));
  return allRemoved;
}

bool removeDirectoryTree(const wchar_t* folder) {
  if (IsEmpty(folder) || IsDotOrDotDot(folder) || !isDirectory(folder)) return false;
  const DWORD attributes = ::GetFileAttributesW(folder);
  // A link is removed before any listing, so its target's contents are never enumerated.
  if (IsFolderLink(attributes)) return RemoveFolderLink(folder, attributes);

  const std::wstring pattern = std::wstring(folder) + L"\\*.*";
  // The folder is removed only when all its contents went; otherwise it stays, partly emptied.
  if (!deleteDirectoryContents(pattern.c_str(), true)) return false;
  ClearReadOnly(folder, ::GetFileAttributesW(folder));
  return ::RemoveDirectoryW(folder) != FALSE;
}

bool getModuleDirectoryAndName(HMODULE module, std::wstring& directory, bool keepTrailingBackslash,
                               std::wstring& fileName) {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(module, buffer, MAX_PATH);
  // A path that filled the buffer was cut.
  if (length == 0 || length >= MAX_PATH) return false;
  const std::wstring path(buffer, length);
  const std::size_t lastSeparator = path.rfind(L'\\');
  if (lastSeparator == std::wstring::npos) return false;
  fileName = path.substr(lastSeparator + 1);
  directory = path.substr(0, keepTrailingBackslash ? lastSeparator + 1 : lastSeparator);
  return true;
}
