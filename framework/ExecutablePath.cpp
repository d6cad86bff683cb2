/*
 * Read fetches the running program's path into a MAX_PATH buffer. It splits the path into drive,
 * directory, file name and extension, and returns an empty ExecutablePath when the call fails, the
 * path was cut, or a part is too long.
 */
#include "framework/ExecutablePath.h"

#include <utility>

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

namespace Vorlund {

ExecutablePath ExecutablePath::Read(ModuleFileNameFunction getModuleFileName) {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = getModuleFileName(nullptr, buffer, MAX_PATH);
  // A path that filled the buffer was cut: a cut path names another file, or none.
  if (length == 0 || length >= MAX_PATH) return ExecutablePath();
  const std::wstring path(buffer, length);

  ExecutablePath parts;
  std::size_t position = 0;
  // A drive is taken only when the second character is ':'; otherwise the directory starts at the
  // first character.
  if (path.size() >= 2 && path[1] == L':') {
    parts.drive = path.substr(0, 2);
    position = 2;
  }
  std::size_t fileStart = position;
  // fileStart ends just past the last separator. "C:\app\bin\tool.exe" gives drive "C:", directory
  // "\app\bin\" and file "tool.exe".
  for (std::size_t i = position; i < path.size(); ++i) {
    if (IsSeparator(path[i])) fileStart = i + 1;
  }
  parts.directory = path.substr(position, fileStart - position);
  const std::wstring file = path.substr(fileStart);
  // The last dot splits the name: "a.b.exe" gives "a.b" and ".exe". Without a dot, substr(0, npos)
  // keeps the whole name and the extension stays empty.
  const std::size_t dot = file.rfind(L'.');
  parts.fileName = file.substr(0, dot);
  if (dot != std::wstring::npos) parts.extension = file.substr(dot);

  constexpr std::size_t kMaxPart = 255;
  // A single part over 255 characters empties every part, not just that one.
  if (parts.directory.size() > kMaxPart || parts.fileName.size() > kMaxPart || parts.extension.size() > kMaxPart) {
    return ExecutablePath();
  }
  return parts;
}

}  // namespace Vorlund
