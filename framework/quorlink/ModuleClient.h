#pragma once

#include <string>

namespace Vorlund {

// The face of a bus client that its owner configures, and closes before it goes.
class ModuleClient {
 public:
  // The subscriber name given to the bus for every subscription; set before the first one.
  virtual void setModuleName(const std::wstring& name) = 0;
  virtual ~ModuleClient() = default;

  // Ends the client's traffic for good, for an owner that is about to be destroyed while the bus may still deliver
  // to it. From the call on, no subscriber callback begins; when it returns, every subscription has been ended at
  // the bus, no subscriber callback runs on another thread, and no reply callback runs or will come (replies to the
  // callbacks' requests still arrive while they are waited for). Subscriptions and requests made afterwards are
  // refused with MODULE_STATUS_INVALID_STATE; publishing goes on.
  // It waits for the callbacks running on other threads, so the caller must hold nothing that one of them waits for;
  // a callback of the calling thread itself (closing from inside a callback) is not waited for.
  virtual void close() = 0;
};

}  // namespace Vorlund
