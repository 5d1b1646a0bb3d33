// What the text tests share: a recorder of a style's change reports.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "text/text_typesettings.h"

namespace qel::test {

// Collects the reports of a style (its OnChanged) or of a list (its hook).
struct TReportRecorder {
  std::mutex m;
  std::vector<std::pair<TTypeSettingEntry*, std::string>> reports;

  TEntryModifiedEvent handler() {
    return [this](TTypeSettingEntry* sender, const std::string& props) {
      std::lock_guard lock(m);
      reports.emplace_back(sender, props);
    };
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(m);
    std::vector<std::string> out;
    for (const auto& r : reports) out.push_back(r.second);
    return out;
  }
  void clear() {
    std::lock_guard lock(m);
    reports.clear();
  }
};

}  // namespace qel::test
