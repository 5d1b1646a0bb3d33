#include "log/log_context.h"

#include <algorithm>
#include <mutex>

#include "core/rtl_exceptions.h"
#include "core/utf_convert.h"
#include "core/utils_streams.h"
#include "log/log_engine.h"
#include "log/log_helpers.h"
#include "log/log_objects.h"
#include "platform/thread_ident.h"

namespace qel {

namespace {

uint32_t fnv_bytes(const uint8_t* p, size_t n, uint32_t h) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

uint32_t fnv_utf16(std::string_view text, uint32_t h) {
  for (char16_t unit : utf8_to_utf16(text)) {
    const uint8_t b[2] = {static_cast<uint8_t>(unit), static_cast<uint8_t>(unit >> 8)};
    h = fnv_bytes(b, 2, h);
  }
  return h;
}

int64_t remaining(TStream& s) { return std::max<int64_t>(0, s.GetSize() - s.GetPosition()); }

void embed_or_merge(TLogJson& O, TLogJson fields, bool embed, std::string_view class_name) {
  if (embed) {
    O[std::string(class_name)] = std::move(fields);
  } else {
    for (auto it = fields.begin(); it != fields.end(); ++it) O[it.key()] = std::move(it.value());
  }
}

}  // namespace

// --- contexts ------------------------------------------------------------------------

TLogContext::TLogContext() : NMuid(log_next_uid()) {}

std::string TLogContext::category() {
  std::shared_lock lock(FMrew);
  return Fcategory;
}
std::string TLogContext::name() {
  std::shared_lock lock(FMrew);
  return Fname;
}
std::string TLogContext::prefix() {
  std::shared_lock lock(FMrew);
  return Fprefix;
}
void TLogContext::set_category(std::string_view value) {
  std::unique_lock lock(FMrew);
  Fcategory = value;
}
void TLogContext::set_name(std::string_view value) {
  std::unique_lock lock(FMrew);
  Fname = value;
}
void TLogContext::set_prefix(std::string_view value) {
  std::unique_lock lock(FMrew);
  Fprefix = value;
}

uint32_t TLogContext::state_hash() {
  std::shared_lock lock(FMrew);
  uint32_t h = 0x811C9DC5u;
  h = fnv_utf16(Fcategory, h);
  h = fnv_utf16(Fname, h);
  h = fnv_utf16(Fprefix, h);
  for (uint64_t v : Fopaques) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    h = fnv_bytes(b, 8, h);
  }
  for (uint32_t v : FthreadIds) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    h = fnv_bytes(b, 4, h);
  }
  return h;
}

bool TLogContext::add_opaque(const void* opaque) {
  const auto v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(opaque));
  std::unique_lock lock(FMrew);
  if (std::find(Fopaques.begin(), Fopaques.end(), v) != Fopaques.end()) return false;
  Fopaques.push_back(v);
  return true;
}

bool TLogContext::add_thread(uint32_t thread_id) {
  std::unique_lock lock(FMrew);
  if (std::find(FthreadIds.begin(), FthreadIds.end(), thread_id) != FthreadIds.end()) return false;
  FthreadIds.push_back(thread_id);
  return true;
}

void TLogContext::clear() {
  std::unique_lock lock(FMrew);
  Fopaques.clear();
  FthreadIds.clear();
}

bool TLogContext::find_opaque(const void* opaque) {
  const auto v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(opaque));
  std::shared_lock lock(FMrew);
  return std::find(Fopaques.begin(), Fopaques.end(), v) != Fopaques.end();
}

bool TLogContext::find_thread_id(uint32_t thread_id) {
  std::shared_lock lock(FMrew);
  return std::find(FthreadIds.begin(), FthreadIds.end(), thread_id) != FthreadIds.end();
}

bool TLogContext::allowed_thread() {
  const auto me = static_cast<uint32_t>(current_thread_id());
  std::shared_lock lock(FMrew);
  return FthreadIds.empty() || std::find(FthreadIds.begin(), FthreadIds.end(), me) != FthreadIds.end();
}

