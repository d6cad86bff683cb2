/*
 * load expands two path macros through PathHelpers and appends the results to defaultSearchPaths_.
 * The getters return copies: an empty appcode, those search paths, and the shared
 * defaultQuorlinkConfig and defaultModuleConfigs.
 */
#include "framework/AppConfigDefault.h"

#include <utility>

namespace Vorlund {

AppConfigDefault::AppConfigDefault(std::shared_ptr<PathHelpers> pathHelpers)
    : pathHelpers_(pathHelpers ? std::move(pathHelpers) : std::make_shared<PathHelpers>()) {}

ModuleStatus AppConfigDefault::load() {
  std::wstring appFolder = L"$(App.Folder)";
  // Both expansions finish before either push, so a failing second macro leaves the list as it
  // was. Each successful call appends again, so two loads give four entries.
  if (!pathHelpers_->expandMacros(appFolder)) return MODULE_STATUS_DATA_ERROR;
  std::wstring installDir = L"$(Vessary.InstallDir)";
  if (!pathHelpers_->expandMacros(installDir)) return MODULE_STATUS_DATA_ERROR;
  defaultSearchPaths_.push_back(std::move(appFolder));
  defaultSearchPaths_.push_back(std::move(installDir));
  return MODULE_STATUS_SUCCESS;
}

std::wstring AppConfigDefault::getAppCode() { return std::wstring(); }

std::vector<std::wstring> AppConfigDefault::getSearchPaths() { return defaultSearchPaths_; }

QuorlinkConfig AppConfigDefault::getQuorlinkConfig() { return defaultQuorlinkConfig; }

std::vector<ModuleConfig> AppConfigDefault::getModuleConfigs() { return defaultModuleConfigs; }

}  // namespace Vorlund
