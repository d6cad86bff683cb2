#pragma once

#include <string>

namespace Vorlund {

// The message-bus library of the application configuration. The two paths are macro-expanded; an empty path means
// the file is looked for in the search paths, an empty config_file that the bus has no configuration file.
struct QuorlinkConfig {
  std::wstring config_file;
  std::wstring config_path;
  std::wstring binary_file;
  std::wstring binary_path;
};

// The bus record used when the configuration names no bus library: "Quorlink.dll" from the search paths.
extern const QuorlinkConfig defaultQuorlinkConfig;

}  // namespace Vorlund
