// Option dictionaries to and from the system's string lists.
#include <algorithm>
#include <cstdint>

#include "core/utils_text.h"
#include "ffmpeg/ffmpeg_compat.h"
#include "ffmpeg/ffmpeg_records.h"

namespace qel {

TObject* dict_slot_object(int32_t value) {
  return reinterpret_cast<TObject*>(static_cast<intptr_t>(value));
}

int32_t dict_slot_value(const TObject* slot) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(slot));
}

namespace {

// Flags that hand our own buffers to FFmpeg to free would free memory FFmpeg
// never allocated: the keys and values given here are always copied.
int copy_flags(int flags) { return flags & ~(AV_DICT_DONT_STRDUP_KEY | AV_DICT_DONT_STRDUP_VAL); }

}  // namespace

std::pair<std::string, std::string> split_key_value(std::string_view text) {
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) return {std::string(text), std::string()};
  return {ansi_trim(text.substr(0, eq)), ansi_trim(text.substr(eq + 1))};
}

// Line by line: the name and value of each name=value line; with
// objects_are_flags the line's object slot holds its av_dict_set flags,
// otherwise an object in the slot is handed over by address under the name
// "<class name>@<name>". Lines with an empty name, or with neither value nor
// object, are skipped. A case-sensitive list matches keys with their case; a
// list that does not accept duplicates keeps the first of two equal names.
AVDictionary* strings_to_dict(const TStringList* list, bool objects_are_flags) {
  if (!list) return nullptr;
  AVDictionary* dict = nullptr;
  for (int i = 0; i < list->Count(); ++i) {
    std::string name = list->Names(i);
    std::string value = list->ValueFromIndex(i);
    if (name.empty()) continue;
    TObject* object = list->Objects(i);
    int flags = 0;
    if (objects_are_flags) {
      flags = dict_slot_value(object);
      object = nullptr;
    }
    if (value.empty() || object) {
      if (!object) continue;
      name = object->ClassName() + "@" + name;
      value = std::to_string(reinterpret_cast<uintptr_t>(object));
    }
    if (list->CaseSensitive) flags |= AV_DICT_MATCH_CASE;
    if (list->Duplicates != TDuplicates::dupAccept) flags |= AV_DICT_DONT_OVERWRITE;
    av_dict_set(&dict, name.c_str(), value.c_str(), copy_flags(flags));
  }
  return dict;
}

AVDictionary* pairs_to_dict(std::span<const std::pair<std::string, std::string>> pairs, bool keep_first,
                            bool match_case) {
  const int flags = (match_case ? AV_DICT_MATCH_CASE : 0) | (keep_first ? AV_DICT_DONT_OVERWRITE : 0);
  AVDictionary* dict = nullptr;
  for (const auto& [name, value] : pairs) av_dict_set(&dict, name.c_str(), value.c_str(), flags);
  return dict;
}

AVDictionary* texts_to_dict(std::span<const std::string> texts, bool keep_first, bool match_case) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(texts.size());
  for (const std::string& t : texts) pairs.push_back(split_key_value(t));
  return pairs_to_dict(pairs, keep_first, match_case);
}

namespace {

// Option keys with a "." after their first character name a member of a
// nested option set; they carry an integer.
bool is_dotted_key(const char* key) { return key && key[0] && std::string_view(key + 1).find('.') != std::string_view::npos; }

int32_t int_or_zero(const char* text) {
  if (!text) return 0;
  int64_t v = 0;
  std::string_view s(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
    if (v > int64_t{2147483648}) return 0;
  }
  v = negative ? -v : v;
  return (v > INT32_MAX || v < INT32_MIN) ? 0 : static_cast<int32_t>(v);
}

}  // namespace

void dict_to_strings(const AVDictionary* dict, TStringList& list) {
  if (!dict) return;
  for (const AVDictionaryEntry* e = ffcompat::dict_next(dict, nullptr); e; e = ffcompat::dict_next(dict, e)) {
    if (!is_dotted_key(e->key)) {
      if (e->value)
        list.SetValue(e->key, e->value);
      else
        list.Add(e->key);
      continue;
    }
    const int32_t number = int_or_zero(e->value);
    std::string line = std::string(e->key) + list.NameValueSeparator + (e->value ? e->value : "");
    const int i = list.IndexOfName(e->key);
    if (i >= 0) {
      list.Put(i, std::move(line));
      list.PutObject(i, dict_slot_object(number));
    } else {
      list.AddObject(std::move(line), dict_slot_object(number));
    }
  }
}

void dict_to_texts(const AVDictionary* dict, std::vector<std::string>& texts) {
  if (!dict) return;
  texts.clear();
  for (const AVDictionaryEntry* e = ffcompat::dict_next(dict, nullptr); e; e = ffcompat::dict_next(dict, e)) {
    if (!e->value && !is_dotted_key(e->key))
      texts.emplace_back(e->key);
    else
      texts.push_back(std::string(e->key) + "=" + (e->value ? e->value : ""));
  }
  std::sort(texts.begin(), texts.end());
}

bool dict_get(const AVDictionary* dict, std::string_view key, std::string& value, int flags) {
  const AVDictionaryEntry* e = dict_find_entry(dict, key, flags);
  value = e && e->value ? e->value : "";
  return e != nullptr;
}

std::string dict_get_text(const AVDictionary* dict, std::string_view key) {
  std::string value;
  dict_get(dict, key, value, 0);
  return value;
}

std::string dict_get_or_default(const AVDictionary* dict, std::string_view key, std::string_view default_value,
                                int flags) {
  std::string value;
  return dict_get(dict, key, value, flags) ? value : std::string(default_value);
}

AVDictionaryEntry* dict_find_entry(const AVDictionary* dict, std::string_view key, int flags) {
  if (!dict) return nullptr;
  return av_dict_get(dict, std::string(key).c_str(), nullptr, flags);
}

bool dict_set(AVDictionary** dict, std::string_view key, std::string_view value, int flags) {
  return av_dict_set(dict, std::string(key).c_str(), std::string(value).c_str(), copy_flags(flags)) == 0;
}

}  // namespace qel
