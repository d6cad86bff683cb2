#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>

namespace test {

// The release a fake of the OS-version API describes.
struct ReleaseFacts {
  DWORD platformId;
  DWORD major;
  DWORD minor;
  WORD servicePack;
};

// Answers one yes/no question of VerifyVersionInfoW about release: the one field that typeMask names, compared with
// info by the condition that conditionMask holds for it. A question about several fields, or an unknown field or
// condition, fails the running test.
bool AnswerVersionQuestion(const ReleaseFacts& release, const OSVERSIONINFOEXW& info, std::uint32_t typeMask,
                           std::uint64_t conditionMask);

}  // namespace test
