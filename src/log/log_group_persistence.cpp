// Saving a group tree as a binary log or as JSON objects, loading it back from
// a binary log (or a text log), and the list of files its events refer to.
#include <memory>
#include <unordered_map>

#include "core/utf_convert.h"
#include "log/log_context.h"
#include "log/log_file_io.h"
#include "log/log_group.h"
#include "log/log_group_persistence.h"
#include "log/log_helpers.h"

namespace qel {

std::vector<std::shared_ptr<ILogSaver>> TLogGroup::list_savers(int32_t depth) {
  std::vector<ILogEventRef> children;
  std::vector<ILogGroupRef> subgroups;
  {
    std::shared_lock lock(FMrew);
    children = FLogEvents;
    if (depth > 0) subgroups = FLoggroups;
  }
  std::vector<std::shared_ptr<ILogSaver>> result(children.begin(), children.end());
  for (const auto& sub : subgroups) {
    if (auto* group = dynamic_cast<TLogGroup*>(sub.get())) {
      auto inner = group->list_savers(depth - 1);
      result.insert(result.end(), inner.begin(), inner.end());
    }
  }
  return result;
}

std::vector<std::shared_ptr<ILogSaver>> TLogRoot::list_savers(int32_t depth) {
  auto result = TLogGroup::list_savers(depth);
  if (const ILogContextDictionaryRef contexts = context_dictionary()) {
    for (const auto& c : contexts->ToArray()) result.push_back(c);
  }
  if (const IlogCategoryDictionaryRef categories = log_global_categories()) {
    for (const auto& c : categories->ToArray()) result.push_back(c);
  }
  return result;
}

bool TLogGroup::SaveToFile(std::string_view target_path, bool binary_format) {
  // Written beside the target and renamed over it: a save cut short (a kill, a
  // full disk) leaves the previous save whole.
  return log_replace_file(target_path, ".tmp", [&](TStream& file) {
    std::vector<std::shared_ptr<ILogSaver>> savers{std::dynamic_pointer_cast<ILogSaver>(self())};
    const auto rest = list_savers(2147483647);
    savers.insert(savers.end(), rest.begin(), rest.end());
    if (binary_format) {
      log_bin_write_magic(file);
      for (const auto& saver : savers) saver->save_to_stream(file, true);
    } else {
      for (const auto& saver : savers) {
        TLogJson object = TLogJson::object();
        saver->save_to_json(object, true);
        const std::string bytes =
            utf8_to_utf16le(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      }
    }
  });
}

bool load_binary_log(TStream& stream, ILogRootRef& root) {
  const int64_t start = stream.GetPosition();
  if (!log_bin_read_magic(stream)) return false;
  std::unordered_map<uint32_t, ILogEventRef> seen;
  // The groups already in the loaded tree, by uid, with their depth below the
  // root: a record finds its parent here rather than by a search of the tree,
  // and a record can only join a group that is already in it, so the tree has
  // no cycles.
  struct TPlacedGroup {
    ILogGroupRef group;
    int32_t depth = 0;
  };
  std::unordered_map<uint32_t, TPlacedGroup> placed;
  ILogRootRef loaded_root;
  TBinLogHeader header;
  TMemoryStream payload;
  while (log_bin_read_record(header, stream, payload)) {
    try {
      ILogEventRef event;
      if (TLogEvent::Load(header, &payload, event) || TLogGroup::Load(header, &payload, event)) {
        auto [it, fresh] = seen.emplace(event->uid(), event);
        if (!fresh) {
          if (auto first = std::dynamic_pointer_cast<ILogReconnect>(it->second)) first->event_update(event);
        } else if (loaded_root) {
          auto* loaded = dynamic_cast<TLogEvent*>(event.get());
          const uint32_t parent_uid = loaded ? loaded->parent_group_uid() : 0;
          const auto parent = parent_uid != 0 ? placed.find(parent_uid) : placed.end();
          const auto as_group = std::dynamic_pointer_cast<ILogGroup>(event);
          if (as_group && parent != placed.end()) {
            // Nesting deeper than any log has is damage: the reading ends here.
            if (parent->second.depth >= kLogMaxLoadedDepth) break;
            placed[event->uid()] = {as_group, parent->second.depth + 1};
          }
          if (loaded) loaded->group_connect_to(parent != placed.end() ? parent->second.group : nullptr, loaded_root, true);
        }
        continue;
      }
      if (TLogRoot::Load(header, &payload, event)) {
        // A later root takes over; the tree of the earlier one is taken apart
        // (its parent links would keep it alive).
        if (loaded_root) loaded_root->clear();
        loaded_root = std::dynamic_pointer_cast<ILogRoot>(event);
        seen.emplace(event->uid(), event);
        placed.clear();
        placed[event->uid()] = {loaded_root, 0};
        continue;
      }
      ILogCategoryRef category;
      if (TLogCategory::Load(header, &payload, category)) continue;
      ILogContextRef context;
      if (TLogContext::Load(header, &payload, context)) {
        if (loaded_root) {
          if (const ILogContextDictionaryRef dictionary = loaded_root->context_dictionary()) dictionary->add(context);
        }
        continue;
      }
      ILogTextFormatEntryRef entry;
      TLogTextFormatEntry::Load(header, &payload, entry);
    } catch (const std::exception&) {
      // A record whose checksums hold but whose payload does not read ends
      // the reading like a damaged one.
      break;
    }
  }
  if (!loaded_root) {
    stream.SetPosition(start);
    return false;
  }
  root = loaded_root;
  return true;
}

bool TLogGroup::LoadFromData(TStream& pstream, std::string_view aName) {
  ILogRootRef loaded;
  if (load_binary_log(pstream, loaded)) {
    loaded->set_text(aName);
    Assign(loaded);
    return true;
  }
  return LoadFromText(pstream, aName);
}

bool TLogGroup::LegacyLoadFromText(TStream&) { return false; }

bool TLogGroup::LoadFromFile(std::string_view filename) {
  const std::unique_ptr<TStream> file = log_open_read_file(filename);
  if (!file) return false;
  TLogFileFacts facts;
  if (log_file_facts(filename, facts)) {
    set_when(facts.creation_time);
    set_last_when(facts.last_change_time);
  }
  return LoadFromData(*file, filename);
}

int32_t TLogGroup::write_external_filelist(std::string_view target_path, Tlog_kind min_kind) {
  const std::vector<ILogEventRef> events = select(Tlog_kinds{}, nullptr, true);
  const auto n = static_cast<int32_t>(events.size());
  if (n == 0) return 0;
  TLogJson fileset = TLogJson::array();
  for (const auto& event : events) {
    if (event->log_type() > min_kind) continue;
    TLogJson entry = TLogJson::object();
    entry["entry_uid"] = event->uid();
    const std::string uri = event->file_uri();
    entry["uri"] = uri;
    TLogFileFacts facts;
    const bool available = log_file_facts(uri, facts);
    entry["available"] = available;
    if (available) {
      entry["size"] = facts.size;
      entry["path"] = facts.path;
      entry["attr"] = facts.attributes;
      entry["creation_time"] = facts.creation_time;
      entry["last_write_time"] = facts.last_write_time;
      entry["last_change_time"] = facts.last_change_time;
    }
    fileset.push_back(std::move(entry));
  }
  TLogJson document = TLogJson::object();
  document["fileset_size"] = n;
  document["fileset"] = std::move(fileset);
  try {
    const std::string text = document.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    const std::unique_ptr<TStream> file = log_open_rw_file(target_path);
    if (!file) return -1;
    file->SetSize(0);
    file->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  } catch (const std::exception&) {
    return -1;
  }
  return n;
}

}  // namespace qel