void TLogContext::save_inner(TStream& s) {
  std::shared_lock lock(FMrew);
  log_write_svint(s, static_cast<int64_t>(NMuid.load()));
  TStreamHelper::write_utf8_string(s, Fcategory);
  TStreamHelper::write_utf8_string(s, Fname);
  TStreamHelper::write_utf8_string(s, Fprefix);
  TStreamHelper::write_byte_value(s, 8);
  log_write_uvint(s, Fopaques.size());
  for (uint64_t v : Fopaques) TStreamHelper::write_u64_le(s, v);
  log_write_uvint(s, FthreadIds.size());
  for (uint32_t v : FthreadIds) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    TStreamHelper::write_buffer(s, b, 4);
  }
}

void TLogContext::load_inner(TStream& s) {
  const auto uid = static_cast<uint32_t>(log_read_uvint(s));
  std::string cat, nam, pre;
  TStreamHelper::read_utf8_string(s, cat);
  TStreamHelper::read_utf8_string(s, nam);
  TStreamHelper::read_utf8_string(s, pre);
  const uint8_t width = TStreamHelper::read_byte(s);
  const uint64_t opaque_count = log_read_uvint(s);
  // Each value takes at least one byte of the record, so a damaged count is
  // caught before anything is allocated for it.
  if (opaque_count > static_cast<uint64_t>(remaining(s)) ||
      (width > 0 && opaque_count * width > static_cast<uint64_t>(remaining(s)))) {
    throw EReadError("Log context payload: owner list runs past the end of its record");
  }
  std::vector<uint64_t> opaques;
  for (uint64_t i = 0; i < opaque_count; ++i) {
    uint8_t b[256];
    TStreamHelper::read_buffer(s, b, width);
    uint64_t v = 0;
    for (int j = std::min<int>(width, 8) - 1; j >= 0; --j) v = (v << 8) | b[j];
    opaques.push_back(v);
  }
  const uint64_t thread_count = log_read_uvint(s);
  if (thread_count * 4 > static_cast<uint64_t>(remaining(s))) {
    throw EReadError("Log context payload: thread list runs past the end of its record");
  }
  std::vector<uint32_t> threads;
  for (uint64_t i = 0; i < thread_count; ++i) {
    uint8_t b[4];
    TStreamHelper::read_buffer(s, b, 4);
    threads.push_back(uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24));
  }
  std::unique_lock lock(FMrew);
  NMuid.store(uid);
  Fcategory = std::move(cat);
  Fname = std::move(nam);
  Fprefix = std::move(pre);
  Fopaques = std::move(opaques);
  FthreadIds = std::move(threads);
}

void TLogContext::save_to_stream(TStream& s, bool write_header) {
  log_save_framed(s, write_header, log_tag_context(), class_name, shared_from_this(),
                  [this](TStream& payload) { save_inner(payload); });
}

bool TLogContext::Load(const TBinLogHeader& header, TStream* src, ILogContextRef& inst) {
  inst.reset();
  if (!src || header.block_id != log_tag_context()) return false;
  auto context = Create();
  context->load_inner(*src);
  inst = context;
  return true;
}

void TLogContext::save_to_json(TLogJson& O, bool embed_classname) {
  TLogJson fields = TLogJson::object();
  {
    std::shared_lock lock(FMrew);
    fields["category"] = Fcategory;
    fields["name"] = Fname;
    fields["prefix"] = Fprefix;
    fields["uid"] = NMuid.load();
    fields["opaques"] = Fopaques;
    fields["threads"] = FthreadIds;
  }
  embed_or_merge(O, std::move(fields), embed_classname, class_name);
}

