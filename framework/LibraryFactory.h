#pragma once

#include "framework/DllLoader.h"
#include "framework/ModuleConfig.h"
#include "framework/ModuleLib.h"
#include "framework/QuorlinkConfig.h"
#include "framework/QuorlinkLib.h"

#include <memory>
#include <string>

namespace Vorlund {

// Makes the library objects of the module manager; all of them share this factory's loader. No lock: it only
// reads the loader, fixed at construction.
class LibraryFactory {
 public:
  // An empty loader makes a default DllLoader (over a default DllAPI).
  explicit LibraryFactory(std::shared_ptr<DllLoader> loader = nullptr);
  virtual ~LibraryFactory() = default;
  LibraryFactory(const LibraryFactory&) = delete;
  LibraryFactory& operator=(const LibraryFactory&) = delete;

  // directory is the folder that holds the library file; nothing is loaded yet.
  virtual std::shared_ptr<QuorlinkLib> createQuorlinkLib(const QuorlinkConfig& config, const std::wstring& directory);
  virtual std::shared_ptr<ModuleLib> createModuleLib(const ModuleConfig& config, const std::wstring& directory);

 private:
  std::shared_ptr<DllLoader> loader_;
};

}  // namespace Vorlund
