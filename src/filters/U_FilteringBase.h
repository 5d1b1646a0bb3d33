// The filter framework every picture and audio stage builds on: the filter
// base (enable flag, change flags, description lines, statistics), the chain
// that owns an ordered list of filters under a re-entrant lock, and the pool
// from which a chain creates the filters a configuration text names.
//
// The configuration text is the one stored form of filter settings: the
// chain's own property group, then for each filter its owner does not
// configure itself ";" CR LF and a section "filter.<name>#<index>(...)"
// holding the filter's published properties, e.g.
//   ();
//   filter.rotate#0(rotation=ROTATE_NONE)
// Filters are registered classes (QEL_CLASS / QEL_CLASS_PROPS); their section
// names come from the registered class name.
//
// Lock order: the chain's list lock first, then a filter's monitor. Both are
// re-entrant for the thread holding them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl_reflection.h"

namespace qel {

class TStringList;
class Tfilter_chain;

// The outcome of one processing call of a filter.
enum Efilter_result : uint8_t {
  prOk,        // the filter produced its output
  prWait,      // produced by no filter; counted like the others
  prSkip,      // the filter does not apply; the input passes on unchanged
  prDisabled,  // the filter is disabled; nothing was done
  prError,     // the filter failed; a picture chain stops here
  prFail,      // an audio chain stops here
};
QEL_ENUM(Efilter_result, prOk, prWait, prSkip, prDisabled, prError, prFail);

// The base of every filter. Subclasses publish their settings as properties
// (in the order they are written into the configuration text); every setter
// takes the filter's monitor and marks the filter dirty when the value
// changes. A C++ destructor cannot reach an override: a subclass that builds
// processing state releases it in its own destructor (the chain calls UnInit
// of every filter before destroying it).
class Tfilter_base : public TObject {
  QEL_CLASS(Tfilter_base, TObject)

 public:
  Tfilter_base() = default;
  ~Tfilter_base() override = default;
  Tfilter_base(const Tfilter_base&) = delete;
  Tfilter_base& operator=(const Tfilter_base&) = delete;

  // Releases what the filter built for processing; nothing in the base.
  virtual void UnInit() {}
  // Zeroes the statistics; subclasses also restore their default settings.
  virtual void Reset();

  // The chain holding the filter; null until a chain adds it.
  Tfilter_chain* Owner() const { return Fowner; }

  // "filter." and the class name without its leading letter, in lower case,
  // without its first "_filter" and a then leading "t"; "#" and class_index
  // inside a chain ("filter.scale#1").
  std::string friendly_name() const;
  // Filters of exactly this class before this one in the owner's list; -1
  // without owner.
  int32_t class_index() const;
  // Position in the owner's list; -1 without owner or outside the list.
  int32_t index() const;
  // Exchanges this filter with the one at position; nothing without owner
  // or when the filter is not listed. EListError outside the list.
  void set_index(int32_t position);

  bool Enabled() const;
  void set_Enabled(bool value);
  bool dirty() const { return get_dirty(); }
  bool changed() const { return get_changed(); }
  bool enabled_dirty() const { return Enabled() && dirty(); }

  // friendly_name followed by the filter's property text.
  std::string config() const;
  // Reads a property text (optionally headed by its section name) into the
  // published properties; an empty text calls Reset. Unknown enumeration or
  // set names raise EConvertError.
  void set_config(std::string_view text);

  std::vector<std::string> description() const { return get_description(); }
  void set_description(std::vector<std::string> lines);

  bool auto_config() const { return Fauto_config; }
  void set_auto_config(bool value) { Fauto_config = value; }

  // How often each result was counted while enabled, and the processing time
  // summed in ticks of the core high-resolution clock (THRTimeStamp, 10^7 per
  // second). Processing subclasses update FStats and FTicks under the monitor.
  uint32_t stats(Efilter_result result) const;
  int64_t ticks() const;

 protected:
  virtual std::vector<std::string> get_description() const;
  // Under the monitor: another thread may be processing.
  virtual bool get_changed() const;
  virtual bool get_dirty() const;

  // The filter's monitor: setters, processing and UnInit hold it.
  std::recursive_mutex& monitor() const { return FMonitor; }

  std::vector<std::string> Fdescription;
  bool Fauto_config = false;
  bool FDirty = true;
  bool FChanged = false;
  bool FEnabled = true;
  std::array<uint32_t, 6> FStats{};  // indexed by Efilter_result
  int64_t FTicks = 0;

