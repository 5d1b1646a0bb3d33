#include "core/rtl_classes.h"

namespace qel {

QEL_CLASS_PROPS(TStringList) { return {}; }

int TStringList::IndexOf(std::string_view text) const {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  for (size_t i = 0; i < items_.size(); ++i) {
    const std::string& s = items_[i].first;
    if (s.size() != text.size()) continue;
    bool same = true;
    for (size_t k = 0; k < s.size() && same; ++k) same = lower(s[k]) == lower(text[k]);
    if (same) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::string> TStringList::Lines() const {
  std::vector<std::string> out;
  for (const auto& item : items_) out.push_back(item.first);
  return out;
}

}  // namespace qel
