#pragma once

#include "support/etwlogging/CLogBuilderIf.h"

namespace ETWLogging {

// The process logger's builder. No back end is available yet: every build fails and the process logs nothing.
class CDefaultLogBuilder final : public CLogBuilderIf_ex {
 public:
  bool Build(const wchar_t* groupName, HINSTANCE moduleInstance, const wchar_t* hostName, std::int32_t mechanism,
             CLoggingIf** out, Zephrane::CRegKey* configKey) override;
  bool Build_ex(const wchar_t* configName, const wchar_t* groupName, HINSTANCE moduleInstance,
                const wchar_t* hostName, std::int32_t mechanism, CLoggingIf** out,
                Zephrane::CRegKey* configKey) override;
};

}  // namespace ETWLogging
