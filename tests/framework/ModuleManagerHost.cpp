// A host for the module manager's process tests: runs one manager over the application configuration named on the
// command line (initialize, start, wait, stop, release) with the real library loader, as a data command does.
// Exit code 0 when every step succeeded, otherwise 10 + the number of the first step that failed (1 to 4), 2 for a
// bad command line. It logs as the group "ModuleManagerHost", to files when the machine's logging says so.

#include "framework/AppConfigFile.h"
#include "framework/ModuleManager.h"
#include "framework/PathAPI.h"
#include "framework/XMLConfigParser.h"
#include "support/etwlogging/LogMessage.h"
#include "support/zephrane/WindowsHeaders.h"

#include <memory>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  g_loggingIdentity = LoggingIdentity{nullptr, L"ModuleManagerHost", ::GetModuleHandleW(nullptr), nullptr, 0};
  auto config = std::make_shared<Vorlund::AppConfigFile>(argv[1], std::make_shared<Vorlund::PathAPI>(),
                                                         std::make_shared<Vorlund::XMLConfigParser>());
  auto manager = std::make_shared<Vorlund::ModuleManager>(false, nullptr, nullptr);
  int failedStep = 0;
  if (manager->initialize(config, {{L"data_keys", L"os_type"}}) != MODULE_STATUS_SUCCESS) {
    failedStep = 1;
  } else if (manager->start() != MODULE_STATUS_SUCCESS) {
    failedStep = 2;
  } else if (manager->wait() != MODULE_STATUS_SUCCESS) {
    failedStep = 3;
  } else if (manager->stop() != MODULE_STATUS_SUCCESS) {
    failedStep = 4;
  }
  manager.reset();
  return failedStep == 0 ? 0 : 10 + failedStep;
}
