// Feeds arbitrary JSON to the readers of the JSON forms of text styles and
// fonts (a saved test-pattern text style). Every input must end in a loaded
// style, a refusal or the colour error: never a crash, undefined behaviour or
// a half-loaded style. What was read is written again as JSON and as an ASS
// style line, to walk the writers over it.
//
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/rtl_exceptions.h"
#include "text/text_typesettings.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TLogJson document = TLogJson::parse(text, nullptr, false);
  if (document.is_discarded()) return 0;

  TTypeSettingEntry style;
  const std::string before = style.ToJSON().dump();
  try {
    if (style.LoadFromJSON(&document)) {
      (void)style.ToJSON().dump();
      (void)style.build_ass_style_line();
      (void)style.ToString();
    } else if (style.ToJSON().dump() != before) {
      std::abort();  // a refused object must change nothing
    }
  } catch (const Exception&) {
    if (style.ToJSON().dump() != before) std::abort();  // a bad colour must change nothing
  }

  TQELFont font;
  if (font.LoadFromJSON(&document)) {
    (void)font.ToJSON().dump();
    (void)font.ToString();
  }
  return 0;
}
