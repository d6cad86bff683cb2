#pragma once

#include <string>

namespace Vorlund {

// The message-bus library of the application configuration.
struct QuorlinkConfig {
  std::wstring config_file;
  std::wstring config_path;
  std::wstring binary_file;
  std::wstring binary_path;
};

}  // namespace Vorlund
