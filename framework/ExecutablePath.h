#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <string>

namespace Vorlund {

// The parts of the running program's path that the path macros expand to.
struct ExecutablePath {
  std::wstring drive;      // "C:", at most 2 characters
  std::wstring directory;  // "\folder\", with its leading and trailing backslash, at most 255 characters
  std::wstring fileName;   // without extension, at most 255 characters
  std::wstring extension;  // with its dot, at most 255 characters

  using ModuleFileNameFunction = DWORD(WINAPI*)(HMODULE, LPWSTR, DWORD);

  // Reads the program's path through getModuleFileName (GetModuleFileNameW's contract, MAX_PATH buffer) and splits it
  // as the C runtime's path splitter does. Every part is empty when the call fails, when the path filled the buffer
  // (it was cut) or when a part is too long.
  static ExecutablePath Read(ModuleFileNameFunction getModuleFileName);
};

}  // namespace Vorlund
