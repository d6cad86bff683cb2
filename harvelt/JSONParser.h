#pragma once

#include "moduleshared/JsonUtilities.h"

#include <string>

namespace Corvane {

// A small front over the JSON parser for the service answers the gathering module reads.
class JSONParser {
 public:
  JSONParser() = delete;

  // Parses the text up to its first NUL (one root value, nothing but blanks after it) as JsonTextReader does, so
  // that no depth exhausts the stack. False, with a level-4 record, when it does not parse or its root is not an
  // object; the document is then not to be read.
  static bool InitJsonDocument(JsonDocument& document, const std::wstring& json);

  // Moves the value of the top-level member name (up to its first NUL) into value, leaving null in its place; the
  // moved value lives in the document's allocator and must not outlive the document. False, with a level-4 record
  // naming the member, when there is no such member. The document must hold an object.
  static bool findDocumentField(JsonDocument& document, const std::wstring& name, JsonValue& value);
};

}  // namespace Corvane
