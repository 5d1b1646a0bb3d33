#include <bit>
#include <cmath>
#include <mutex>

#include "core/rtl_exceptions.h"
#include "core/utils_codecs.h"
#include "core/utils_streams.h"
#include "log/log_helpers.h"
#include "log/log_objects.h"

namespace qel {

namespace {

enum : uint16_t {
  kHasWhen = 1 << 0,
  kHasTicks = 1 << 1,
  kHasLastTicks = 1 << 2,
  kHasParent = 1 << 3,
  kHasContext = 1 << 4,
  kHasCategory = 1 << 5,
  kHasRepeat = 1 << 6,
  kHasThread = 1 << 7,
  kHasOpaque = 1 << 8,
  kHasChrono = 1 << 9,
  kHasExtra = 1 << 10,
  kHasTexts = 1 << 11,
  kHasFileUri = 1 << 12,
};

constexpr size_t kChronoBytes = 24;

// Start tick count, total tick count, running flag (32-bit) and 4 zero bytes.
std::array<uint8_t, kChronoBytes> chrono_bytes(const THRChrono& chrono) {
  std::array<uint8_t, kChronoBytes> out{};
  const uint64_t start = static_cast<uint64_t>(chrono.StartTime().Ticks);
  const uint64_t total = static_cast<uint64_t>(chrono.TotalTime().Ticks);
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<uint8_t>(start >> (8 * i));
    out[8 + i] = static_cast<uint8_t>(total >> (8 * i));
  }
  out[16] = chrono.Running() ? 1 : 0;
  return out;
}

void chrono_from_bytes(THRChrono& chrono, const uint8_t* b) {
  uint64_t start = 0, total = 0;
  for (int i = 7; i >= 0; --i) {
    start = (start << 8) | b[i];
    total = (total << 8) | b[8 + i];
  }
  const bool running = (b[16] | b[17] | b[18] | b[19]) != 0;
  chrono.assign(THRTimeStamp{static_cast<int64_t>(start)}, THRTimeStamp{static_cast<int64_t>(total)}, running);
}

int64_t remaining_bytes(TStream& s) { return s.GetSize() - s.GetPosition(); }

}  // namespace

void TLogEvent::save_inner(TStream& s) {
  std::shared_lock lock(FMrew);
  const ILogGroupRef parent_link = Fparent_group.load();
  const uint32_t parent_uid = parent_link ? parent_link->uid() : Fparent_group_uid.load();
  const uint32_t ctx_uid = FContext ? FContext->uid() : Fcontext_uid;
  uint16_t flags = 0;
  if (Fwhen != 0) flags |= kHasWhen;  // a NaN counts as set as well
  if (Fwhen_ticks != 0) flags |= kHasTicks;
  if (Flast_ticks != 0) flags |= kHasLastTicks;
  if (parent_uid != 0) flags |= kHasParent;
  if (ctx_uid != 0) flags |= kHasContext;
  if (!FCategory.empty()) flags |= kHasCategory;
  if (FRepeat_count.load() != 0) flags |= kHasRepeat;
  if (Fthread_id != 0) flags |= kHasThread;
  if (Fopaque != nullptr) flags |= kHasOpaque;
  if (FChrono.StartTime().Ticks != 0) flags |= kHasChrono;
  if (!Fextra_data.empty()) flags |= kHasExtra;
  if (!FTexts.empty()) flags |= kHasTexts;
  if (!FFile_uri.empty()) flags |= kHasFileUri;

  log_write_svint(s, Nmuid);
  TStreamHelper::write_byte_value(s, Flog_type);
  const uint8_t flag_bytes[4] = {static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8), 0, 0};
  TStreamHelper::write_buffer(s, flag_bytes, 4);
  if (flags & kHasWhen) TStreamHelper::write_u64_le(s, std::bit_cast<uint64_t>(Fwhen));
  if (flags & kHasTicks) TStreamHelper::write_u64_le(s, static_cast<uint64_t>(Fwhen_ticks));
  if (flags & kHasLastTicks) TStreamHelper::write_u64_le(s, static_cast<uint64_t>(Flast_ticks));
  if (flags & kHasParent) log_write_uvint(s, parent_uid);
  if (flags & kHasContext) log_write_svint(s, ctx_uid);
  if (flags & kHasCategory) TStreamHelper::write_utf8_string(s, FCategory);
  if (flags & kHasRepeat) log_write_svint(s, FRepeat_count.load());
  if (flags & kHasThread) log_write_uvint(s, Fthread_id);
  if (flags & kHasOpaque) TStreamHelper::write_u64_le(s, reinterpret_cast<uintptr_t>(Fopaque));
  if (flags & kHasChrono) {
    const auto bytes = chrono_bytes(FChrono);
    TStreamHelper::write_buffer(s, bytes.data(), kChronoBytes);
  }
  if (flags & kHasExtra) {
    log_write_uvint(s, Fextra_data.size());
    TStreamHelper::write_buffer(s, Fextra_data.data(), static_cast<int64_t>(Fextra_data.size()));
  }
  if (flags & kHasTexts) {
    log_write_uvint(s, FTexts.size());
    for (const auto& entry : FTexts) entry->save_to_stream(s, false);
  }
  if (flags & kHasFileUri) TStreamHelper::write_utf8_string(s, FFile_uri);
}

