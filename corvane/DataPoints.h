#pragma once

#include <string>
#include <vector>

namespace Corvane {

// The data keys a run of the program requests.
class DataPoints {
 public:
  DataPoints() = delete;

  // Replaces keys with the 23 requested data keys, in record order.
  static void createDataKeysList(std::vector<std::wstring>& keys);
};

// The keys separated by ";", with no leading or trailing separator; empty for an empty list.
std::wstring joinDataKeys(const std::vector<std::wstring>& keys);

}  // namespace Corvane
