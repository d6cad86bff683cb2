/*
 * Answers version questions for a fake of VerifyVersionInfoW. The single field bit of the type
 * mask picks both the release value to test and which three-bit condition to read from the
 * condition mask.
 */
#include "tests/harness/VersionQuestions.h"

#include <gtest/gtest.h>

namespace test {
namespace {

bool Compare(DWORD actual, DWORD asked, unsigned condition) {
  switch (condition) {
    case VER_EQUAL: return actual == asked;
    case VER_GREATER: return actual > asked;
    case VER_GREATER_EQUAL: return actual >= asked;
    case VER_LESS: return actual < asked;
    case VER_LESS_EQUAL: return actual <= asked;
    default: ADD_FAILURE() << "unexpected condition " << condition; return false;
  }
}

}  // namespace

bool AnswerVersionQuestion(const ReleaseFacts& release, const OSVERSIONINFOEXW& info, std::uint32_t typeMask,
                           std::uint64_t conditionMask) {
  unsigned bit = 0;
  while (bit < 32 && (typeMask >> bit) != 1) ++bit;
  // The condition mask holds three bits per field, in the order of the field bits.
  const unsigned condition = static_cast<unsigned>(conditionMask >> (3 * bit)) & 7;
  switch (typeMask) {
    case VER_PLATFORMID: return Compare(release.platformId, info.dwPlatformId, condition);
    case VER_MAJORVERSION: return Compare(release.major, info.dwMajorVersion, condition);
    case VER_MINORVERSION: return Compare(release.minor, info.dwMinorVersion, condition);
    case VER_SERVICEPACKMAJOR: return Compare(release.servicePack, info.wServicePackMajor, condition);
    default: ADD_FAILURE() << "one question at a time, got type mask " << typeMask; return false;
  }
}

}  // namespace test
