#pragma once

#include "common/QuorlinkApi.h"

namespace Vorlund {

// One bus instance and the bus library's life-cycle entry points, as resolved by QuorlinkLib.
struct MessageManagerShim {
  MessageManagerHandle* handle = nullptr;
  NewMessageManagerFunction NewMessageManager = nullptr;
  DestroyMessageManagerFunction DestroyMessageManager = nullptr;
  InitializeMessageManagerFunction InitializeMessageManager = nullptr;
  StartMessageManagerFunction StartMessageManager = nullptr;
  StopMessageManagerFunction StopMessageManager = nullptr;
};

}  // namespace Vorlund
