#pragma once

#include <string>

namespace Vorlund {

// The face of a bus client that its owner configures.
class ModuleClient {
 public:
  // The subscriber name given to the bus for every subscription; set before the first one.
  virtual void setModuleName(const std::wstring& name) = 0;
  virtual ~ModuleClient() = default;
};

}  // namespace Vorlund
