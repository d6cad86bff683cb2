#pragma once

#include "framework/AppConfig.h"
#include "framework/PathHelpers.h"

#include <memory>
#include <string>
#include <vector>

namespace Vorlund {

// The configuration of a host without a configuration file: no appcode, the bus library "Quorlink.dll", no modules,
// and the search paths "$(App.Folder)" and "$(Vessary.InstallDir)".
class AppConfigDefault : public AppConfig {
 public:
  // A null pathHelpers is replaced by one with default collaborators.
  explicit AppConfigDefault(std::shared_ptr<PathHelpers> pathHelpers = nullptr);

  // Appends the expansions of "$(App.Folder)" and "$(Vessary.InstallDir)", in this order, to the default search
  // paths: both or neither, again on every call. A macro whose value is not available is appended as written.
  // MODULE_STATUS_DATA_ERROR when an expansion fails.
  ModuleStatus load() override;
  std::wstring getAppCode() override;
  std::vector<std::wstring> getSearchPaths() override;
  QuorlinkConfig getQuorlinkConfig() override;
  std::vector<ModuleConfig> getModuleConfigs() override;

 private:
  std::shared_ptr<PathHelpers> pathHelpers_;
  std::vector<std::wstring> defaultSearchPaths_;
};

}  // namespace Vorlund
