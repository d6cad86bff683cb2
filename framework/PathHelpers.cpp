/*
 * Expands "$(...)" path macros by finding each token with findMacroToken, looking it up by its
 * exact text in a fixed table, and splicing in what the table's function returns. The table's
 * functions read from the collaborators held in _Impl (shell known folders, OS platform, registry)
 * or from the executable's path. That path is read only once per process and shared by every
 * instance. A token that is not in the table, or whose function returns an empty string, is copied
 * back unchanged, so a failed lookup never shortens the text.
 */
#include "framework/PathHelpers.h"

#include "framework/ExecutablePath.h"
#include "framework/MacroToken.h"
#include "support/zephrane/UniqueHandles.h"

#include <knownfolders.h>

#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace Vorlund {

// Holds the three collaborators that every table function receives; impl_ is a shared_ptr, so
// copies of a PathHelpers use the same ones.
struct PathHelpers::_Impl {
  std::shared_ptr<ShlObjAPI> shlObjApi;
  std::shared_ptr<OSInfo> osInfo;
  std::shared_ptr<RegistryAPI> registryApi;
};

}  // namespace Vorlund

namespace {

using Impl = Vorlund::PathHelpers::_Impl;
using Expansion = std::wstring (*)(const Impl&);

// Bit flags, so parts combine: kDrive | kDirectory is 3, and all four together are 15.
enum PathPart : unsigned { kDrive = 1, kDirectory = 2, kFileName = 4, kExtension = 8 };

// Read once per process; every part stays empty when the path cannot be read whole.
const Vorlund::ExecutablePath& ExecutablePathParts() {
  // Function-local statics with call_once: the first caller reads the path, any other thread waits
  // for it, and every later call returns the stored parts.
  static std::once_flag once;
  static Vorlund::ExecutablePath parts;
  std::call_once(once, [] {
    // Nothing may leave a call_once body here: a retry would wait for ever. Parts left empty keep the macros as
    // written.
    try {
      parts = Vorlund::ExecutablePath::Read(&::GetModuleFileNameW);
    } catch (...) {
      // A throwing read still ends the once body normally, with default (empty) parts.
      parts = Vorlund::ExecutablePath();
    }
  });
  return parts;
}

// Appends the selected parts in the fixed order drive, directory, file name, extension, whatever
// order the flags are written in. An empty mask gives an empty string, which ExpandToken treats as
// unavailable.
std::wstring ExecutablePathText(unsigned mask) {
  const Vorlund::ExecutablePath& parts = ExecutablePathParts();
  std::wstring text;
  if (mask & kDrive) text += parts.drive;
  if (mask & kDirectory) text += parts.directory;
  if (mask & kFileName) text += parts.fileName;
  if (mask & kExtension) text += parts.extension;
  return text;
}

// 0 gives "win32", 1 gives "x64" and 2 gives "PlatformUnknown". Any other value gives an empty
// string, so the macro stays as written.
std::wstring Platform(const Impl& impl) {
  switch (impl.osInfo->GetPlatform()) {
    case 0:
      return L"win32";
    case 1:
      return L"x64";
    case 2:
      return L"PlatformUnknown";
    default:
      return std::wstring();
  }
}

std::wstring VessaryInstallDir(const Impl& impl) {
  // Empty on any failure, which keeps the macro as written.
  std::wstring installDir;
  impl.registryApi->getStringValue(L"SOFTWARE\\KESTRANE\\VESSARY", L"Install Dir", installDir);
  return installDir;
}

// The path is copied into the returned std::wstring before owner frees the shell's buffer at scope
// end.
std::wstring KnownFolder(const Impl& impl, const GUID& folder) {
  wchar_t* path = nullptr;
  const HRESULT result = impl.shlObjApi->getKnownFolderPath(folder, 0, nullptr, &path);
  // The shell's buffer is ours to free whatever the result.
  const Zephrane::UniqueCoTaskMemory owner(path);
  if (FAILED(result) || path == nullptr) return std::wstring();
  return std::wstring(path);
}

// Makes one plain function per known-folder GUID, so each entry fits the capture-free Expansion
// pointer type.
template <const GUID& Folder>
std::wstring KnownFolderOf(const Impl& impl) {
  return KnownFolder(impl, Folder);
}

// Keys are the whole token text, "$(" and ")" included, so a lookup is exact and case-sensitive.
// The capture-free lambdas convert to Expansion pointers.
const std::unordered_map<std::wstring, Expansion> kMacroTable = {
    {L"$(OS.Platform)", &Platform},
    {L"$(App.Binary)", [](const Impl&) { return ExecutablePathText(kFileName | kExtension); }},
    {L"$(App.Name)", [](const Impl&) { return ExecutablePathText(kFileName); }},
    {L"$(App.Folder)", [](const Impl&) { return ExecutablePathText(kDrive | kDirectory); }},
    {L"$(App.Path)", [](const Impl&) { return ExecutablePathText(kDrive | kDirectory | kFileName | kExtension); }},
    {L"$(Vessary.InstallDir)", &VessaryInstallDir},
    {L"$(FOLDERID_Profile)", &KnownFolderOf<FOLDERID_Profile>},
    {L"$(FOLDERID_Desktop)", &KnownFolderOf<FOLDERID_Desktop>},
    {L"$(FOLDERID_Documents)", &KnownFolderOf<FOLDERID_Documents>},
    {L"$(FOLDERID_LocalAppDataLow)", &KnownFolderOf<FOLDERID_LocalAppDataLow>},
    {L"$(FOLDERID_LocalAppData)", &KnownFolderOf<FOLDERID_LocalAppData>},
    {L"$(FOLDERID_RoamingAppData)", &KnownFolderOf<FOLDERID_RoamingAppData>},
    {L"$(FOLDERID_ProgramData)", &KnownFolderOf<FOLDERID_ProgramData>},
    {L"$(FOLDERID_ProgramFiles)", &KnownFolderOf<FOLDERID_ProgramFiles>},
    {L"$(FOLDERID_ProgramFilesX64)", &KnownFolderOf<FOLDERID_ProgramFilesX64>},
    {L"$(FOLDERID_ProgramFilesX86)", &KnownFolderOf<FOLDERID_ProgramFilesX86>},
    {L"$(FOLDERID_ProgramFilesCommon)", &KnownFolderOf<FOLDERID_ProgramFilesCommon>},
    {L"$(FOLDERID_ProgramFilesCommonX64)", &KnownFolderOf<FOLDERID_ProgramFilesCommonX64>},
    {L"$(FOLDERID_ProgramFilesCommonX86)", &KnownFolderOf<FOLDERID_ProgramFilesCommonX86>},
};

// Returns the token itself when it has no entry or its value is empty, so the caller appends the
// result without checking.
std::wstring ExpandToken(const Impl& impl, const std::wstring& token) {
  const auto entry = kMacroTable.find(token);
  if (entry == kMacroTable.end()) return token;
  std::wstring expansion = entry->second(impl);
  return expansion.empty() ? token : expansion;
}

}  // namespace

