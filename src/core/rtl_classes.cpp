#include "core/rtl_classes.h"

#include "platform/ascii_case.h"
#include "core/string_primitives.h"

namespace qel {

QEL_CLASS_PROPS(TStringList) { return {}; }

int TStringList::IndexOf(std::string_view text) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (ascii_equal_ci(items_[i].first, text)) return static_cast<int>(i);
  return -1;
}

std::string TStringList::Names(int index) const {
  const std::string& s = Strings(index);
  const size_t sep = s.find(NameValueSeparator);
  return sep == std::string::npos ? std::string() : s.substr(0, sep);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& s = Strings(index);
  const size_t sep = s.find(NameValueSeparator);
  return sep == std::string::npos ? std::string() : s.substr(sep + 1);
}

int TStringList::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = items_[static_cast<size_t>(i)].first;
    const size_t sep = s.find(NameValueSeparator);
    if (sep == std::string::npos || sep != name.size()) continue;
    const std::string_view line_name(s.data(), sep);
    if (CaseSensitive ? line_name == name : ansi_lowercase(line_name) == ansi_lowercase(name)) return i;
  }
  return -1;
}

std::string TStringList::Values(std::string_view name) const {
  const int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(std::string_view name, std::string_view value) {
  const int i = IndexOfName(name);
  if (value.empty()) {
    Delete(i);
    return;
  }
  std::string line(name);
  line += NameValueSeparator;
  line += value;
  if (i < 0)
    Add(std::move(line));
  else
    Put(i, std::move(line));
}

std::vector<std::string> TStringList::Lines() const {
  std::vector<std::string> out;
  for (const auto& item : items_) out.push_back(item.first);
  return out;
}

}  // namespace qel
