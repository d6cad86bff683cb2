#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <string>

namespace Vorlund {

// The file system as the module framework reaches it. Apart from the first five operations and the two text-file
// operations, each passes its arguments unchanged to the Windows function of its name and returns its result.
class PathAPI {
 public:
  virtual ~PathAPI() = default;

  // Exists and is not a folder.
  virtual bool fileExists(const std::wstring& path);
  virtual bool directoryExists(const std::wstring& path);
  // Deletes what matches a pattern such as C:\logs\*.log; see deleteDirectoryContents.
  virtual bool deleteFiles(const std::wstring& pattern, bool recurse);
  // Creates a folder with its missing parents; true also when it existed.
  virtual bool createDirectory(const std::wstring& path);
  // Deletes a folder with everything beneath it.
  virtual bool removeDirectory(const std::wstring& folder);

  virtual HANDLE createFile(const wchar_t* path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                            DWORD disposition, DWORD flags, HANDLE templateFile);
  virtual BOOL moveFile(const wchar_t* existing, const wchar_t* newName);
  virtual BOOL deleteFile(const wchar_t* path);
  virtual BOOL readDirectoryChanges(HANDLE directory, LPVOID buffer, DWORD bufferLength, BOOL watchSubtree,
                                    DWORD notifyFilter, LPDWORD bytesReturned, LPOVERLAPPED overlapped,
                                    LPOVERLAPPED_COMPLETION_ROUTINE completionRoutine);
  virtual wchar_t* findFileName(const wchar_t* path);
  virtual DWORD getLongPathName(const wchar_t* shortPath, wchar_t* buffer, DWORD size);
  virtual DWORD sleepEx(DWORD milliseconds, BOOL alertable);
  virtual BOOL cancelIoEx(HANDLE handle, LPOVERLAPPED overlapped);
  virtual BOOL closeHandle(HANDLE handle);
  virtual HANDLE findFirstFile(const wchar_t* pattern, LPWIN32_FIND_DATAW findData);
  virtual BOOL findNextFile(HANDLE handle, LPWIN32_FIND_DATAW findData);
  virtual BOOL findClose(HANDLE handle);
  virtual DWORD getLastError();

  // Reads a whole file as single-byte text in text mode: one character per byte, CR LF read as LF. out takes the
  // file's size in bytes as its length, so each CR LF leaves one NUL character at its end. False, with out
  // unchanged, when the file cannot be opened or read.
  virtual bool readTextFile(const std::wstring& path, std::wstring& out);
  // Writes text up to its first NUL and a line end (CR LF) into a new or truncated file, one byte per character.
  // False when the file cannot be opened or any part of it cannot be written (a character above U+00FF included).
  virtual bool writeTextFile(const std::wstring& path, const std::wstring& text);
};

}  // namespace Vorlund
