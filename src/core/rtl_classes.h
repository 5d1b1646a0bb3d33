// A list of text lines, each with an optional associated object (not owned):
// what reports and the object store use where a list of strings is asked for.
// Lines of the form name=value also serve as a list of named values (option
// lists handed to FFmpeg and read back from it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/rtl_reflection.h"

namespace qel {

// What a list of named values does with a second line of the same name.
enum class TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

class TStringList : public TObject {
  QEL_CLASS(TStringList, TObject)

 public:
  char NameValueSeparator = '=';
  bool CaseSensitive = false;  // names compared with their ASCII case
  TDuplicates Duplicates = TDuplicates::dupIgnore;

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& Strings(int index) const { return items_.at(static_cast<size_t>(index)).first; }
  TObject* Objects(int index) const { return items_.at(static_cast<size_t>(index)).second; }
  int Add(std::string text) { return AddObject(std::move(text), nullptr); }
  int AddObject(std::string text, TObject* obj) {
    items_.emplace_back(std::move(text), obj);
    return Count() - 1;
  }
  void PutObject(int index, TObject* obj) { items_.at(static_cast<size_t>(index)).second = obj; }
  void Put(int index, std::string text) { items_.at(static_cast<size_t>(index)).first = std::move(text); }
  void Clear() { items_.clear(); }
  void Delete(int index) {
    if (index >= 0 && index < Count()) items_.erase(items_.begin() + index);
  }
  // Position of the first line equal to text, ignoring ASCII case; -1 when none.
  int IndexOf(std::string_view text) const;
  void BeginUpdate() { ++update_count_; }
  void EndUpdate() {
    if (update_count_ > 0) --update_count_;
  }
  std::vector<std::string> Lines() const;

  // The part of a line before the first separator; empty for a line without one.
  std::string Names(int index) const;
  // The part after the first separator; empty for a line without one.
  std::string ValueFromIndex(int index) const;
  // First line whose name equals name (ASCII case ignored unless CaseSensitive); -1 when none.
  int IndexOfName(std::string_view name) const;
  // The value of the first line of that name; empty when none.
  std::string Values(std::string_view name) const;
  // Replaces the value of the first line of that name or adds name=value;
  // an empty value removes that line.
  void SetValue(std::string_view name, std::string_view value);

 private:
  std::vector<std::pair<std::string, TObject*>> items_;
  int update_count_ = 0;
};

}  // namespace qel