void TLogContext::load_from_json(const TLogJson& O) {
  std::vector<uint64_t> opaques;
  std::vector<uint32_t> threads;
  if (const TLogJson* a = json_find(O, "opaques"); a && a->is_array()) {
    for (const auto& v : *a) opaques.push_back(static_cast<uint64_t>(json_int(v)));
  }
  if (const TLogJson* a = json_find(O, "threads"); a && a->is_array()) {
    for (const auto& v : *a) threads.push_back(static_cast<uint32_t>(json_int(v)));
  }
  std::unique_lock lock(FMrew);
  NMuid.store(static_cast<uint32_t>(json_int(O, "uid")));
  Fcategory = json_string(O, "category");
  Fname = json_string(O, "name");
  Fprefix = json_string(O, "prefix");
  Fopaques = std::move(opaques);
  FthreadIds = std::move(threads);
}

// --- context dictionary ------------------------------------------------------------------

int32_t TLogContextDictionary::Count() {
  std::shared_lock lock(FMrew);
  return static_cast<int32_t>(FDict.size());
}

std::vector<ILogContextRef> TLogContextDictionary::ToArray() {
  std::shared_lock lock(FMrew);
  std::vector<ILogContextRef> out;
  out.reserve(FDict.size());
  for (const auto& [uid, ctx] : FDict) out.push_back(ctx);
  return out;
}

bool TLogContextDictionary::add(const ILogContextRef& item) {
  if (!item) return false;
  std::unique_lock lock(FMrew);
  return FDict.emplace(item->uid(), item).second;
}

bool TLogContextDictionary::delete_context(const ILogContextRef& item) {
  if (!item) return false;
  ILogContextRef released;
  std::unique_lock lock(FMrew);
  const auto it = FDict.find(item->uid());
  if (it == FDict.end()) return false;
  released = std::move(it->second);
  FDict.erase(it);
  return true;
}

void TLogContextDictionary::clear() {
  std::map<uint32_t, ILogContextRef> released;
  std::unique_lock lock(FMrew);
  released.swap(FDict);
}

bool TLogContextDictionary::find(uint32_t aid, ILogContextRef& context) {
  std::shared_lock lock(FMrew);
  const auto it = FDict.find(aid);
  context = it == FDict.end() ? nullptr : it->second;
  return context != nullptr;
}

bool TLogContextDictionary::find(const void* opaque, ILogContextRef& context) {
  context.reset();
  if (!opaque) return false;
  for (const auto& ctx : ToArray()) {
    if (ctx->find_opaque(opaque)) {
      context = ctx;
      return true;
    }
  }
  return false;
}

bool TLogContextDictionary::find(const ILogContextRef& context, bool or_add) {
  if (!context) return false;
  const uint32_t wanted = context->state_hash();
  for (const auto& ctx : ToArray()) {
    if (ctx == context || ctx->state_hash() == wanted) return true;
  }
  if (or_add) add(context);
  return false;
}

bool TLogContextDictionary::find(std::string_view name, ILogContextRef& context, bool or_add) {
  context.reset();
  if (name.empty()) return false;
  for (const auto& ctx : ToArray()) {
    if (ctx->name() == name) {
      context = ctx;
      return true;
    }
  }
  if (!or_add) return false;
  {
    // Looked up again under the writer lock, so that two threads asking for
    // the same new name share one context.
    std::unique_lock lock(FMrew);
    for (const auto& [uid, ctx] : FDict) {
      if (ctx->name() == name) {
        context = ctx;
        return true;
      }
    }
    auto created = TLogContext::Create();
    created->set_name(name);
    FDict.emplace(created->uid(), created);
    context = created;
  }
  log_push_context_all(context);
  return false;
}

void TLogContextDictionary::save_to_json(TLogJson& O) {
  TLogJson list = TLogJson::array();
  for (const auto& ctx : ToArray()) {
    TLogJson item = TLogJson::object();
    ctx->save_to_json(item, false);
    list.push_back(std::move(item));
  }
  O[std::string(class_name)] = std::move(list);
}

void TLogContextDictionary::load_from_json(const TLogJson& O) {
  const TLogJson* list = json_find(O, class_name);
  if (!list || !list->is_array()) return;
  for (const auto& item : *list) {
    auto ctx = TLogContext::Create();
    ctx->load_from_json(item);
    add(ctx);  // a repeated uid keeps the first context
  }
}

