#include "framework/PathSearch.h"

#include "support/etwlogging/LogMessage.h"

#include <utility>

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// A drive path such as C:\folder or a UNC path such as \\server\share. "C:folder" and "\folder" depend on the
// current folder of the process and do not count.
bool IsAbsoluteFolder(const std::wstring& path) {
  if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && IsSeparator(path[2])) return true;
  return path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2]);
}

// A macro whose value was not available stays in the text as written.
bool HoldsUnexpandedMacro(const std::wstring& path) { return path.find(L"$(") != std::wstring::npos; }

// The one rule for every place the framework looks for a file: the current folder must never decide which file is
// taken, so only an absolute path without an unexpanded macro qualifies.
bool MaySearch(const std::wstring& path) { return IsAbsoluteFolder(path) && !HoldsUnexpandedMacro(path); }

}  // namespace

namespace Vorlund {

PathSearch::PathSearch(std::shared_ptr<PathAPI> pathApi)
    : pathApi_(pathApi ? std::move(pathApi) : std::make_shared<PathAPI>()) {}

std::vector<std::wstring> PathSearch::getPaths() {
  LogRecord(LOG_LEVEL_NORMAL, L"PathSearch", L"Vorlund::PathSearch::getPaths", 43, L"Entering getPaths");
  return paths_;
}

void PathSearch::addPaths(const std::vector<std::wstring>& paths) {
  LogRecord(LOG_LEVEL_NORMAL, L"PathSearch", L"Vorlund::PathSearch::addPaths", 49, L"Entering addPaths");
  paths_.insert(paths_.end(), paths.begin(), paths.end());
}

void PathSearch::addPath(const std::wstring& path) {
  LogRecord(LOG_LEVEL_NORMAL, L"PathSearch", L"Vorlund::PathSearch::addPath", 55, L"Entering addPath");
  paths_.push_back(path);
}

bool PathSearch::findFilePath(const std::wstring& fileName, std::wstring& outDirectory) {
  LogRecord(LOG_LEVEL_NORMAL, L"PathSearch", L"Vorlund::PathSearch::findFilePath", 61,
            L"Entering findFilePath for file %ls", fileName.c_str());
  for (const std::wstring& directory : paths_) {
    if (!MaySearch(directory)) {
      LogRecord(LOG_LEVEL_WARNING, L"PathSearch", L"Vorlund::PathSearch::findFilePath", 64,
                L"Skipping search path %ls: not an absolute folder, or a macro in it was not expanded.",
                directory.c_str());
      continue;
    }
    // A folder that ends in a backslash gives a doubled one, which Windows accepts.
    if (checkIfExists(directory + L"\\" + fileName)) {
      outDirectory = directory;
      LogRecord(LOG_LEVEL_NORMAL, L"PathSearch", L"Vorlund::PathSearch::findFilePath", 68,
                L"File found at path %ls. Returning success.", directory.c_str());
      return true;
    }
  }
  LogRecord(LOG_LEVEL_WARNING, L"PathSearch", L"Vorlund::PathSearch::findFilePath", 72, L"File not found.");
  return false;
}

bool PathSearch::checkIfExists(const std::wstring& path) {
  LogRecord(LOG_LEVEL_NORMAL, L"PathSearch", L"Vorlund::PathSearch::checkIfExists", 78,
            L"Entering checkIfExists for %ls", path.c_str());
  if (!MaySearch(path)) {
    LogRecord(LOG_LEVEL_WARNING, L"PathSearch", L"Vorlund::PathSearch::checkIfExists", 82,
              L"Refusing path %ls: not an absolute path, or a macro in it was not expanded.", path.c_str());
    return false;
  }
  if (pathApi_->fileExists(path)) {
    LogRecord(LOG_LEVEL_NORMAL, L"PathSearch", L"Vorlund::PathSearch::checkIfExists", 95, L"File exists");
    return true;
  }
  LogRecord(LOG_LEVEL_WARNING, L"PathSearch", L"Vorlund::PathSearch::checkIfExists", 98, L"File does not exist.");
  return false;
}

}  // namespace Vorlund