 private:
  friend class Tfilter_chain;
  Tfilter_chain* Fowner = nullptr;
  mutable std::recursive_mutex FMonitor;
};

// A registry of filter classes: a configuration section naming a filter that
// a chain lacks creates one from here. Classes are registered during start-up,
// before threads use the pool, so it has no lock.
class Tfilter_pool {
 public:
  using TFactory = std::function<std::unique_ptr<Tfilter_base>()>;

  // Registers class F; a class already registered keeps its first position.
  // Returns the class's position.
  template <class F>
  int32_t register_filter() {
    static_assert(std::is_base_of_v<Tfilter_base, F>);
    return register_filter(F::StaticClassInfo(), [] { return std::unique_ptr<Tfilter_base>(std::make_unique<F>()); });
  }
  int32_t register_filter(const TClassInfo* cls, TFactory factory);

  // First a class whose name equals name (ASCII case ignored), then one whose
  // name without its leading letter does; null when none.
  const TClassInfo* find_filter(std::string_view name) const;
  // A new filter of the class find_filter gives; null for an unknown name.
  std::unique_ptr<Tfilter_base> create_filter(std::string_view name) const;

  int32_t count() const { return static_cast<int32_t>(Fentries.size()); }

 private:
  struct TEntry {
    const TClassInfo* cls;
    TFactory factory;
  };
  const TEntry* find_entry(std::string_view name) const;
  std::vector<TEntry> Fentries;
};

// An ordered chain of filters it owns. Every list operation takes the list
// lock; a chain class's published properties head its configuration text.
class Tfilter_chain : public TObject {
  QEL_CLASS(Tfilter_chain, TObject)

 public:
  using TFilterList = std::vector<std::unique_ptr<Tfilter_base>>;

  Tfilter_chain() = default;
  ~Tfilter_chain() override;
  Tfilter_chain(const Tfilter_chain&) = delete;
  Tfilter_chain& operator=(const Tfilter_chain&) = delete;

  // Appends the filter, makes this chain its owner and returns its position.
  int32_t Add(std::unique_ptr<Tfilter_base> filter);
  // Inserts at position (0 .. count); EListError outside.
  void Insert(std::unique_ptr<Tfilter_base> filter, int32_t position);
  // UnInit and destroy every filter.
  void Clear();
  // The filter at position; EListError outside the list.
  Tfilter_base* getfilter(int32_t position) const;
  int32_t count() const;

  // The match after `order` earlier ones (order 0 or below: the first) among
  // the filters of exactly class cls, or of the class named name (ASCII case
  // ignored).
  bool find(const TClassInfo* cls, Tfilter_base*& filter, int32_t order = 0) const;
  bool find(std::string_view class_name, Tfilter_base*& filter, int32_t order = 0) const;

  // Locks the list and gives it; unlock_list releases it. Subclasses walk
  // the list between the two.
  const TFilterList& lock_list() const;
  void unlock_list() const;

  // The pool SetConfig creates missing filters from; none here.
  virtual Tfilter_pool* pool() const { return nullptr; }

  void Reset();
  void UnInit();
  // The description lines of every filter, in chain order.
  std::vector<std::string> description() const;

  std::string GetConfig() const;
  // Applies a configuration text: the first group to the chain's own
  // properties, then each section to the filter it names. A syntax error
  // stops quietly with what was applied before it kept; an unknown
  // enumeration or set name raises EConvertError (the list lock released).
  void SetConfig(std::string_view text);
  // Appends one line per filter not configured by its owner: its config and ";".
  void read_configuration(TStringList& lines) const;
  // Joins the lines beginning with "filter." (ASCII case ignored) and applies
  // them with SetConfig; false, nothing done, when there is none.
  bool apply_configuration(const TStringList& lines);

  bool allow_multithread() const { return Fallow_multithread; }
  void set_allow_multithread(bool value) { Fallow_multithread = value; }

 private:
  friend class Tfilter_base;
  // The filter whose section this is: the first whose friendly name begins
  // with the section name, else one made from the pool; null when none.
  // Caller holds the lock.
  Tfilter_base* section_filter(std::string section);
  // Position of filter in the list; -1 when not listed. Caller holds the lock.
  int32_t position_of(const Tfilter_base* filter) const;

  TFilterList Flist;
  mutable std::recursive_mutex Flist_lock;
  bool Fallow_multithread = false;
};

}  // namespace qel
