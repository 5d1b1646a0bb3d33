// Reading and writing a value somewhere inside a record or an object, named by
// a path of field and property names ("inner.a", "Child-Width"), and sets to
// and from lists of element names ("[LK_DEBUG,LK_VERBOSE]").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/rtl_reflection.h"

namespace qel {

// The value at path; false when the path leads to no member.
bool rtti_get_field_value(const void* record, const TTypeInfo* type, std::string_view path, TValue& value);
bool rtti_get_property_value(TObject* obj, std::string_view path, TValue& value);
// Writes text into the member at path (record fields: the last name is found
// ignoring case, and "name:element" with a Boolean text adds or removes one
// set element). False when nothing was written.
bool rtti_set_field_text(void* record, const TTypeInfo* type, std::string_view path, std::string_view text);
bool rtti_set_property_text(TObject* obj, std::string_view path, std::string_view text);
// Writes a value of the member's own kind; false for another kind.
bool rtti_set_field_value(void* record, const TTypeInfo* type, std::string_view path, const TValue& value);
bool rtti_set_property_value(TObject* obj, std::string_view path, const TValue& value);

// Converts text into a value of the type (numbers in the invariant format,
// enumeration names, Boolean texts, set texts); false when it does not convert.
bool rtti_text_to_value(const TTypeInfo& type, std::string_view text, void* storage);

// Sets of 1, 2, 4 or 8 bytes; bit n stands for the element of ordinal n.
bool set_to_names(const void* set, const TTypeInfo* type, std::vector<std::string>& names);
// "[A,B]" (or "A,B" with no_brackets); empty for a type that is no such set.
std::string set_to_text(const void* set, const TTypeInfo* type, bool no_brackets = false);
// Adds (or with remove, removes) the elements named in text; the others keep
// their state. True when every name was recognised.
bool text_to_set(void* set, const TTypeInfo* type, std::string_view text, bool remove = false);
// A name selects the element of that exact name (ignoring case), else the one
// element whose name starts with it; a name matching none or several is not
// recognised (false), and the remaining names are still applied.
bool set_change_elements(void* set, const TTypeInfo* type, const std::vector<std::string>& names, bool remove);

template <class E, class B>
std::string set_to_text(const TSet<E, B>& set, bool no_brackets = false) {
  return set_to_text(&set, type_of<TSet<E, B>>(), no_brackets);
}
template <class E, class B>
bool text_to_set(TSet<E, B>& set, std::string_view text, bool remove = false) {
  return text_to_set(&set, type_of<TSet<E, B>>(), text, remove);
}

}  // namespace qel
