#include "filters/U_FilteringBase.h"

#include "core/U_enhanced_collections.h"
#include "core/rtl_classes.h"
#include "core/rtl_exceptions.h"
#include "platform/ascii_case.h"

namespace qel {

QEL_CLASS_PROPS(Tfilter_base) { return {}; }
QEL_CLASS_PROPS(Tfilter_chain) { return {}; }

namespace {

[[noreturn]] void list_index_error(int64_t position) {
  throw EListError("List index out of bounds (" + std::to_string(position) + ")");
}

std::string trim_blanks(std::string_view text) {
  size_t first = 0, last = text.size();
  while (first < last && text[first] == ' ') ++first;
  while (last > first && text[last - 1] == ' ') --last;
  return std::string(text.substr(first, last - first));
}

// Passes over a group whose "(" was just read; a group that never closes
// runs to the end of the text.
void skip_group(const char*& pos, const char* end) {
  const char* before = pos;
  skip_property_group(pos, end);
  if (pos == before) pos = end;
}

// The property reader cannot take a class without published properties (it
// reports failure without reading), so such a filter's section is passed over.
bool has_readable_properties(TObject* obj) {
  return !obj->ClassInfo()->props().empty() || as_collection(obj) != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tfilter_base

void Tfilter_base::Reset() {
  std::lock_guard lock(FMonitor);
  FStats.fill(0);
  FTicks = 0;
}

std::string Tfilter_base::friendly_name() const {
  std::string name = ClassName();
  if (!name.empty()) name.erase(0, 1);
  for (char& c : name) c = ascii_to_lower(c);
  if (const size_t at = name.find("_filter"); at != std::string::npos) name.erase(at, 7);
  if (!name.empty() && (name[0] == 't' || name[0] == 'T')) name.erase(0, 1);
  name.insert(0, "filter.");
  if (const int32_t order = class_index(); order >= 0) name += "#" + std::to_string(order);
  return name;
}

int32_t Tfilter_base::class_index() const {
  Tfilter_chain* owner = Fowner;
  if (owner == nullptr) return -1;
  std::lock_guard lock(owner->Flist_lock);
  const TClassInfo* mine = ClassInfo();
  int32_t same = 0;
  for (const auto& f : owner->Flist) {
    if (f.get() == this) return same;
    if (f->ClassInfo() == mine) ++same;
  }
  return -1;
}

int32_t Tfilter_base::index() const {
  Tfilter_chain* owner = Fowner;
  if (owner == nullptr) return -1;
  std::lock_guard lock(owner->Flist_lock);
  return owner->position_of(this);
}

void Tfilter_base::set_index(int32_t position) {
  Tfilter_chain* owner = Fowner;
  if (owner == nullptr) return;
  std::lock_guard lock(owner->Flist_lock);
  const int32_t current = owner->position_of(this);
  if (current < 0) return;
  if (position < 0 || position >= static_cast<int32_t>(owner->Flist.size())) list_index_error(position);
  std::swap(owner->Flist[static_cast<size_t>(current)], owner->Flist[static_cast<size_t>(position)]);
}

bool Tfilter_base::Enabled() const {
  std::lock_guard lock(FMonitor);
  return FEnabled;
}

void Tfilter_base::set_Enabled(bool value) {
  std::lock_guard lock(FMonitor);
  FEnabled = value;
}

std::string Tfilter_base::config() const {
  // The name first: it takes the owner's list lock, which comes before the monitor.
  std::string text = friendly_name();
  std::lock_guard lock(FMonitor);
  text += published_properties_to_text(const_cast<Tfilter_base*>(this));
  return text;
}

void Tfilter_base::set_config(std::string_view text) {
  if (text.empty()) {
    Reset();
    return;
  }
  // Settings read in place (a collection of knots) are read under the
  // monitor like every setter.
  std::lock_guard lock(FMonitor);
  published_properties_from_text(this, text);
}

bool Tfilter_base::get_changed() const {
  std::lock_guard lock(FMonitor);
  return FChanged;
}

bool Tfilter_base::get_dirty() const {
  std::lock_guard lock(FMonitor);
  return FDirty;
}

void Tfilter_base::set_description(std::vector<std::string> lines) {
  std::lock_guard lock(FMonitor);
  Fdescription = std::move(lines);
}

std::vector<std::string> Tfilter_base::get_description() const {
  std::lock_guard lock(FMonitor);
  return Fdescription;
}

uint32_t Tfilter_base::stats(Efilter_result result) const {
  std::lock_guard lock(FMonitor);
  return static_cast<size_t>(result) < FStats.size() ? FStats[result] : 0;
}

int64_t Tfilter_base::ticks() const {
  std::lock_guard lock(FMonitor);
  return FTicks;
}

// ---------------------------------------------------------------------------
// Tfilter_pool

int32_t Tfilter_pool::register_filter(const TClassInfo* cls, TFactory factory) {
  for (size_t i = 0; i < Fentries.size(); ++i)
    if (Fentries[i].cls == cls) return static_cast<int32_t>(i);
  Fentries.push_back({cls, std::move(factory)});
  return static_cast<int32_t>(Fentries.size() - 1);
}

const Tfilter_pool::TEntry* Tfilter_pool::find_entry(std::string_view name) const {
  for (const TEntry& e : Fentries)
    if (ascii_equal_ci(e.cls->name(), name)) return &e;
  for (const TEntry& e : Fentries) {
    const std::string_view cls_name = e.cls->name();
    if (!cls_name.empty() && ascii_equal_ci(cls_name.substr(1), name)) return &e;
  }
  return nullptr;
}

const TClassInfo* Tfilter_pool::find_filter(std::string_view name) const {
  const TEntry* e = find_entry(name);
  return e != nullptr ? e->cls : nullptr;
}

std::unique_ptr<Tfilter_base> Tfilter_pool::create_filter(std::string_view name) const {
  const TEntry* e = find_entry(name);
  return e != nullptr ? e->factory() : nullptr;
}

// ---------------------------------------------------------------------------
// Tfilter_chain

Tfilter_chain::~Tfilter_chain() { Clear(); }

int32_t Tfilter_chain::position_of(const Tfilter_base* filter) const {
  for (size_t i = 0; i < Flist.size(); ++i)
    if (Flist[i].get() == filter) return static_cast<int32_t>(i);
  return -1;
}

int32_t Tfilter_chain::Add(std::unique_ptr<Tfilter_base> filter) {
  if (filter == nullptr) return -1;
  std::lock_guard lock(Flist_lock);
  filter->Fowner = this;
  Flist.push_back(std::move(filter));
  return static_cast<int32_t>(Flist.size() - 1);
}

void Tfilter_chain::Insert(std::unique_ptr<Tfilter_base> filter, int32_t position) {
  if (filter == nullptr) return;
  std::lock_guard lock(Flist_lock);
  if (position < 0 || position > static_cast<int32_t>(Flist.size())) list_index_error(position);
  filter->Fowner = this;
  Flist.insert(Flist.begin() + position, std::move(filter));
}

void Tfilter_chain::Clear() {
  std::lock_guard lock(Flist_lock);
  for (auto& f : Flist) f->UnInit();
  Flist.clear();
}

Tfilter_base* Tfilter_chain::getfilter(int32_t position) const {
  std::lock_guard lock(Flist_lock);
  if (position < 0 || position >= static_cast<int32_t>(Flist.size())) list_index_error(position);
  return Flist[static_cast<size_t>(position)].get();
}

int32_t Tfilter_chain::count() const {
  std::lock_guard lock(Flist_lock);
  return static_cast<int32_t>(Flist.size());
}

bool Tfilter_chain::find(const TClassInfo* cls, Tfilter_base*& filter, int32_t order) const {
  filter = nullptr;
  std::lock_guard lock(Flist_lock);
  int32_t passed = 0;
  for (const auto& f : Flist) {
    if (f->ClassInfo() != cls) continue;
    if (passed >= order) {
      filter = f.get();
      return true;
    }
    ++passed;
  }
  return false;
}

bool Tfilter_chain::find(std::string_view class_name, Tfilter_base*& filter, int32_t order) const {
  filter = nullptr;
  std::lock_guard lock(Flist_lock);
  int32_t passed = 0;
  for (const auto& f : Flist) {
    if (!ascii_equal_ci(f->ClassName(), class_name)) continue;
    if (passed >= order) {
      filter = f.get();
      return true;
    }
    ++passed;
  }
  return false;
}

const Tfilter_chain::TFilterList& Tfilter_chain::lock_list() const {
  Flist_lock.lock();
  return Flist;
}

void Tfilter_chain::unlock_list() const { Flist_lock.unlock(); }

void Tfilter_chain::Reset() {
  std::lock_guard lock(Flist_lock);
  for (auto& f : Flist) f->Reset();
}

void Tfilter_chain::UnInit() {
  std::lock_guard lock(Flist_lock);
  for (auto& f : Flist) f->UnInit();
}

std::vector<std::string> Tfilter_chain::description() const {
  std::lock_guard lock(Flist_lock);
  std::vector<std::string> lines;
  for (const auto& f : Flist) {
    std::vector<std::string> own = f->description();
    lines.insert(lines.end(), own.begin(), own.end());
  }
  return lines;
}

std::string Tfilter_chain::GetConfig() const {
  // The list lock also guards the chain's own settings, which SetConfig writes.
  std::lock_guard lock(Flist_lock);
  std::string text = published_properties_to_text(const_cast<Tfilter_chain*>(this));
  for (const auto& f : Flist) {
    if (f->auto_config()) continue;
    text += ";\r\n";
    text += f->config();
  }
  return text;
}

Tfilter_base* Tfilter_chain::section_filter(std::string section) {
  // The watermark's section had another name in older texts.
  if (section == "filter.picture_watermark#0") section = "filter.video_watermark#0";
  for (const auto& f : Flist)
    if (f->friendly_name().starts_with(section)) return f.get();
  Tfilter_pool* from = pool();
  if (from == nullptr) return nullptr;
  std::string class_name = section;
  if (class_name.starts_with("filter.")) class_name.erase(0, 7);
  if (const size_t hash = class_name.find('#'); hash != std::string::npos) class_name.erase(hash, 8);
  std::unique_ptr<Tfilter_base> made = from->create_filter(class_name);
  if (made == nullptr) return nullptr;
  Tfilter_base* filter = made.get();
  Add(std::move(made));
  filter->set_Enabled(true);
  return filter;
}

void Tfilter_chain::SetConfig(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  std::lock_guard lock(Flist_lock);
  {
    // The first group, whatever name stands before it, holds the chain's own
    // settings; a chain class without published properties reads nothing.
    const char* pos = begin;
    published_properties_from_text(this, pos, end);
  }
  const char* pos = begin;
  std::string name, value;
  while (pos < end) {
    if (!read_property_token(pos, end, name, value)) return;  // syntax error or end of text
    if (pos >= end) return;
    if (*pos != '(') {
      ++pos;
      continue;
    }
    ++pos;
    const std::string section = trim_blanks(name);
    Tfilter_base* filter = section.empty() ? nullptr : section_filter(section);
    if (filter == nullptr || !has_readable_properties(filter)) {
      skip_group(pos, end);
      continue;
    }
    std::lock_guard filter_lock(filter->FMonitor);
    if (!published_properties_from_text(filter, pos, end)) return;
  }
}

void Tfilter_chain::read_configuration(TStringList& lines) const {
  std::lock_guard lock(Flist_lock);
  for (const auto& f : Flist)
    if (!f->auto_config()) lines.Add(f->config() + ";");
}

bool Tfilter_chain::apply_configuration(const TStringList& lines) {
  std::string joined;
  bool found = false;
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string& line = lines.Strings(i);
    if (!ascii_starts_with_ci(line, "filter.")) continue;
    joined += line;
    found = true;
  }
  if (!found) return false;
  SetConfig(joined);
  return true;
}

}  // namespace qel
