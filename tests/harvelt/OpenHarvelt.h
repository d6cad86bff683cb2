#pragma once

#include "harvelt/HarveltImpl.h"

#include <string>
#include <unordered_map>

namespace test {

// A gathering module object whose gathered values a test reads and presets, for the sources run one at a time.
class OpenHarvelt : public Corvane::HarveltImpl {
 public:
  std::unordered_map<std::wstring, std::wstring>& Data() { return _data; }
};

}  // namespace test
