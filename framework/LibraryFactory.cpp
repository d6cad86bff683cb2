/*
 * The factory keeps one loader, a default one when none is passed. It hands that same shared_ptr
 * to every library it makes, so the loader lives as long as the last library object. Each call
 * builds a new object; nothing is cached or loaded here.
 */
#include "framework/LibraryFactory.h"

#include <utility>

namespace Vorlund {

LibraryFactory::LibraryFactory(std::shared_ptr<DllLoader> loader)
    : loader_(loader ? std::move(loader) : std::make_shared<DllLoader>()) {}

std::shared_ptr<QuorlinkLib> LibraryFactory::createQuorlinkLib(const QuorlinkConfig& config,
                                                               const std::wstring& directory) {
  return std::make_shared<QuorlinkLib>(loader_, config, directory);
}

std::shared_ptr<ModuleLib> LibraryFactory::createModuleLib(const ModuleConfig& config,
                                                           const std::wstring& directory) {
  return std::make_shared<ModuleLib>(loader_, config, directory);
}

}  // namespace Vorlund
