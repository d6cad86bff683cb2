#include "support/etwlogging/CDefaultLogBuilder.h"

#include <new>

namespace ETWLogging {
namespace {

CDefaultLogBuilder* g_defaultLogBuilder = nullptr;

}  // namespace

bool CDefaultLogBuilder::Build(const wchar_t*, HINSTANCE, const wchar_t*, std::int32_t, CLoggingIf**,
                               Zephrane::CRegKey*) {
  return false;
}

bool CDefaultLogBuilder::Build_ex(const wchar_t*, const wchar_t*, HINSTANCE, const wchar_t*, std::int32_t,
                                  CLoggingIf**, Zephrane::CRegKey*) {
  return false;
}

CLogBuilderIf_ex* GetDefaultLogBuilder() {
  if (g_defaultLogBuilder == nullptr) g_defaultLogBuilder = new (std::nothrow) CDefaultLogBuilder();
  return g_defaultLogBuilder;
}

void ReleaseDefaultLogBuilder() {
  delete g_defaultLogBuilder;
  g_defaultLogBuilder = nullptr;
}

}  // namespace ETWLogging