void TLogEvent::load_inner(TStream& s) {
  std::unique_lock lock(FMrew);
  Nmuid = static_cast<uint32_t>(log_read_svint(s));
  const uint8_t kind = TStreamHelper::read_byte(s);
  Flog_type = kind < kLogKindCount ? static_cast<Tlog_kind>(kind) : LK_UNDEFINED;
  uint8_t flag_bytes[4];
  TStreamHelper::read_buffer(s, flag_bytes, 4);
  const uint16_t flags = static_cast<uint16_t>(flag_bytes[0] | (flag_bytes[1] << 8));
  if (flags & kHasWhen) Fwhen = std::bit_cast<double>(stream_read_u64_le(s));
  if (flags & kHasTicks) Fwhen_ticks = static_cast<int64_t>(stream_read_u64_le(s));
  if (flags & kHasLastTicks) Flast_ticks = static_cast<int64_t>(stream_read_u64_le(s));
  if (flags & kHasParent) {
    Fparent_group_uid.store(static_cast<uint32_t>(log_read_uvint(s)));
    Fparent_group.store(nullptr);
  }
  if (flags & kHasContext) {
    Fcontext_uid = static_cast<uint32_t>(log_read_svint(s));
    FContext.reset();
  }
  if (flags & kHasCategory) TStreamHelper::read_utf8_string(s, FCategory);
  if (flags & kHasRepeat) FRepeat_count.store(static_cast<uint32_t>(log_read_svint(s)));
  if (flags & kHasThread) Fthread_id = log_read_uvint(s);
  if (flags & kHasOpaque) Fopaque = reinterpret_cast<void*>(static_cast<uintptr_t>(stream_read_u64_le(s)));
  if (flags & kHasChrono) {
    uint8_t bytes[kChronoBytes];
    TStreamHelper::read_buffer(s, bytes, kChronoBytes);
    chrono_from_bytes(FChrono, bytes);
  }
  if (flags & kHasExtra) {
    const uint64_t count = log_read_uvint(s);
    if (count > static_cast<uint64_t>(std::max<int64_t>(0, remaining_bytes(s)))) {
      throw EReadError("Log event extra data runs past the end of its record");
    }
    Fextra_data.assign(static_cast<size_t>(count), 0);
    TStreamHelper::read_buffer(s, Fextra_data.data(), static_cast<int64_t>(count));
  }
  if (flags & kHasTexts) {
    const uint64_t count = log_read_uvint(s);
    TLogTextArray texts;
    // Each entry takes at least three bytes, so a damaged count stops at the
    // end of the record.
    for (uint64_t i = 0; i < count; ++i) {
      auto entry = TLogTextFormatEntry::Create(1);
      entry->load_inner(s);
      texts.push_back(std::move(entry));
    }
    FTexts = std::move(texts);
  }
  if (flags & kHasFileUri) TStreamHelper::read_utf8_string(s, FFile_uri);
}

void TLogEvent::save_to_stream(TStream& s, bool write_header) {
  log_save_framed(s, write_header, log_class_tag_value(), log_class_name(), self(),
                  [this](TStream& payload) { save_inner(payload); });
}

bool TLogEvent::Load(const TBinLogHeader& header, TStream* src, ILogEventRef& inst) {
  inst.reset();
  if (!src || header.block_id != log_tag_event()) return false;
  auto event = CreateEmpty();
  event->load_inner(*src);
  inst = event;
  return true;
}

