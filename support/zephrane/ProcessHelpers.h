#pragma once

#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>
#include <string>

// Process and file-system helpers. They hold no state, log nothing and report failure by their result. Paths are
// handled in MAX_PATH buffers: a path that does not fit is refused, never cut.

namespace Zephrane {

// Restricts the process's DLL search path to the system folder. False when the system lacks
// SetDefaultDllDirectories or the call failed; then nothing changed.
bool InitSecureDllLoading();

}  // namespace Zephrane

// Loads a library by its file name from the system folder only: any folder part of name is dropped and
// LOAD_WITH_ALTERED_SEARCH_PATH is removed from flags. Null on any failure.
HMODULE LoadSystemLibrary(const wchar_t* name, HANDLE reserved = nullptr, std::uint32_t flags = 0);

bool isFile(const wchar_t* path);
bool isDirectory(const wchar_t* path);

// Creates a folder and its missing parents; a relative path is taken from the current folder. error (may be null)
// receives 0, 183 when the folder existed (still true), 87 for an empty path, 3 when the current folder cannot be
// read, 206 when the absolute path does not fit, 82 when a folder could not be created.
bool createDirectoryPath(const wchar_t* path, std::uint32_t* error);

// Creates an absolute folder path, parents first. 0 when the folder exists afterwards; else the error of
// CreateDirectoryW (183 when a file stands where a folder should be), or 87 for a null or empty path.
std::uint32_t createDirectoryRecursive(const wchar_t* path);

// Deletes the files that match a pattern such as C:\logs\*.log, read-only ones too; with recurse, matching folders
// go with their whole trees. A link to a folder (junction or symbolic link) is removed itself, never entered.
// True when every attempted removal succeeded and something matched.
bool deleteDirectoryContents(const wchar_t* pattern, bool recurse);

// Deletes a folder with everything beneath it; a folder link is removed without touching its target.
bool removeDirectoryTree(const wchar_t* folder);

// Splits the path of a loaded module (null: the program). Outputs are untouched on failure, also when the path did
// not fit the buffer.
bool getModuleDirectoryAndName(HMODULE module, std::wstring& directory, bool keepTrailingBackslash,
                               std::wstring& fileName);
