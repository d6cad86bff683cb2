#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>

namespace Zephrane {
class CRegKey;
}

namespace ETWLogging {

class CLoggingIf;

// Makes the process logger. On success *out holds a new, initialised logger; on failure *out is untouched.
class CLogBuilderIf {
 public:
  virtual bool Build(const wchar_t* groupName, HINSTANCE moduleInstance, const wchar_t* hostName,
                     std::int32_t mechanism, CLoggingIf** out, Zephrane::CRegKey* configKey) = 0;

 protected:
  ~CLogBuilderIf() = default;
};

class CLogBuilderIf_ex : public CLogBuilderIf {
 public:
  virtual bool Build_ex(const wchar_t* configName, const wchar_t* groupName, HINSTANCE moduleInstance,
                        const wchar_t* hostName, std::int32_t mechanism, CLoggingIf** out,
                        Zephrane::CRegKey* configKey) = 0;

 protected:
  ~CLogBuilderIf_ex() = default;
};

// The process-wide builder, made on first use.
CLogBuilderIf_ex* GetDefaultLogBuilder();
// Deletes the process-wide builder at exit.
void ReleaseDefaultLogBuilder();

}  // namespace ETWLogging
