#pragma once

#include "framework/message/Message.h"
#include "modulebase/BaseModule.h"

#include <memory>

namespace Corvane {

// The relaying module object of Corvaner.dll: subscribes to "Context.Retrieved" when it is initialised, hands the
// record of the first message it receives to the platform service and asks to be unloaded. No state of its own.
class CorvanerImpl : public Vorlund::BaseModule {
 public:
  // The result of subscribeToEvent.
  ModuleStatus initialize() override;

  // Subscribes to "Context.Retrieved"; the subscription's status, logged when it is not success.
  ModuleStatus subscribeToEvent();

  // Runs on a thread of the bus. Sends the message's record once (SetEnrollmentData), logs a result other than 0,
  // then asks to be unloaded, on every path: no exception leaves it, and it always returns MODULE_STATUS_SUCCESS.
  ModuleStatus callbackContextRetrieved(std::shared_ptr<Vorlund::Message> message);
};

}  // namespace Corvane
