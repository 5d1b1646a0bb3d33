// HTML character entities: the named-entity table with its lookups by name
// length and by value, entity decoders for 8-bit and UTF-16 text, decoding of
// whole texts mixing entities, line breaks and \u escapes, and small HTML
// builders (an element with attributes, a colour as "#RRGGBB").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/rtl_exceptions.h"

namespace qel {

QEL_DECLARE_EXCEPTION(EHtmlException, Exception);

enum class EXHTMLStandard : uint8_t { XML_1, HTML_2_0, HTML_3_2, HTML_4_0, HTML_5_0, HTML_NONSTANDARD };

struct TCharEntity {
  const char* nameA = nullptr;
  const char16_t* nameW = nullptr;
  int32_t nlen = 0;       // name length; for numeric references the characters between "&" and ";"
  char16_t value = 0;     // one UTF-16 code unit
  EXHTMLStandard Standard = EXHTMLStandard::HTML_NONSTANDARD;
};

struct TCharEntityComparer {
  // -1, 0 or 1 by value.
  static int Compare(const TCharEntity& left, const TCharEntity& right);
};

// The 254 named entities in ascending order of value.
std::span<const TCharEntity> html_entity_table();
// The entities whose names have the given length (2 to 8), in table order;
// empty for other lengths.
std::span<const TCharEntity* const> html_entities_of_length(int length);
// The entity of a code unit below 256, or an entry with no name and value 0
// when there is none.
const TCharEntity& html_entity_of_value(uint8_t value);

// What an entity decoder does with a malformed entity.
enum HtmlErrorMode : int {
  html_error_report = 0,   // return false
  html_error_literal = 1,  // read the "&" as a plain character
  html_error_raise = 2,    // raise EHtmlException
};

// Decodes the entity at cursor (on an "&", before end). On success the
// cursor moves past the ";". Faults follow the error mode; in report mode the
// UTF-16 decoder still accepts a numeric reference with a bad digit or a value
// beyond 16 bits (keeping what it read, cut to 16 bits), the 8-bit decoder
// does not. A NUL also ends the text.
bool html_decode_entity(const char16_t*& cursor, const char16_t* end, TCharEntity& entity, int error_mode);
bool html_decode_entity_a(const char*& cursor, const char* end, TCharEntity& entity, int error_mode);

// Decodes entities and \uXXXX escapes and turns LF, CR, CR LF and LF CR into
// LF, up to the end of the text or a NUL. False when an entity (report mode)
// or an escape is malformed; out then holds what was decoded before it.
bool html_decode_text(std::string_view text, std::string& out, int error_mode);

// Replaces every \uXXXX escape by its character (pairs of escaped surrogates
// give one character) and cuts the string; returns its new length in bytes.
// An escape without four hexadecimal digits stays as it is.
size_t json_unescape_in_place(std::string& text);

struct TKeyValue {
  std::string key;
  std::string value;
};

// "<tag key="value" ...>content</tag-name>"; an empty tag gives the content.
std::string html_element(std::string_view content, std::string_view tag, std::span<const TKeyValue> attributes = {});
// "#RRGGBB" of a colour with red in the lowest byte.
std::string color_to_html(uint32_t color);

}  // namespace qel
