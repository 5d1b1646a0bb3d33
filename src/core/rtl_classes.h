// A list of text lines, each with an optional associated object (not owned):
// what reports and the object store use where a list of strings is asked for.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/rtl_reflection.h"

namespace qel {

class TStringList : public TObject {
  QEL_CLASS(TStringList, TObject)

 public:
  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& Strings(int index) const { return items_.at(static_cast<size_t>(index)).first; }
  TObject* Objects(int index) const { return items_.at(static_cast<size_t>(index)).second; }
  int Add(std::string text) { return AddObject(std::move(text), nullptr); }
  int AddObject(std::string text, TObject* obj) {
    items_.emplace_back(std::move(text), obj);
    return Count() - 1;
  }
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

 private:
  std::vector<std::pair<std::string, TObject*>> items_;
  int update_count_ = 0;
};

}  // namespace qel