// --- categories ------------------------------------------------------------------------

TLogCategory::TLogCategory(std::string_view aName) : NMuid(log_fnv1a_utf16(aName)), Fname(aName) {}
TLogCategory::TLogCategory(std::string_view aName, uint32_t aUid) : NMuid(aUid), Fname(aName) {}

std::vector<ILogEventRef> TLogCategory::events() {
  std::shared_lock lock(FMrew);
  return FEvents;
}

bool TLogCategory::add(const ILogEventRef& event) {
  std::unique_lock lock(FMrew);
  if (std::find(FEvents.begin(), FEvents.end(), event) != FEvents.end()) return false;
  FEvents.push_back(event);
  return true;
}

bool TLogCategory::remove(const ILogEventRef& event) {
  ILogEventRef released;
  std::unique_lock lock(FMrew);
  const auto it = std::find(FEvents.begin(), FEvents.end(), event);
  if (it == FEvents.end()) return false;
  released = std::move(*it);
  FEvents.erase(it);
  return true;
}

void TLogCategory::clear() {
  std::vector<ILogEventRef> released;
  std::unique_lock lock(FMrew);
  released.swap(FEvents);
}

int32_t TLogCategory::indexof(const ILogEventRef& event) {
  std::shared_lock lock(FMrew);
  for (size_t i = FEvents.size(); i-- > 0;) {
    if (FEvents[i] == event) return static_cast<int32_t>(i);
  }
  return -1;
}

void TLogCategory::save_inner(TStream& s) {
  std::shared_lock lock(FMrew);
  log_write_svint(s, static_cast<int64_t>(NMuid));
  TStreamHelper::write_utf8_string(s, Fname);
}

void TLogCategory::load_inner(TStream& s) {
  const auto uid = static_cast<uint32_t>(log_read_uvint(s));
  std::string nam;
  TStreamHelper::read_utf8_string(s, nam);
  std::unique_lock lock(FMrew);
  NMuid = uid;
  Fname = std::move(nam);
}

void TLogCategory::save_to_stream(TStream& s, bool write_header) {
  log_save_framed(s, write_header, log_tag_category(), class_name, shared_from_this(),
                  [this](TStream& payload) { save_inner(payload); });
}

bool TLogCategory::Load(const TBinLogHeader& header, TStream* src, ILogCategoryRef& inst) {
  inst.reset();
  if (!src || header.block_id != log_tag_category()) return false;
  auto category = std::make_shared<TLogCategory>("", 0);
  category->load_inner(*src);
  inst = category;
  return true;
}

void TLogCategory::save_to_json(TLogJson& O, bool embed_classname) {
  TLogJson fields = TLogJson::object();
  {
    std::shared_lock lock(FMrew);
    fields["uid"] = NMuid;
    fields["name"] = Fname;
  }
  embed_or_merge(O, std::move(fields), embed_classname, class_name);
}

void TLogCategory::load_from_json(const TLogJson& O) {
  std::unique_lock lock(FMrew);
  NMuid = static_cast<uint32_t>(json_int(O, "uid"));
  Fname = json_string(O, "name");
}

// --- category dictionary -----------------------------------------------------------------

ILogCategoryRef TLogCategoryDictionary::locked_find(std::string_view name) {
  const auto it = FCategories.find(name);
  return it == FCategories.end() ? nullptr : it->second;
}

int32_t TLogCategoryDictionary::count() {
  std::shared_lock lock(FMrew);
  return static_cast<int32_t>(FCategories.size());
}

std::vector<ILogCategoryRef> TLogCategoryDictionary::ToArray() {
  std::shared_lock lock(FMrew);
  std::vector<ILogCategoryRef> out;
  for (const auto& [name, cat] : FCategories) out.push_back(cat);
  return out;
}

std::vector<std::string> TLogCategoryDictionary::ToStringArray() {
  std::shared_lock lock(FMrew);
  std::vector<std::string> out;
  for (const auto& [name, cat] : FCategories) out.push_back(name);
  return out;
}

