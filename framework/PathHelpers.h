#pragma once

#include "framework/RegistryAPI.h"
#include "framework/ShlObjAPI.h"
#include "support/zephrane/OSInfoProxy.h"
#include "support/zephrane/WinOSVersionAPI.h"

#include <memory>
#include <string>

namespace Vorlund {

// Expands the path macros of the application configuration and of the default search paths: "$(App.Folder)",
// "$(App.Path)", "$(App.Binary)", "$(App.Name)", "$(OS.Platform)", "$(Vessary.InstallDir)" and the shell's known
// folders "$(FOLDERID_...)". Any thread may expand.
class PathHelpers {
 public:
  using OSInfo = Zephrane::internal::OSInfoProxy<Zephrane::WinOSVersionAPI>;
  struct _Impl;

  // Each null collaborator is replaced by a default one.
  explicit PathHelpers(std::shared_ptr<ShlObjAPI> shlObjApi = nullptr, std::shared_ptr<OSInfo> osInfo = nullptr,
                       std::shared_ptr<RegistryAPI> registryApi = nullptr);
  virtual ~PathHelpers() = default;

  // Replaces every macro token of inOut in one left-to-right pass: an expansion is not searched again, and text
  // outside tokens is copied unchanged. A token that is unknown (names are case-sensitive) or whose value is not
  // available (registry value missing, known folder or executable path unreadable) stays as written. Returns true;
  // a failure to allocate leaves inOut unchanged and propagates as an exception.
  virtual bool expandMacros(std::wstring& inOut);

 private:
  std::shared_ptr<_Impl> impl_;
};

}  // namespace Vorlund
