/*
 * Turns the manager's parameter map, bus table and unload callback into the flat argument list
 * that a module library's InitializeModule export takes.
 */
#include "framework/ModuleShim.h"

#include <cstdint>
#include <vector>

namespace Vorlund {

ModuleStatus ModuleShim::initialize(const std::wstring& moduleName, const std::wstring& configFilePath,
                                    const ModuleParameters& parameters, const QuorlinkApiTable* table,
                                    const UnloadCallback* unload) const {
  if (table == nullptr || unload == nullptr) return MODULE_STATUS_INVALID_PARAMETER;
  // Entry i of names and entry i of values come from the same parameter, in the map's iteration
  // order; both point into the strings held by parameters.
  std::vector<const wchar_t*> names;
  std::vector<const wchar_t*> values;
  names.reserve(parameters.size());
  values.reserve(parameters.size());
  for (const auto& parameter : parameters) {
    names.push_back(parameter.first.c_str());
    values.push_back(parameter.second.c_str());
  }
  // The module object's handle goes first, then the count, the two arrays, and each table and
  // callback field separately.
  return InitializeModule(handle, moduleName.c_str(), configFilePath.c_str(),
                          static_cast<std::uint32_t>(parameters.size()), names.data(), values.data(), table->handle,
                          table->Publish, table->Request, table->InvalidateReplyCallback, table->Subscribe,
                          table->SubscribeFilter, table->Unsubscribe, unload->context, unload->function);
}

}  // namespace Vorlund