std::vector<ILogEventRef> TLogCategoryDictionary::Getevents(std::string_view category_name) {
  ILogCategoryRef cat;
  {
    std::shared_lock lock(FMrew);
    cat = locked_find(category_name);
  }
  return cat ? cat->events() : std::vector<ILogEventRef>{};
}

ILogCategoryRef TLogCategoryDictionary::add_event(std::string_view category, const ILogEventRef& event) {
  if (category.empty()) return nullptr;
  ILogCategoryRef cat;
  {
    std::unique_lock lock(FMrew);
    cat = locked_find(category);
    if (!cat) {
      cat = TLogCategory::Create(category);
      FCategories.emplace(std::string(category), cat);
    }
  }
  cat->add(event);
  return cat;
}

bool TLogCategoryDictionary::remove_event(std::string_view category, const ILogEventRef& event) {
  if (category.empty()) return false;
  ILogCategoryRef cat;
  {
    std::shared_lock lock(FMrew);
    cat = locked_find(category);
  }
  if (!cat) return false;
  if (event) {
    cat->remove(event);
  } else {
    cat->clear();
  }
  return true;
}

bool TLogCategoryDictionary::update_event(const ILogEventRef& event, std::string_view old_category,
                                          std::string_view new_category, ILogCategoryRef& category) {
  category.reset();
  if (old_category == new_category) return false;
  std::unique_lock lock(FMrew);
  if (!old_category.empty()) {
    if (const ILogCategoryRef old = locked_find(old_category)) old->remove(event);
  }
  if (!new_category.empty()) {
    ILogCategoryRef cat = locked_find(new_category);
    const bool created = !cat;
    if (created) {
      cat = TLogCategory::Create(new_category);
      FCategories.emplace(std::string(new_category), cat);
    }
    cat->add(event);
    category = cat;
    if (created) log_push_category_all(cat);
  }
  return true;
}

ILogCategoryRef TLogCategoryDictionary::add_category(std::string_view name, uint32_t aID) {
  std::unique_lock lock(FMrew);
  if (ILogCategoryRef cat = locked_find(name)) return cat;
  auto cat = std::make_shared<TLogCategory>(name, aID);
  FCategories.emplace(std::string(name), cat);
  return cat;
}

void TLogCategoryDictionary::clear() {
  std::map<std::string, ILogCategoryRef, std::less<>> released;
  std::unique_lock lock(FMrew);
  released.swap(FCategories);
}

bool TLogCategoryDictionary::find(std::string_view name, ILogCategoryRef& category, bool or_add) {
  category.reset();
  if (name.empty()) return false;
  if (!or_add) {
    std::shared_lock lock(FMrew);
    category = locked_find(name);
    return category != nullptr;
  }
  std::unique_lock lock(FMrew);
  category = locked_find(name);
  if (category) return true;
  category = TLogCategory::Create(name);
  FCategories.emplace(std::string(name), category);
  return false;
}

bool TLogCategoryDictionary::find(uint32_t aid, ILogCategoryRef& category) {
  category.reset();
  for (const auto& cat : ToArray()) {
    if (cat->uid() == aid) {
      category = cat;
      return true;
    }
  }
  return false;
}

void TLogCategoryDictionary::save_to_json(TLogJson& O) {
  TLogJson list = TLogJson::array();
  for (const auto& cat : ToArray()) {
    TLogJson item = TLogJson::object();
    cat->save_to_json(item, false);
    list.push_back(std::move(item));
  }
  O[std::string(class_name)] = std::move(list);
}

void TLogCategoryDictionary::load_from_json(const TLogJson& O) {
  const TLogJson* list = json_find(O, class_name);
  if (!list || !list->is_array()) return;
  std::unique_lock lock(FMrew);
  for (const auto& item : *list) {
    auto cat = std::make_shared<TLogCategory>("", 0);
    cat->load_from_json(item);
    FCategories.emplace(cat->name(), cat);  // a repeated name keeps the first
  }
}

}  // namespace qel
