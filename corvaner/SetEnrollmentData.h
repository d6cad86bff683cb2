#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <string>

namespace Corvane {

// Hands the gathered record to the platform service as this machine's enrollment data.
class SetEnrollmentData {
 public:
  // Purges the record's empty values and makes one enrollment call with the application id, the purged record
  // and VARIANT_TRUE. Returns the call's HRESULT unlogged; the creation's failure, logged, when the platform client
  // cannot be created. Never throws: running out of memory gives E_OUTOFMEMORY and any other exception
  // E_UNEXPECTED, without a record of its own (the caller logs the result).
  static HRESULT Execute(const std::wstring& record) noexcept;

  // Drops the members whose value is the empty string and keeps every other member, in its order, with its value
  // as received (a number with its own text), compactly. A record in which the flat splitter finds no piece, that
  // is not a JSON object, or that the writer could not write whole, stays as it is; so does one whose rebuilt text
  // would be the same. Any depth of the record costs heap, not stack.
  static void purgeEmptyValuesFromJson(std::wstring& record);
};

}  // namespace Corvane
