#pragma once

#include "common/ModuleContract.h"
#include "common/ModuleStatus.h"
#include "framework/AppConfig.h"
#include "framework/AppConfigDefault.h"
#include "framework/AppConfigFile.h"
#include "framework/OptionParser.h"
#include "framework/PathHelpers.h"
#include "framework/StartupArguments.h"
#include "framework/Utf8.h"
#include "support/zephrane/WideFormat.h"

#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Vorlund {
namespace internal {

// The one option of the start-up helper's command line, in both character widths.
template <typename Char>
struct StartupOption;

template <>
struct StartupOption<char> {
  static constexpr const char* name = "config";
  static constexpr const char* description = "specifies the full\\path\\to\\the\\app_config_file.name";
};

template <>
struct StartupOption<wchar_t> {
  static constexpr const wchar_t* name = L"config";
  static constexpr const wchar_t* description = L"specifies the full\\path\\to\\the\\app_config_file.name";
};

// A host program's start-up of the module framework: from start-up arguments (or a command line it parses itself)
// and the module parameters it builds the application configuration, makes the module manager and initialises it,
// and hands the initialised manager to the host, which then starts, waits for and stops it.
//
// The one argument read is "config", the full path of the application configuration file, whose "$(...)" path
// macros are expanded; without it (or when its macros cannot be expanded) the built-in configuration is used.
//
// A template over the module manager, the file-system seam and the configuration parser, so that tests can put
// their own in place; the program uses ModularStartupImpl<ModuleManager, PathAPI, XMLConfigParser>. Used on one
// thread at a time; writes no log records.
template <typename Manager, typename PathApi, typename Parser>
class ModularStartupImpl {
 public:
  ModularStartupImpl() = default;
  virtual ~ModularStartupImpl() = default;
  ModularStartupImpl(const ModularStartupImpl&) = delete;
  ModularStartupImpl& operator=(const ModularStartupImpl&) = delete;

  // Copies the parameters and replaces the argument list by a copy of the given one. Always succeeds.
  virtual ModuleStatus setArguments(const StartupArguments& startupArguments,
                                    const ModuleParameters& moduleParameters) {
    if (&moduleParameters != &parameters) parameters = moduleParameters;
    if (&startupArguments != &arguments) arguments = startupArguments;
    return MODULE_STATUS_SUCCESS;
  }

  // Copies the parameters and appends ("config", value) for a "-config=" or "/config=" option with a value. argc
  // and argv must agree (0 and null, or non-zero and non-null), and every option must be "config":
  // MODULE_STATUS_INVALID_PARAMETER otherwise, with no argument added.
  virtual ModuleStatus parseWideArguments(int argc, wchar_t** argv, const ModuleParameters& moduleParameters) {
    return parseArguments(argc, argv, moduleParameters, [](const std::wstring& value) { return value; });
  }

  // The same for UTF-8 text; a value that is not valid UTF-8 gives MODULE_STATUS_INVALID_PARAMETER.
  virtual ModuleStatus parseNarrowArguments(int argc, char** argv, const ModuleParameters& moduleParameters) {
    return parseArguments(argc, argv, moduleParameters, &utf8ToWide);
  }

  // Builds the configuration, makes the manager and initialises it with the parameters; the manager is not
  // started. On success out is the manager's only owner; on failure out is empty. A failed allocation gives
  // MODULE_STATUS_NO_MEMORY; the manager's initialize failure is returned as it came.
  virtual ModuleStatus startModuleManager(std::shared_ptr<Manager>& out, bool onDemand) {
    try {
      std::shared_ptr<AppConfig> config;
      ModuleStatus status = createAppConfig(config);
      if (status != MODULE_STATUS_SUCCESS) return status;
      status = createModuleManager(out, onDemand);
      if (status != MODULE_STATUS_SUCCESS) return status;
      return initializeModuleManager(out, std::move(config), parameters);
    } catch (const std::bad_alloc&) {
      out.reset();
      return MODULE_STATUS_NO_MEMORY;
    }
  }

  // The first pair of that name, or the end of the argument list.
  virtual StartupArguments::const_iterator findArgument(const std::wstring& name) {
    auto argument = arguments.cbegin();
    while (argument != arguments.cend() && argument->first != name) ++argument;
    return argument;
  }

