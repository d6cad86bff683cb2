// Prepares a Wine prefix as a machine with the suite installed, for the demonstration run and the tests.
//   provision_machine filelogging <severity>   deliverables log to files at that threshold
//   provision_machine comstandins register     registers every COM stand-in of the build folder
//   provision_machine comstandins unregister [<class>]
//                                              removes them, or one class (PlatformClient, PlatformCache,
//                                              SubscriptionManager, RegistryBroker)
//   provision_machine comstandins files <class> <settings file> <trace file>
//                                              points a stand-in at its settings and trace ("" for none)
//   provision_machine ksutil                   the stand-in utility library where the platform installs it, found by
//                                              search (no stored folder); prints its new, empty trace file
//   provision_machine suite <folder>           the whole installed suite: its registry keys and OEM file, and the
//                                              subscription manager's answers in <folder>\SubscriptionManager.ini;
//                                              prints the stand-in's new, empty trace file
#include "support/zephrane/RegValueHelpers.h"
#include "support/zephrane/WindowsHeaders.h"
#include "tests/harness/ComStandIns.h"
#include "tests/harness/FileLogging.h"
#include "tests/harness/KsUtilStandIn.h"
#include "tests/harness/SuiteInstallation.h"

#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <string>

namespace {

int reportResult(const wchar_t* what, HRESULT result) {
  if (SUCCEEDED(result)) return 0;
  std::fwprintf(stderr, L"%ls failed: 0x%08lX\n", what, static_cast<unsigned long>(result));
  return 1;
}

int comStandIns(int argc, wchar_t** argv) {
  const std::wstring command = argc > 2 ? argv[2] : L"";
  test::ComClass which = test::ComClass::PlatformClient;
  if (argc == 3 && command == L"register") return reportResult(L"register", test::RegisterComStandIns());
  if (argc == 3 && command == L"unregister") return reportResult(L"unregister", test::UnregisterComStandIns());
  if (argc == 4 && command == L"unregister" && test::ComClassNamed(argv[3], which)) {
    return reportResult(L"unregister", test::UnregisterComStandIn(which));
  }
  if (argc == 6 && command == L"files" && test::ComClassNamed(argv[3], which)) {
    test::SetComStandInFiles(which, argv[4], argv[5]);
    return 0;
  }
  return -1;
}

int installKsUtil() {
  wchar_t commonFiles[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT, commonFiles))) {
    return 1;
  }
  const std::wstring folder = std::wstring(commonFiles) + L"\\Kestrane\\Platform\\ksutil\\1,0,0,0";
  const std::wstring trace = folder + L"\\trace.txt";
  ::DeleteFileW(trace.c_str());
  DeleteRegValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrane\\Platform", L"ksutil64_install_dir");
  if (!test::InstallKsUtil(folder, L"TraceFile=" + trace)) return 1;
  std::wprintf(L"%ls\n", trace.c_str());
  return 0;
}

int installSuite(const std::wstring& folder) {
  test::SuiteInstallation::Remove();
  test::SuiteInstallation::InstallWholeSuite();
  const std::wstring settings = folder + L"\\SubscriptionManager.ini";
  const std::wstring trace = folder + L"\\SubscriptionManager.trace";
  std::ofstream(settings.c_str(), std::ios::binary | std::ios::trunc)
      << test::SuiteInstallation::WholeSuiteSubMgrSettings();
  ::DeleteFileW(trace.c_str());
  test::SetComStandInFiles(test::ComClass::SubscriptionManager, settings, trace);
  std::wprintf(L"%ls\n", trace.c_str());
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring subject = argc > 1 ? argv[1] : L"";
  if (argc == 3 && subject == L"filelogging") {
    test::EnableFileLogging(static_cast<std::uint32_t>(std::wcstoul(argv[2], nullptr, 10)));
    std::wprintf(L"%ls\n", test::LogRoot().c_str());
    return 0;
  }
  if (subject == L"comstandins") {
    const int code = comStandIns(argc, argv);
    if (code >= 0) return code;
  }
  if (argc == 2 && subject == L"ksutil") return installKsUtil();
  if (argc == 3 && subject == L"suite") return installSuite(argv[2]);
  std::fwprintf(stderr,
                L"usage: provision_machine filelogging <severity>\n"
                L"       provision_machine comstandins register\n"
                L"       provision_machine comstandins unregister [<class>]\n"
                L"       provision_machine comstandins files <class> <settings file> <trace file>\n"
                L"       provision_machine ksutil\n"
                L"       provision_machine suite <folder>\n");
  return 2;
}
