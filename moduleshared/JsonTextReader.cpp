/*
 * Screens the text first, so RapidJSON's iterative parse never reaches what JsonTextScreen
 * refuses.
 */
#include "moduleshared/JsonTextReader.h"

namespace Corvane {

bool JsonTextReader::readDocument(JsonDocument& document, const std::wstring& text) {
  return JsonTextScreen::passes(text) && !document.Parse<rapidjson::kParseIterativeFlag>(text.c_str()).HasParseError();
}

}  // namespace Corvane
