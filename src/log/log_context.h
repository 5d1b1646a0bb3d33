// Log contexts (an activity events belong to) with their dictionary, and log
// categories (free names across the tree) with the process-wide dictionary.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "log/log_binrecord.h"
#include "log/log_interfaces.h"

namespace qel {

class TLogContext : public virtual ILogContext, public std::enable_shared_from_this<TLogContext> {
 public:
  static constexpr std::string_view class_name = "TLogContext";
  TLogContext();  // takes a new uid
  static std::shared_ptr<TLogContext> Create() { return std::make_shared<TLogContext>(); }

  uint32_t uid() override { return NMuid; }
  std::string category() override;
  std::string name() override;
  std::string prefix() override;
  void set_category(std::string_view value) override;
  void set_name(std::string_view value) override;
  void set_prefix(std::string_view value) override;
  uint32_t state_hash() override;
  bool add_opaque(const void* opaque) override;
  bool add_thread(uint32_t thread_id) override;
  void clear() override;
  bool find_opaque(const void* opaque) override;
  bool find_thread_id(uint32_t thread_id);
  bool allowed_thread() override;

  void save_to_json(TLogJson& O, bool embed_classname) override;
  void load_from_json(const TLogJson& O) override;
  void save_to_stream(TStream& s, bool write_header) override;
  void save_inner(TStream& s);
  // Replaces every field, uid included; EReadError on a damaged payload.
  void load_inner(TStream& s);
  static bool Load(const TBinLogHeader& header, TStream* src, ILogContextRef& inst);

 private:
  mutable std::shared_mutex FMrew;
  std::atomic<uint32_t> NMuid;
  std::string Fname;
  std::string Fprefix;
  std::string Fcategory;
  std::vector<uint64_t> Fopaques;  // owner addresses, compared, never followed
  std::vector<uint32_t> FthreadIds;
};

class TLogContextDictionary : public ILogContextDictionary {
 public:
  static constexpr std::string_view class_name = "TLogContextDictionary";

  int32_t Count() override;
  std::vector<ILogContextRef> ToArray() override;
  bool add(const ILogContextRef& item) override;
  bool delete_context(const ILogContextRef& item) override;
  void clear() override;
  bool find(const void* opaque, ILogContextRef& context) override;
  bool find(std::string_view name, ILogContextRef& context, bool or_add) override;
  bool find(const ILogContextRef& context, bool or_add) override;
  bool find(uint32_t aid, ILogContextRef& context) override;
  void save_to_json(TLogJson& O) override;
  void load_from_json(const TLogJson& O) override;

 private:
  std::shared_mutex FMrew;
  std::map<uint32_t, ILogContextRef> FDict;  // ordered by uid, so saved forms are stable
};

class TLogCategory : public virtual ILogCategory, public std::enable_shared_from_this<TLogCategory> {
 public:
  static constexpr std::string_view class_name = "TLogCategory";
  // uid: FNV-1a of the name's UTF-16LE bytes.
  explicit TLogCategory(std::string_view aName);
  TLogCategory(std::string_view aName, uint32_t aUid);
  static std::shared_ptr<TLogCategory> Create(std::string_view aName) {
    return std::make_shared<TLogCategory>(aName);
  }

  uint32_t uid() override { return NMuid; }
  std::string name() override { return Fname; }
  std::vector<ILogEventRef> events() override;
  bool add(const ILogEventRef& event) override;
  bool remove(const ILogEventRef& event) override;
  void clear() override;
  int32_t indexof(const ILogEventRef& event);

  void save_to_json(TLogJson& O, bool embed_classname) override;
  void load_from_json(const TLogJson& O) override;
  void save_to_stream(TStream& s, bool write_header) override;
  void save_inner(TStream& s);
  void load_inner(TStream& s);
  static bool Load(const TBinLogHeader& header, TStream* src, ILogCategoryRef& inst);

 private:
  std::shared_mutex FMrew;
  uint32_t NMuid;
  std::string Fname;
  std::vector<ILogEventRef> FEvents;
};

class TLogCategoryDictionary : public IlogCategoryDictionary {
 public:
  static constexpr std::string_view class_name = "TLogCategoryDictionary";

  int32_t count() override;
  std::vector<ILogEventRef> Getevents(std::string_view category_name) override;
  std::vector<ILogCategoryRef> ToArray() override;
  std::vector<std::string> ToStringArray();
  ILogCategoryRef add_event(std::string_view category, const ILogEventRef& event) override;
  bool remove_event(std::string_view category, const ILogEventRef& event) override;
  bool update_event(const ILogEventRef& event, std::string_view old_category, std::string_view new_category,
                    ILogCategoryRef& category) override;
  ILogCategoryRef add_category(std::string_view name, uint32_t aID) override;
  void clear() override;
  bool find(std::string_view name, ILogCategoryRef& category, bool or_add) override;
  bool find(uint32_t aid, ILogCategoryRef& category) override;
  void save_to_json(TLogJson& O);
  void load_from_json(const TLogJson& O);

 private:
  ILogCategoryRef locked_find(std::string_view name);

  std::shared_mutex FMrew;
  std::map<std::string, ILogCategoryRef, std::less<>> FCategories;
};

}  // namespace qel
