/*
 * load fills the base's default search paths and reads the file through PathAPI. It parses the
 * text with AppConfigParser and copies the parser's records into its own fields, which the
 * overridden getters return.
 */
#include "framework/AppConfigFile.h"

#include <utility>

namespace Vorlund {

AppConfigFile::AppConfigFile(std::wstring path, std::shared_ptr<PathAPI> pathApi,
                             std::shared_ptr<AppConfigParser> parser)
    : path_(std::move(path)), parser_(std::move(parser)), pathApi_(std::move(pathApi)) {}

ModuleStatus AppConfigFile::load() {
  // Without defaults the file's own search paths still serve.
  AppConfigDefault::load();
  // This check comes after the base load, so the defaults are already filled even when
  // MODULE_STATUS_INVALID_STATE is returned.
  if (!pathApi_ || !parser_) return MODULE_STATUS_INVALID_STATE;

  std::wstring text;
  if (!pathApi_->readTextFile(path_, text)) return MODULE_STATUS_UNSUCCESSFUL;
  const ModuleStatus status = parser_->parse(text);
  // Returning here keeps every field from any earlier successful load.
  if (status != MODULE_STATUS_SUCCESS) return status;

  appcode_ = parser_->getAppCode();
  std::vector<std::wstring> searchPaths = parser_->getSearchPaths();
  const std::vector<std::wstring> defaults = AppConfigDefault::getSearchPaths();
  // With file paths {A} and defaults {F, I} the result is {A, F, I}, so the file's folders are
  // searched first.
  searchPaths.insert(searchPaths.end(), defaults.begin(), defaults.end());
  searchPaths_ = std::move(searchPaths);
  quorlinkConfig_ = parser_->getQuorlinkConfig();
  // The whole record is replaced, so any other field the file set alongside an empty binary_file
  // is dropped too.
  if (quorlinkConfig_.binary_file.empty()) quorlinkConfig_ = defaultQuorlinkConfig;
  moduleConfigs_ = parser_->getModuleConfigs();
  return MODULE_STATUS_SUCCESS;
}

std::wstring AppConfigFile::getAppCode() { return appcode_; }

std::vector<std::wstring> AppConfigFile::getSearchPaths() { return searchPaths_; }

QuorlinkConfig AppConfigFile::getQuorlinkConfig() { return quorlinkConfig_; }

std::vector<ModuleConfig> AppConfigFile::getModuleConfigs() { return moduleConfigs_; }

}  // namespace Vorlund
