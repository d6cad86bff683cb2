#pragma once

#include "framework/AppConfigDefault.h"
#include "framework/AppConfigParser.h"
#include "framework/PathAPI.h"

#include <memory>
#include <string>
#include <vector>

namespace Vorlund {

// The configuration read from an XML file, followed by the default search paths. Made with its collaborators, loaded
// once by the module manager on the main thread, then only read.
class AppConfigFile : public AppConfigDefault {
 public:
  // Null collaborators are kept as null: load then reports MODULE_STATUS_INVALID_STATE.
  AppConfigFile(std::wstring path, std::shared_ptr<PathAPI> pathApi, std::shared_ptr<AppConfigParser> parser);

  // Reads and parses the file. The search paths become the file's followed by the defaults; a bus record without a
  // binary file becomes the default record. MODULE_STATUS_UNSUCCESSFUL when the file cannot be read, the parser's
  // status when it fails (nothing is stored then). Malformed XML raises the parser's exception.
  ModuleStatus load() override;
  std::wstring getAppCode() override;
  std::vector<std::wstring> getSearchPaths() override;
  QuorlinkConfig getQuorlinkConfig() override;
  std::vector<ModuleConfig> getModuleConfigs() override;

 private:
  std::wstring path_;
  std::shared_ptr<AppConfigParser> parser_;
  std::shared_ptr<PathAPI> pathApi_;
  std::wstring appcode_;
  std::vector<std::wstring> searchPaths_;
  QuorlinkConfig quorlinkConfig_;
  std::vector<ModuleConfig> moduleConfigs_;
};

}  // namespace Vorlund
