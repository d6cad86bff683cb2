/*
 * Defines the one name that IOCContainer uses to key every registration and lookup.
 */
#include "support/zephrane/IOCContainer.h"

namespace Zephrane {

const std::wstring IOCDefaultRegistrationName = L"Unnamed registration";

}  // namespace Zephrane
