#include <algorithm>
#include <mutex>

#include "core/utils_streams.h"
#include "log/log_context.h"
#include "log/log_group.h"
#include "log/log_helpers.h"

namespace qel {

TLogRoot::TLogRoot()
    : TLogGroup(GroupTag{}, "root"),
      Fcontexts(std::make_shared<TLogContextDictionary>()),
      FFormat_settings(log_default_format_settings()),
      Fcheck_string(log_check_glyphs) {
  Fheader = "{module}:{pid} Log session start {date_short} at {time_short}";
  Ffooter = "{module}:{pid} Log session stop after {duration}";
}

ILogContextDictionaryRef TLogRoot::context_dictionary() {
  std::shared_lock lock(FMrew);
  return Fcontexts;
}

int32_t TLogRoot::group_indent() {
  std::shared_lock lock(FMrew);
  return Fgroup_indent;
}

void TLogRoot::set_group_indent(int32_t value) {
  std::unique_lock lock(FMrew);
  Fgroup_indent = std::clamp(value, 0, 16);
}

TFormatSettings TLogRoot::format_settings() {
  std::shared_lock lock(FMrew);
  return FFormat_settings;
}

void TLogRoot::set_format_settings(const TFormatSettings& value) {
  std::unique_lock lock(FMrew);
  FFormat_settings = value;
}

std::string TLogRoot::check_string(ECheckValue value) {
  if (value >= kCheckValueCount) return {};
  std::shared_lock lock(FMrew);
  return Fcheck_string[value];
}

void TLogRoot::set_check_string(ECheckValue value, std::string_view text) {
  if (value >= kCheckValueCount) return;
  std::unique_lock lock(FMrew);
  Fcheck_string[value] = text;
}

void TLogRoot::Assign(const ILogEventRef& Src) {
  if (auto* src = dynamic_cast<TLogRoot*>(Src.get()); src && src != this) {
    Fcontexts = src->Fcontexts;
    Fgroup_indent = src->Fgroup_indent;
    FFormat_settings = src->FFormat_settings;
    Fcheck_string = src->Fcheck_string;
  }
  TLogGroup::Assign(Src);
}

void TLogRoot::save_inner(TStream& s) {
  TLogGroup::save_inner(s);
  std::shared_lock lock(FMrew);
  log_write_svint(s, Fgroup_indent);
  log_write_uvint(s, kCheckValueCount);
  for (int i = 0; i < kCheckValueCount; ++i) {
    log_write_uvint(s, static_cast<uint64_t>(i));
    TStreamHelper::write_utf8_string(s, Fcheck_string[i]);
  }
}

void TLogRoot::load_inner(TStream& s) {
  TLogGroup::load_inner(s);
  const int64_t indent = log_read_svint(s);
  const uint64_t count = log_read_uvint(s);
  std::vector<std::pair<uint64_t, std::string>> pairs;
  // Each pair takes at least two bytes, so a damaged count ends at the end of the record.
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t index = log_read_uvint(s);
    std::string text;
    TStreamHelper::read_utf8_string(s, text);
    if (index < kCheckValueCount) pairs.emplace_back(index, std::move(text));
  }
  std::unique_lock lock(FMrew);
  Fgroup_indent = static_cast<int32_t>(std::clamp<int64_t>(indent, 0, 16));
  for (auto& [index, text] : pairs) Fcheck_string[index] = std::move(text);
}

bool TLogRoot::Load(const TBinLogHeader& header, TStream* src, ILogEventRef& inst) {
  inst.reset();
  if (!src || header.block_id != log_tag_root()) return false;
  auto root = Create();
  root->load_inner(*src);
  inst = root;
  return true;
}

}  // namespace qel