  // The "config" argument with its path macros expanded. MODULE_STATUS_NOT_FOUND without one; when the expansion
  // fails, a line on the standard output and MODULE_STATUS_INVALID_PARAMETER.
  virtual ModuleStatus getConfigPath(std::wstring& out) {
    const auto config = findArgument(StartupOption<wchar_t>::name);
    if (config == arguments.cend()) return MODULE_STATUS_NOT_FOUND;
    out = config->second;
    PathHelpers pathHelpers;
    if (!pathHelpers.expandMacros(out)) {
      std::fputws(Zephrane::FormatWide(L"Invalid config path '%s'\n", out.c_str()).c_str(), stdout);
      return MODULE_STATUS_INVALID_PARAMETER;
    }
    return MODULE_STATUS_SUCCESS;
  }

  // A copy of the parameters; MODULE_STATUS_NOT_FOUND when there are none.
  virtual ModuleStatus getParameters(ModuleParameters& out) {
    if (parameters.empty()) return MODULE_STATUS_NOT_FOUND;
    if (&out != &parameters) out = parameters;
    return MODULE_STATUS_SUCCESS;
  }

  // The configuration of the file that the "config" argument names, read through a PathApi and a Parser, or the
  // built-in configuration when there is no such argument or its path cannot be expanded. The file is not read
  // here. MODULE_STATUS_NO_MEMORY when an object cannot be made.
  virtual ModuleStatus createAppConfig(std::shared_ptr<AppConfig>& out) {
    const std::shared_ptr<PathAPI> pathApi = newShared<PathApi>();
    const std::shared_ptr<AppConfigParser> parser = newShared<Parser>(std::shared_ptr<PathHelpers>());
    std::wstring path;
    if (getConfigPath(path) != MODULE_STATUS_SUCCESS) {
      out = newShared<AppConfigDefault>(std::shared_ptr<PathHelpers>());
    } else if (pathApi && parser) {
      out = newShared<AppConfigFile>(std::move(path), pathApi, parser);
    } else {
      out.reset();  // a file configuration without its readers would only fail later
    }
    return out ? MODULE_STATUS_SUCCESS : MODULE_STATUS_NO_MEMORY;
  }

  // A new manager with its default collaborators; MODULE_STATUS_NO_MEMORY when it cannot be made.
  virtual ModuleStatus createModuleManager(std::shared_ptr<Manager>& out, bool onDemand) {
    out = newShared<Manager>(onDemand, nullptr, nullptr);
    return out ? MODULE_STATUS_SUCCESS : MODULE_STATUS_NO_MEMORY;
  }

  // The manager's initialize; on failure the caller's pointer is reset, which destroys that manager.
  virtual ModuleStatus initializeModuleManager(std::shared_ptr<Manager>& manager, std::shared_ptr<AppConfig> config,
                                               const ModuleParameters& moduleParameters) {
    if (!manager) return MODULE_STATUS_INVALID_PARAMETER;
    const ModuleStatus status = manager->initialize(std::move(config), moduleParameters);
    if (status != MODULE_STATUS_SUCCESS) manager.reset();
    return status;
  }

 private:
  // The object with its control block in one allocation; empty when that allocation fails.
  template <typename T, typename... Args>
  static std::shared_ptr<T> newShared(Args&&... args) {
    try {
      return std::make_shared<T>(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

  template <typename Char, typename ToWide>
  ModuleStatus parseArguments(int argc, Char** argv, const ModuleParameters& moduleParameters, ToWide toWide) {
    if ((argc == 0) != (argv == nullptr)) return MODULE_STATUS_INVALID_PARAMETER;
    try {
      if (&moduleParameters != &parameters) parameters = moduleParameters;
      using Options = OptionParser<Char>;
      Options options(
          std::vector<typename Options::Option>{{StartupOption<Char>::name, StartupOption<Char>::description}});
      if (!options.parse(argc, argv)) return MODULE_STATUS_INVALID_PARAMETER;
      const std::basic_string<Char> value = options.getValue(StartupOption<Char>::name);
      if (!value.empty()) arguments.emplace_back(StartupOption<wchar_t>::name, toWide(value));
      return MODULE_STATUS_SUCCESS;
    } catch (const std::range_error&) {
      return MODULE_STATUS_INVALID_PARAMETER;
    } catch (const std::bad_alloc&) {
      return MODULE_STATUS_NO_MEMORY;
    }
  }

  StartupArguments arguments;
  ModuleParameters parameters;
};

}  // namespace internal
}  // namespace Vorlund
