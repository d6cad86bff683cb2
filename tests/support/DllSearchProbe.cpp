// Reports which libraries this process loads by bare name, for the test of the restricted DLL search path: one that
// stands only in the program's folder, one only in the current folder and one of the system folder.
//   dll_search_probe <default|restricted> <current folder>
// With "restricted" the search path is restricted first. The exit code holds kProgramFolderLoaded,
// kCurrentFolderLoaded and kSystemFolderLoaded for each library that loaded, and kRestricted when the restriction
// reported success; kBadUse for anything else that went wrong.
#include "support/zephrane/ProcessHelpers.h"
#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"

#include <string>

namespace {

constexpr int kProgramFolderLoaded = 1;
constexpr int kCurrentFolderLoaded = 2;
constexpr int kSystemFolderLoaded = 4;
constexpr int kRestricted = 8;
constexpr int kBadUse = 0x100;

// Built into the program's folder; the test copies it into the current folder under the second name.
constexpr wchar_t kProgramFolderLibrary[] = L"DllSearchProbeLibrary.dll";
constexpr wchar_t kCurrentFolderLibrary[] = L"DllSearchProbeCurrent.dll";
// Not imported by this program, so that only the search can bring it in.
constexpr wchar_t kSystemLibrary[] = L"msimg32.dll";

bool LoadsByName(const wchar_t* name) { return Zephrane::UniqueModule(::LoadLibraryW(name)).valid(); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || !::SetCurrentDirectoryW(argv[2])) return kBadUse;
  const std::wstring mode = argv[1];
  if (mode != L"default" && mode != L"restricted") return kBadUse;
  if (::GetModuleHandleW(kSystemLibrary) != nullptr) return kBadUse;

  int result = 0;
  if (mode == L"restricted" && Zephrane::InitSecureDllLoading()) result |= kRestricted;
  if (LoadsByName(kProgramFolderLibrary)) result |= kProgramFolderLoaded;
  if (LoadsByName(kCurrentFolderLibrary)) result |= kCurrentFolderLoaded;
  if (LoadsByName(kSystemLibrary)) result |= kSystemFolderLoaded;
  return result;
}
