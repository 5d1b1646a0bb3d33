#include "core/rtl_classes.h"

#include "platform/ascii_case.h"

namespace qel {

QEL_CLASS_PROPS(TStringList) { return {}; }

int TStringList::IndexOf(std::string_view text) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (ascii_equal_ci(items_[i].first, text)) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> TStringList::Lines() const {
  std::vector<std::string> out;
  for (const auto& item : items_) out.push_back(item.first);
  return out;
}

}  // namespace qel
