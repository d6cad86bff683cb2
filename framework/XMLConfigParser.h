#pragma once

#include "framework/AppConfigParser.h"
#include "framework/PathHelpers.h"

#include <memory>
#include <string>
#include <vector>

namespace Vorlund {

// Reads the XML application configuration:
//
//   <Application appcode="...">
//     <SearchPaths><Path path="$(App.Folder)modules"/></SearchPaths>
//     <Quorlink binary_file="Quorlink.dll" binary_path="" config_file="" config_path=""/>
//     <Modules>
//       <Module name="..." binary_file="..." binary_path="" config_file="" config_path="">
//         <Subscription name="Topic" trigger_load="true"/>
//       </Module>
//     </Modules>
//   </Application>
//
// Names are matched exactly and case-sensitively, among the direct children of the element named. The paths of
// "Path", "Quorlink" and "Module" are macro-expanded; file names are taken as written. From the first "Subscription"
// child of a "Module" on, every following sibling element counts as a subscription, whatever its name.
class XMLConfigParser : public AppConfigParser {
 public:
  // A null pathHelpers is replaced by one with default collaborators.
  explicit XMLConfigParser(std::shared_ptr<PathHelpers> pathHelpers = nullptr);

  // Parses text up to its first NUL. Only the module list is emptied first; the appcode, the search paths (which a
  // further parse appends to) and the bus record keep what an earlier parse left until this one replaces them.
  // MODULE_STATUS_NOT_FOUND for a missing required element or attribute, MODULE_STATUS_DATA_ERROR when a path
  // cannot be expanded, MODULE_STATUS_UNSUCCESSFUL when the text cannot be copied; the first failure ends the parse,
  // and modules read before it stay in the list. Malformed XML, and a document whose elements nest deeper than
  // kMaxXmlNesting, raise rapidxml::parse_error, which is left to the caller's guard.
  ModuleStatus parse(const std::wstring& text) override;
  std::wstring getAppCode() override;
  std::vector<std::wstring> getSearchPaths() override;
  QuorlinkConfig getQuorlinkConfig() override;
  std::vector<ModuleConfig> getModuleConfigs() override;

 private:
  std::shared_ptr<PathHelpers> pathHelpers_;
  std::wstring appcode_;
  std::vector<std::wstring> searchPaths_;
  QuorlinkConfig quorlinkConfig_;
  std::vector<ModuleConfig> moduleConfigs_;
};

}  // namespace Vorlund