void TLogEvent::save_to_json(TLogJson& O, bool embed_classname) {
  TLogJson fields = TLogJson::object();
  {
    std::shared_lock lock(FMrew);
    fields["uid"] = Nmuid;
    fields["log_type"] = static_cast<int>(Flog_type);
    fields["when"] = Fwhen;
    fields["when_ticks"] = Fwhen_ticks;
    fields["last_ticks"] = Flast_ticks;
    if (FContext) fields["context_uid"] = FContext->uid();
    fields["category"] = FCategory;
    TLogJson texts = TLogJson::array();
    for (const auto& entry : FTexts) {
      TLogJson item = TLogJson::object();
      entry->save_to_json(item, false);
      texts.push_back(std::move(item));
    }
    fields["texts"] = std::move(texts);
    fields["repeat_count"] = FRepeat_count.load();
    fields["thread_id"] = Fthread_id;
    fields["opaque"] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Fopaque));
    if (FChrono.Elapsed().Ticks > 0) {
      const auto bytes = chrono_bytes(FChrono);
      fields["chrono"] = base64_encode(bytes);
    }
    if (!Fextra_data.empty()) fields["extra_data"] = base64_encode(Fextra_data);
    if (const ILogGroupRef p = Fparent_group.load()) fields["group_uid"] = p->uid();
  }
  if (embed_classname) {
    O[std::string(log_class_name())] = std::move(fields);
  } else {
    for (auto it = fields.begin(); it != fields.end(); ++it) O[it.key()] = std::move(it.value());
  }
}

void TLogEvent::load_from_json(const TLogJson& O) {
  ILogRootRef root;
  find_root(root);
  const TLogJson* ctx_key = json_find(O, "context_uid");
  const auto group_uid = static_cast<uint32_t>(json_int(O, "group_uid"));
  // Looked up before the lock is taken: the search of the tree passes through
  // this event's own lock when it is a group. A parent that is this event or
  // lies below it would close a cycle: it is not taken.
  ILogContextRef ctx;
  ILogGroupRef group;
  if (root) {
    if (ctx_key) {
      if (const ILogContextDictionaryRef dictionary = root->context_dictionary()) {
        dictionary->find(static_cast<uint32_t>(json_int(*ctx_key)), ctx);
      }
    }
    if (root->find_group(group_uid, group)) {
      const void* me = dynamic_cast<const void*>(this);
      for (ILogGroupRef p = group; p; p = p->parent()) {
        if (dynamic_cast<const void*>(p.get()) == me) {
          group.reset();
          break;
        }
      }
    } else {
      group.reset();
    }
  }
  std::unique_lock lock(FMrew);
  Nmuid = static_cast<uint32_t>(json_int(O, "uid"));
  const int64_t kind = json_int(O, "log_type");
  Flog_type = kind >= 0 && kind < kLogKindCount ? static_cast<Tlog_kind>(kind) : LK_UNDEFINED;
  Fwhen = json_double(O, "when");
  Fwhen_ticks = json_int(O, "when_ticks");
  Flast_ticks = json_int(O, "last_ticks");

  if (root) {
    if (ctx_key) FContext = std::move(ctx);
    set_parent_link(group);
  } else {
    // Without a tree the uids are kept, so that group_connect can place the
    // event once it is in one.
    Fcontext_uid = ctx_key ? static_cast<uint32_t>(json_int(*ctx_key)) : 0;
    Fparent_group_uid.store(group_uid);
  }

  FCategory = json_string(O, "category");
  FRepeat_count.store(static_cast<uint32_t>(json_int(O, "repeat_count")));
  Fthread_id = static_cast<uint64_t>(json_int(O, "thread_id"));
  Fopaque = reinterpret_cast<void*>(static_cast<uintptr_t>(json_int(O, "opaque")));

  TLogTextArray texts;
  if (const TLogJson* list = json_find(O, "texts"); list && list->is_array()) {
    for (const auto& item : *list) {
      auto entry = TLogTextFormatEntry::Create(2);
      entry->load_from_json(item);
      texts.push_back(std::move(entry));
    }
  }
  FTexts = std::move(texts);

  if (const TLogJson* chrono = json_find(O, "chrono"); chrono && chrono->is_string()) {
    std::vector<uint8_t> bytes;
    if (base64_decode(chrono->get<std::string>(), bytes) && bytes.size() == kChronoBytes) {
      chrono_from_bytes(FChrono, bytes.data());
    }
  }
  Fextra_data.clear();
  if (const TLogJson* extra = json_find(O, "extra_data"); extra && extra->is_string()) {
    std::vector<uint8_t> bytes;
    if (base64_decode(extra->get<std::string>(), bytes)) Fextra_data = std::move(bytes);
  }
}

}  // namespace qel
