#include "framework/PathAPI.h"

#include "support/zephrane/ProcessHelpers.h"

#include <shlwapi.h>

#include <fstream>
#include <ios>
#include <utility>

namespace Vorlund {

bool PathAPI::fileExists(const std::wstring& path) { return isFile(path.c_str()); }

bool PathAPI::directoryExists(const std::wstring& path) { return isDirectory(path.c_str()); }

bool PathAPI::deleteFiles(const std::wstring& pattern, bool recurse) {
  return deleteDirectoryContents(pattern.c_str(), recurse);
}

bool PathAPI::createDirectory(const std::wstring& path) { return createDirectoryPath(path.c_str(), nullptr); }

bool PathAPI::removeDirectory(const std::wstring& folder) { return removeDirectoryTree(folder.c_str()); }

HANDLE PathAPI::createFile(const wchar_t* path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                           DWORD disposition, DWORD flags, HANDLE templateFile) {
  return ::CreateFileW(path, access, shareMode, security, disposition, flags, templateFile);
}

BOOL PathAPI::moveFile(const wchar_t* existing, const wchar_t* newName) { return ::MoveFileW(existing, newName); }

BOOL PathAPI::deleteFile(const wchar_t* path) { return ::DeleteFileW(path); }

BOOL PathAPI::readDirectoryChanges(HANDLE directory, LPVOID buffer, DWORD bufferLength, BOOL watchSubtree,
                                   DWORD notifyFilter, LPDWORD bytesReturned, LPOVERLAPPED overlapped,
                                   LPOVERLAPPED_COMPLETION_ROUTINE completionRoutine) {
  return ::ReadDirectoryChangesW(directory, buffer, bufferLength, watchSubtree, notifyFilter, bytesReturned,
                                 overlapped, completionRoutine);
}

wchar_t* PathAPI::findFileName(const wchar_t* path) { return ::PathFindFileNameW(path); }

DWORD PathAPI::getLongPathName(const wchar_t* shortPath, wchar_t* buffer, DWORD size) {
  return ::GetLongPathNameW(shortPath, buffer, size);
}

DWORD PathAPI::sleepEx(DWORD milliseconds, BOOL alertable) { return ::SleepEx(milliseconds, alertable); }

BOOL PathAPI::cancelIoEx(HANDLE handle, LPOVERLAPPED overlapped) { return ::CancelIoEx(handle, overlapped); }

// The caller owns the handles it passes here; this is the one place that closes them for it.
BOOL PathAPI::closeHandle(HANDLE handle) { return ::CloseHandle(handle); }

HANDLE PathAPI::findFirstFile(const wchar_t* pattern, LPWIN32_FIND_DATAW findData) {
  return ::FindFirstFileW(pattern, findData);
}

BOOL PathAPI::findNextFile(HANDLE handle, LPWIN32_FIND_DATAW findData) { return ::FindNextFileW(handle, findData); }

BOOL PathAPI::findClose(HANDLE handle) { return ::FindClose(handle); }

DWORD PathAPI::getLastError() { return ::GetLastError(); }

bool PathAPI::readTextFile(const std::wstring& path, std::wstring& out) {
  // The stream's own sharing leaves the file open to other readers and writers.
  std::wifstream stream(path.c_str(), std::ios::in);
  if (!stream.is_open()) return false;

  std::wstring text;
  try {
    // A file that cannot tell its size (a pipe, a device) cannot be read this way.
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    if (!stream || size < 0) return false;
    text.assign(static_cast<std::size_t>(size), L'\0');
    stream.seekg(0, std::ios::beg);
    if (!stream) return false;

    // Text mode turns CR LF into LF, so fewer characters than bytes arrive and the read stops at the end of the
    // file: that short read is expected. A read that went wrong is not.
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (stream.bad() || (stream.fail() && !stream.eof())) return false;
  } catch (const std::ios_base::failure&) {
    return false;
  }
  out = std::move(text);
  return true;
}

bool PathAPI::writeTextFile(const std::wstring& path, const std::wstring& text) {
  std::wofstream stream(path.c_str(), std::ios::out | std::ios::trunc);
  if (!stream.is_open()) return false;
  try {
    stream << text.c_str() << L'\n';
    stream.flush();
    stream.close();
  } catch (const std::ios_base::failure&) {
    // The stream reports a character it cannot convert by throwing from its buffer.
    return false;
  }
  return !stream.fail();
}

}  // namespace Vorlund