namespace Vorlund {

// Each null collaborator gets a default-constructed one, so the table's functions dereference them
// without a check.
PathHelpers::PathHelpers(std::shared_ptr<ShlObjAPI> shlObjApi, std::shared_ptr<OSInfo> osInfo,
                         std::shared_ptr<RegistryAPI> registryApi)
    : impl_(std::make_shared<_Impl>()) {
  impl_->shlObjApi = shlObjApi ? std::move(shlObjApi) : std::make_shared<ShlObjAPI>();
  impl_->osInfo = osInfo ? std::move(osInfo) : std::make_shared<OSInfo>();
  impl_->registryApi = registryApi ? std::move(registryApi) : std::make_shared<RegistryAPI>();
}

// rest marks the first character not yet copied. Example: in "A$(X)B" with a token at position 1
// of length 4, "A" is copied, then the expansion or "$(X)", rest becomes 5, and after the loop "B"
// is appended.
bool PathHelpers::expandMacros(std::wstring& inOut) {
  // Built aside, so that inOut stays as it was when an allocation fails.
  std::wstring expanded;
  std::size_t rest = 0;
  // Tokens are searched for in inOut from rest on, never in expanded, so an expansion that itself
  // holds "$(" is not expanded again.
  while (const std::optional<MacroToken> token = findMacroToken(inOut, rest)) {
    expanded.append(inOut, rest, token->position - rest);
    expanded += ExpandToken(*impl_, inOut.substr(token->position, token->length));
    rest = token->position + token->length;
  }
  expanded.append(inOut, rest, std::wstring::npos);
  inOut = std::move(expanded);
  return true;
}

}  // namespace Vorlund
