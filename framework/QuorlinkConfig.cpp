/*
 * Only binary_file is filled: the bus has no configuration file, and the library is looked for in
 * the search paths.
 */
#include "framework/QuorlinkConfig.h"

namespace Vorlund {

const QuorlinkConfig defaultQuorlinkConfig{L"", L"", L"Quorlink.dll", L""};

}  // namespace Vorlund
