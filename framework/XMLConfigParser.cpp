#include "framework/XMLConfigParser.h"

#include "framework/XmlNesting.h"

#include <rapidxml/rapidxml.hpp>

#include <new>
#include <utility>

namespace {

using Node = rapidxml::xml_node<wchar_t>;

// An absent attribute reads as the empty text.
bool ReadAttribute(const Node& element, const wchar_t* name, std::wstring& value) {
  const rapidxml::xml_attribute<wchar_t>* attribute = element.first_attribute(name);
  if (attribute == nullptr) {
    value.clear();
    return false;
  }
  value.assign(attribute->value(), attribute->value_size());
  return true;
}

std::wstring OptionalAttribute(const Node& element, const wchar_t* name) {
  std::wstring value;
  ReadAttribute(element, name, value);
  return value;
}

bool ReadsAsTrue(const std::wstring& value) { return value == L"true" || value == L"1"; }

// The part of a library record that the bus and the modules share: "binary_file" is required, the other names are
// optional, and the two folders are macro-expanded, config_path first.
template <typename LibraryRecord>
ModuleStatus ReadLibraryFiles(const Node& element, Vorlund::PathHelpers& pathHelpers, LibraryRecord& record) {
  if (!ReadAttribute(element, L"binary_file", record.binary_file)) return MODULE_STATUS_NOT_FOUND;
  record.config_file = OptionalAttribute(element, L"config_file");
  record.config_path = OptionalAttribute(element, L"config_path");
  record.binary_path = OptionalAttribute(element, L"binary_path");
  if (!pathHelpers.expandMacros(record.config_path)) return MODULE_STATUS_DATA_ERROR;
  if (!pathHelpers.expandMacros(record.binary_path)) return MODULE_STATUS_DATA_ERROR;
  return MODULE_STATUS_SUCCESS;
}

}  // namespace

namespace Vorlund {

XMLConfigParser::XMLConfigParser(std::shared_ptr<PathHelpers> pathHelpers)
    : pathHelpers_(pathHelpers ? std::move(pathHelpers) : std::make_shared<PathHelpers>()) {}

ModuleStatus XMLConfigParser::parse(const std::wstring& text) {
  moduleConfigs_.clear();

  // RapidXML parses in place: it needs a writable, NUL-terminated copy that lives as long as the document.
  std::vector<wchar_t> buffer;
  try {
    const std::size_t length = text.find(L'\0');
    buffer.assign(text.begin(), length == std::wstring::npos ? text.end() : text.begin() + length);
    buffer.push_back(L'\0');
  } catch (const std::bad_alloc&) {
    return MODULE_STATUS_UNSUCCESSFUL;
  }

  // The parser recurses once per nesting level: a document deep enough to exhaust the stack is refused first, the
  // way the parser refuses any malformed text.
  if (xmlNestingDepth(buffer.data(), kMaxXmlNesting) > kMaxXmlNesting) {
    throw rapidxml::parse_error("elements nested too deeply", buffer.data());
  }
  rapidxml::xml_document<wchar_t> document;
  document.parse<0>(buffer.data());

  const Node* application = document.first_node(L"Application");
  if (application == nullptr) return MODULE_STATUS_NOT_FOUND;

  std::wstring appcode;
  if (!ReadAttribute(*application, L"appcode", appcode)) return MODULE_STATUS_NOT_FOUND;
  appcode_ = std::move(appcode);

  if (const Node* searchPaths = application->first_node(L"SearchPaths")) {
    for (const Node* path = searchPaths->first_node(L"Path"); path != nullptr; path = path->next_sibling(L"Path")) {
      std::wstring folder;
      if (!ReadAttribute(*path, L"path", folder)) return MODULE_STATUS_NOT_FOUND;
      if (!pathHelpers_->expandMacros(folder)) return MODULE_STATUS_DATA_ERROR;
      searchPaths_.push_back(std::move(folder));
    }
  }

  if (const Node* quorlink = application->first_node(L"Quorlink")) {
    QuorlinkConfig record;
    const ModuleStatus status = ReadLibraryFiles(*quorlink, *pathHelpers_, record);
    if (status != MODULE_STATUS_SUCCESS) return status;
    quorlinkConfig_ = std::move(record);
  }

  const Node* modules = application->first_node(L"Modules");
  if (modules == nullptr) return MODULE_STATUS_SUCCESS;
  for (const Node* module = modules->first_node(L"Module"); module != nullptr;
       module = module->next_sibling(L"Module")) {
    ModuleConfig record;
    if (!ReadAttribute(*module, L"name", record.name)) return MODULE_STATUS_NOT_FOUND;
    const ModuleStatus status = ReadLibraryFiles(*module, *pathHelpers_, record);
    if (status != MODULE_STATUS_SUCCESS) return status;

    // Every element from the first "Subscription" on is a subscription; text between them is not.
    for (const Node* subscription = module->first_node(L"Subscription"); subscription != nullptr;
         subscription = subscription->next_sibling()) {
      if (subscription->type() != rapidxml::node_element) continue;
      SubscriptionConfig topic;
      if (!ReadAttribute(*subscription, L"name", topic.name)) return MODULE_STATUS_NOT_FOUND;
      std::wstring triggerLoad;
      topic.trigger_load = !ReadAttribute(*subscription, L"trigger_load", triggerLoad) || ReadsAsTrue(triggerLoad);
      record.subscriptions.push_back(std::move(topic));
    }
    moduleConfigs_.push_back(std::move(record));
  }
  return MODULE_STATUS_SUCCESS;
}

std::wstring XMLConfigParser::getAppCode() { return appcode_; }

std::vector<std::wstring> XMLConfigParser::getSearchPaths() { return searchPaths_; }

QuorlinkConfig XMLConfigParser::getQuorlinkConfig() { return quorlinkConfig_; }

std::vector<ModuleConfig> XMLConfigParser::getModuleConfigs() { return moduleConfigs_; }

}  // namespace Vorlund
