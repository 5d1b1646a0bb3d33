// The thumb: creation and keys, the fetch (cache file, decoding through a
// temporary media cluster, or the caller's loading function), fitting to the
// size limit, the scaled copies and the user-interface entries.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "core/rtl_datetime.h"
#include "core/utf_convert.h"
#include "core/utils_codecs.h"
#include "core/utils_hash.h"
#include "crypto/crypto_hashes_shortcuts.h"
#include "filters/U_ImgFilterBase.h"
#include "log/log_interfaces.h"
#include "media/mm_streams.h"
#include "media/mm_thumb_objects.h"
#include "picture/image_scaler.h"

namespace qel {

static_assert(std::endian::native == std::endian::little, "keys take the bytes of numbers as they lie");

namespace {

constexpr std::string_view kCacheExtension = ".qelthumb";
// The largest side a scaled copy may get from a ratio (a damaged cache file
// can carry any pixel aspect).
constexpr int32_t kMaxCopySide = 16384;

std::mutex g_factory_lock;
TThumbClusterFactory& cluster_factory() {
  static TThumbClusterFactory factory;
  return factory;
}

std::string_view type_prefix(eThumbType type) {
  switch (type) {
    case eThumbType::filtered: return "filtered.";
    case eThumbType::runtime: return "runtime.";
    case eThumbType::raw: break;
  }
  return "raw.";
}

// A ratio that can divide a width: finite and positive.
bool usable_ratio(double r) { return std::isfinite(r) && r > 0; }

}  // namespace

TThumbClusterFactory set_thumb_cluster_factory(TThumbClusterFactory factory) {
  std::lock_guard lock(g_factory_lock);
  std::swap(cluster_factory(), factory);
  return factory;
}

std::string thumb_time_key(const std::string& source_key, double at_time) {
  // Without a key of the source there is nothing to tell sources apart: the
  // time alone would make every keyless source share one file.
  if (source_key.empty() || std::isnan(at_time)) return source_key;
  TMD5Context ctx;
  md5_init(ctx);
  md5_update(ctx, source_key.data(), static_cast<int32_t>(source_key.size()));
  uint8_t time_bytes[sizeof(double)];
  std::memcpy(time_bytes, &at_time, sizeof time_bytes);
  md5_update(ctx, time_bytes, sizeof time_bytes);
  uint8_t digest[16];
  md5_final(ctx, digest);
  return hex_encode(digest, false);
}

// ---------------------------------------------------------------------------
// Keys of scaled copies and the eviction order

std::string TThumbSizeAndType::dict_key() const {
  uint8_t sizes[8];
  std::memcpy(sizes, &width, 4);
  std::memcpy(sizes + 4, &height, 4);
  uint64_t h = fnv1a64(sizes, sizeof sizes);
  const std::string units = utf8_to_utf16le(filter);
  h = fnv1a64(units.data(), units.size(), h);
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llX", static_cast<unsigned long long>(h));
  return std::string(type_prefix(thumb_type)) + digits;
}

int TThumbSizedRecComparer::Compare(const TThumbSizedRec& left, const TThumbSizedRec& right) {
  const double d = left.last_used - right.last_used;
  return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Creation

TThumb::TThumb() {
  FPicture.init();
  FRuntime_Picture.init();
}

TThumb::~TThumb() {
  FPicture.free_data(true);
  FRuntime_Picture.free_data(true);
}

std::shared_ptr<TThumb> TThumb::CreateFromCluster(const IMMClusterPtr& src, double at_time) {
  auto thumb = std::make_shared<TThumb>();
  thumb->Fat_time = at_time;
  if (src) {
    if (const IMMSingletonPtr first = src->first_MM_Singleton()) {
      thumb->FUrl = first->control();
      thumb->FHash = thumb_time_key(src->Hash(), at_time);
    }
  }
  return thumb;
}

std::shared_ptr<TThumb> TThumb::CreateFromUrl(const std::string& aUrl, double at_time) {
  auto thumb = std::make_shared<TThumb>();
  thumb->FUrl = aUrl;
  thumb->Fat_time = at_time;
  return thumb;
}

std::shared_ptr<TThumb> TThumb::CreateFromLoadFunc(const std::string& aId, TThumbLoadingFunction aFunc) {
  auto thumb = std::make_shared<TThumb>();
  thumb->FUrl = aId;
  thumb->FLoadFunc = std::move(aFunc);
  return thumb;
}

// ---------------------------------------------------------------------------
// Properties

eThumbFetchState TThumb::state() {
  std::shared_lock lock(Fmrew);
  return Fstate;
}

double TThumb::at_time() {
  std::shared_lock lock(Fmrew);
  return Fat_time;
}

std::string TThumb::hash() {
  std::shared_lock lock(Fmrew);
  return FHash;
}

std::string TThumb::url() {
  std::shared_lock lock(Fmrew);
  return FUrl;
}

TSize32 TThumb::max_dimension() {
  std::shared_lock lock(Fmrew);
  return Fmax_dimension;
}

void TThumb::set_max_dimension(TSize32 value) {
  std::unique_lock lock(Fmrew);
  if (value == Fmax_dimension) return;
  Fmax_dimension = value;
  if (Fstate == eThumbFetchState::available) fit_to_max_dimension(FPicture, value);
}

TDateTime TThumb::last_request_time() {
  std::shared_lock lock(Fmrew);
  return Flast_request_time;
}

int64_t TThumb::mem_used() {
  std::shared_lock lock(Fmrew);
  int64_t total = FPicture.buffer_size;
  for (const auto& [key, copy] : FScaledDict) total += copy->Picture().buffer_size;
  return total;
}

void* TThumb::tag_object() {
  std::shared_lock lock(Fmrew);
  return Ftag_object;
}

void TThumb::set_tag_object(void* value) {
  std::unique_lock lock(Fmrew);
  Ftag_object = value;
}

TGpImageFilter* TThumb::filter() {
  std::shared_lock lock(Fmrew);
  return FFilter;
}

void TThumb::set_filter(TGpImageFilter* value) {
  std::unique_lock lock(Fmrew);
  FFilter = value;
}

std::vector<TThumbGuiClient> TThumb::gui_clients() {
  std::shared_lock lock(Fmrew);
  return Fgui_clients;
}

TSize32 TThumb::get_thumb_dimension() {
  std::shared_lock lock(Fmrew);
  if (Fstate != eThumbFetchState::available) return {};
  return TSize32{FPicture.width, FPicture.height};
}

// ---------------------------------------------------------------------------
// State

void TThumb::async_fetch_thumb() {
  std::unique_lock lock(Fmrew);
  if (Fstate == eThumbFetchState::idle) reset_abandon();
}

bool TThumb::mark_queued(bool do_mark) {
  std::unique_lock lock(Fmrew);
  const bool was_idle = Fstate == eThumbFetchState::idle;
  if (do_mark && was_idle) Fstate = eThumbFetchState::queued;
  return was_idle;
}

bool TThumb::unmark_queued() {
  std::unique_lock lock(Fmrew);
  if (Fstate != eThumbFetchState::queued) return false;
  Fstate = eThumbFetchState::idle;
  return true;
}

void TThumb::set_fetch_state(IThumbServerPrivate* aServer, eThumbFetchState new_state) {
  eThumbFetchState old_state;
  {
    std::unique_lock lock(Fmrew);
    old_state = Fstate;
    Fstate = new_state;
  }
  if (old_state != new_state && aServer) aServer->notify_fetch_state(shared_from_this(), old_state, new_state);
}

bool TThumb::do_abandon() {
  Fstop_request.exchange(true);
  return true;
}

bool TThumb::reset_abandon() {
  Fstop_request.exchange(false);
  return false;
}

bool TThumb::is_abandoned() { return Fstop_request.load(); }

bool TThumb::do_stop(IThumbServerPrivate* aServer, bool async) {
  bool moved = false;
  {
    std::unique_lock lock(Fmrew);
    if (Fstate == eThumbFetchState::fetching) {
      Fstate = eThumbFetchState::stopping;
      do_abandon();
      moved = true;
    } else if (Fstate != eThumbFetchState::stopping) {
      return false;
    }
  }
  if (moved && aServer)
    aServer->notify_fetch_state(shared_from_this(), eThumbFetchState::fetching, eThumbFetchState::stopping);
  if (!async) {
    for (;;) {
      const eThumbFetchState s = state();
      if (s != eThumbFetchState::fetching && s != eThumbFetchState::stopping) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return true;
}

void TThumb::clear() {
  std::map<std::string, std::shared_ptr<TQelGraphic>> copies;
  {
    std::unique_lock lock(Fmrew);
    Fstate = eThumbFetchState::idle;
    FPicture.free_data(true);
    FRuntime_Picture.free_data(true);
    copies.swap(FScaledDict);
  }
}

// ---------------------------------------------------------------------------
// Fetch

void TThumb::fetch(IThumbServerPrivate& aServer) {
  set_fetch_state(&aServer, eThumbFetchState::fetching);
  // A stop that began while the worker was taking this thumb did not see it
  // fetching: it counts as a stop request all the same.
  if (aServer.is_stop_requested()) do_abandon();
  bool has_loader;
  {
    std::shared_lock lock(Fmrew);
    has_loader = static_cast<bool>(FLoadFunc);
  }
  try {
    if (has_loader)
      fetch_with_load_func(aServer);
    else
      fetch_from_source(aServer);
  } catch (const std::exception& e) {
    log_exception(e, "TThumb.fetch");
    end_fetch(aServer, false);
  } catch (...) {
    log_add(LK_EXCEPTION, "TThumb.fetch: unknown exception");
    end_fetch(aServer, false);
  }
}

void TThumb::end_fetch(IThumbServerPrivate& aServer, bool has_picture) {
  set_fetch_state(&aServer, has_picture ? eThumbFetchState::available : eThumbFetchState::unavailable);
}

void TThumb::fit_to_own_limit(TQelPictureBase& picture) {
  TSize32 limit;
  {
    std::shared_lock lock(Fmrew);
    limit = Fmax_dimension;
  }
  fit_to_max_dimension(picture, limit);
}

void TThumb::keep_picture(TQelPictureBase& picture, bool take_time, const std::string& hash) {
  std::unique_lock lock(Fmrew);
  // The limit may have changed since the picture was fitted; fitting again
  // costs nothing when it still fits.
  fit_to_max_dimension(picture, Fmax_dimension);
  FPicture.free_data(true);
  FPicture = picture;  // takes over the block
  picture.init();
  if (take_time && std::isnan(Fat_time)) Fat_time = FPicture.timestamp;
  if (!hash.empty()) FHash = hash;
}

void TThumb::fetch_from_source(IThumbServerPrivate& aServer) {
  std::string hash, url;
  double at_time;
  {
    std::shared_lock lock(Fmrew);
    hash = FHash;
    url = FUrl;
    at_time = Fat_time;
  }
  // A URL thumb gets its key from the file, and with a time the key of that
  // time, so each time of a file has a cache file of its own.
  bool new_hash = false;
  if (hash.empty()) {
    std::string file_key;
    if (MakeSourceCacheKey(url, file_key, "")) hash = thumb_time_key(file_key, at_time);
    new_hash = !hash.empty();
  }
  auto store_hash = [&] {
    if (!new_hash) return;
    std::unique_lock lock(Fmrew);
    FHash = hash;
  };

  TQelPictureBase picture;
  picture.init();
  if (is_abandoned()) {
    store_hash();
    end_fetch(aServer, false);
    return;
  }

  const std::string cache_name = hash + std::string(kCacheExtension);
  if (!hash.empty()) {
    std::unique_ptr<TStream> stream;
    if (aServer.open_cache_stream(cache_name, stream)) {
      E_QelPictureBaseFormat form = VGF_RAW;
      const bool loaded = picture.LoadFromStream(stream.get(), form);
      stream.reset();
      if (loaded) {
        {
          std::unique_lock lock(Fmrew);
          FPicture.free_data(true);
          FPicture = picture;
          FHash = hash;
        }
        end_fetch(aServer, true);
        return;
      }
      picture.free_data(true);
    }
  }

  if (!decode_through_cluster(url, at_time, picture) || is_abandoned()) {
    picture.free_data(true);
    store_hash();
    end_fetch(aServer, false);
    return;
  }
  // The cache file holds the picture as the thumb keeps it, fitted to its
  // limit; one that cannot be written costs only the next decode.
  fit_to_own_limit(picture);
  if (!hash.empty() && !aServer.save_cache_picture(cache_name, picture))
    log_add(LK_HINT, "Thumbnail cache file \"" + cache_name + "\" not written");
  keep_picture(picture, true, hash);
  end_fetch(aServer, true);
}

bool TThumb::decode_through_cluster(const std::string& url, double at_time, TQelPictureBase& picture) {
  TThumbClusterFactory factory;
  {
    std::lock_guard lock(g_factory_lock);
    factory = cluster_factory();
  }
  IMMClusterPtr cluster = factory ? factory() : nullptr;
  if (!cluster) {
    log_add(LK_WARNING, "Thumbnail of \"" + url + "\" not made: no media cluster can be opened to decode it");
    return false;
  }
  cluster->set_allow_progress(false);
  if (cluster->AddFileFromUri(url, 0, std::numeric_limits<double>::quiet_NaN()) < 0) return false;
  // The hook is taken off before closing: a cluster closing with a hook
  // abandons through it, which would mark this thumb as stopped.
  struct TClusterCloser {
    IMMCluster& cluster;
    ~TClusterCloser() {
      try {
        cluster.set_abandoner(nullptr);
        cluster.close(false);
      } catch (const std::exception& e) {
        log_exception(e, "TThumb.fetch: closing the cluster");
      } catch (...) {
        log_add(LK_EXCEPTION, "TThumb.fetch: closing the cluster raised an unknown exception");
      }
    }
  } closer{*cluster};
  cluster->set_abandoner(std::static_pointer_cast<IAbandon>(shared_from_this()));
  return cluster->open(false) && cluster->getThumbAt(picture, at_time, 0);
}

void TThumb::fetch_with_load_func(IThumbServerPrivate& aServer) {
  if (is_abandoned()) {
    end_fetch(aServer, false);
    return;
  }
  TThumbLoadingFunction load;
  std::string id;
  {
    std::shared_lock lock(Fmrew);
    load = FLoadFunc;
    id = FUrl;
  }
  TQelPictureBase picture;
  picture.init();
  bool loaded = false;
  try {
    loaded = load(shared_from_this(), id, picture) && !picture.is_empty() && !is_abandoned();
  } catch (...) {
    picture.free_data(true);
    throw;
  }
  if (!loaded) {
    picture.free_data(true);
    end_fetch(aServer, false);
    return;
  }
  fit_to_own_limit(picture);
  keep_picture(picture, false, {});
  end_fetch(aServer, true);
}

bool TThumb::fit_to_max_dimension(TQelPictureBase& picture, TSize32 limit) {
  if (picture.is_empty() || picture.width <= 0 || picture.height <= 0) return false;
  const int64_t pw = picture.width, ph = picture.height;
  int64_t tw = limit.width > 0 ? std::min<int64_t>(limit.width, pw) : pw;
  int64_t th = limit.height > 0 ? std::min<int64_t>(limit.height, ph) : ph;
  // Whichever side binds more sets the other from the picture's ratio
  // (compared in integers: a ratio in floating point turns 1080 into 1079).
  if (th * pw > tw * ph)
    th = std::max<int64_t>(1, tw * ph / pw);
  else if (th * pw < tw * ph)
    tw = std::max<int64_t>(1, th * pw / ph);
  if (tw == pw && th == ph) return false;

  TQelPictureBase fitted;
  fitted.init();
  std::shared_ptr<IScaler> scaler;
  if (!fitted.alloc(static_cast<int32_t>(tw), static_cast<int32_t>(th), picture.pixel_format) ||
      !scaler_dict().get_scaler(scaler, picture, fitted, SWSA_BILINEAR) || !scaler->scale()) {
    fitted.free_data(true);
    return false;
  }
  fitted.copy_props(picture);
  picture.free_data(true);
  picture = fitted;
  return true;
}

// ---------------------------------------------------------------------------
// Scaled copies

std::shared_ptr<TQelGraphic> TThumb::make_copy(const TQelPictureBase& base, const TThumbSizeAndType& key) {
  auto copy = std::make_shared<TQelGraphic>();
  if (!copy->AssignResized(base, key.width, key.height, AV_PIX_FMT_BGRA)) return nullptr;
  // At the picture's own size the copy keeps the picture's format; the user
  // interface draws BGRA only.
  if (copy->Picture().pixel_format != AV_PIX_FMT_BGRA &&
      !copy->Picture().convert(AV_PIX_FMT_BGRA, key.width, key.height, true, SWS_BILINEAR))
    return nullptr;
  return copy;
}

std::shared_ptr<TQelGraphic> TThumb::get_picture(int32_t max_width, eThumbType atype) {
  std::shared_ptr<TQelGraphic> result;
  {
    std::unique_lock lock(Fmrew);
    if (Fstate != eThumbFetchState::available) return nullptr;
    eThumbType kind = atype;
    if ((kind == eThumbType::filtered && !FFilter) || (kind == eThumbType::runtime && FRuntime_Picture.is_empty()))
      kind = eThumbType::raw;
    TThumbSizeAndType key;
    key.thumb_type = kind;
    if (FFilter) key.filter = FFilter->GetConfig();
    const TQelPictureBase& base = kind == eThumbType::runtime ? FRuntime_Picture : FPicture;
    if (max_width > 0 && max_width < base.width) {
      double r = FFilter ? FFilter->final_display_aspect_ratio() : FPicture.display_aspect_ratio();
      if (!usable_ratio(r)) r = FPicture.display_aspect_ratio();
      if (!usable_ratio(r)) r = static_cast<double>(FPicture.width) / std::max(FPicture.height, 1);
      key.width = max_width;
      key.height = static_cast<int32_t>(std::clamp(std::nearbyint(max_width / r), 1.0, double(kMaxCopySide)));
    } else {
      key.width = base.width;
      key.height = base.height;
    }
    const std::string name = key.dict_key();
    if (auto it = FScaledDict.find(name); it != FScaledDict.end()) {
      it->second->last_use = Now();
      return it->second;
    }
    if (kind == eThumbType::filtered) {
      // The chain's output is a view of its own buffers (or of the input).
      try {
        const TQelPictureBase filtered = FFilter->process(FPicture);
        result = make_copy(filtered, key);
      } catch (const std::exception& e) {
        log_exception(e, "TThumb.get_picture: filtering");
        return nullptr;
      }
    } else {
      result = make_copy(base, key);
    }
    if (!result) return nullptr;
    result->last_use = Now();
    FScaledDict[name] = result;
  }
  check_server_memory();
  return result;
}

std::shared_ptr<TQelGraphic> TThumb::get_thumb_picture(const TRect32& rect) {
  std::shared_ptr<TQelGraphic> result;
  {
    std::unique_lock lock(Fmrew);
    if (Fstate != eThumbFetchState::available) return nullptr;
    const TQelPictureBase& src = FRuntime_Picture.is_empty() ? FPicture : FRuntime_Picture;
    if (src.width <= 0 || src.height <= 0) return nullptr;
    TThumbSizeAndType key;
    key.width = rect_width(rect);
    key.height = rect_height(rect);
    // A rectangle relatively narrower than the picture loses height; a wider
    // one keeps its size.
    const double r = static_cast<double>(src.width) / src.height;
    if (key.width < key.height * r) key.height = static_cast<int32_t>(key.width / r);
    if (key.width <= 0 || key.height <= 0) return nullptr;
    Flast_request_time = Now();
    const std::string name = key.dict_key();
    if (auto it = FScaledDict.find(name); it != FScaledDict.end()) return it->second;
    auto copy = std::make_shared<TQelGraphic>();
    std::shared_ptr<IScaler> scaler;
    if (!copy->Picture().alloc(key.width, key.height, AV_PIX_FMT_BGRA) ||
        !scaler_dict().get_scaler(scaler, src, copy->Picture(), SWSA_BILINEAR) || !scaler->scale())
      return nullptr;
    // last_use stays 0: these copies are the first the memory limit drops.
    FScaledDict[name] = copy;
    result = copy;
  }
  check_server_memory();
  return result;
}

void TThumb::check_server_memory() { GetThumbServer()->check_memory_usage(); }

void TThumb::clear_copies_with_prefix(std::string_view prefix) {
  std::vector<std::shared_ptr<TQelGraphic>> dropped;
  std::unique_lock lock(Fmrew);
  for (auto it = FScaledDict.begin(); it != FScaledDict.end();) {
    if (it->first.starts_with(prefix)) {
      dropped.push_back(std::move(it->second));
      it = FScaledDict.erase(it);
    } else {
      ++it;
    }
  }
  lock.unlock();  // the copies go after the lock
}

void TThumb::clear_filtered() { clear_copies_with_prefix(type_prefix(eThumbType::filtered)); }

void TThumb::set_runtime_picture(TQelPictureBase& apict, bool take_ownership) {
  {
    std::unique_lock lock(Fmrew);
    if (apict.buffer_base != nullptr && apict.buffer_base == FRuntime_Picture.buffer_base) return;
    FRuntime_Picture.free_data(true);
    if (take_ownership) {
      FRuntime_Picture = apict;
      apict.init();
    } else if (!apict.is_empty()) {
      FRuntime_Picture.CopyFrom(apict);
    }
  }
  clear_copies_with_prefix(type_prefix(eThumbType::runtime));
}

void TThumb::clear_runtime_picture() {
  std::unique_lock lock(Fmrew);
  FRuntime_Picture.free_data(true);
}

std::vector<TThumbSizedRec> TThumb::list_content() {
  const IThumbPtr self = shared_from_this();
  std::shared_lock lock(Fmrew);
  std::vector<TThumbSizedRec> records;
  records.reserve(FScaledDict.size());
  for (const auto& [key, copy] : FScaledDict)
    records.push_back(TThumbSizedRec{self, key, copy->last_use, copy->Picture().data_size()});
  return records;
}

bool TThumb::clear_content(const std::string& key) {
  std::shared_ptr<TQelGraphic> dropped;
  std::unique_lock lock(Fmrew);
  auto it = FScaledDict.find(key);
  if (it == FScaledDict.end()) return false;
  dropped = std::move(it->second);
  FScaledDict.erase(it);
  lock.unlock();  // the copy goes after the lock
  return true;
}

// ---------------------------------------------------------------------------
// User-interface entries

bool TThumb::add_gui_client(const TThumbGuiClient& agui_client) {
  std::unique_lock lock(Fmrew);
  for (TThumbGuiClient& entry : Fgui_clients) {
    if (entry.control == agui_client.control) {
      entry = agui_client;
      return false;
    }
  }
  Fgui_clients.push_back(agui_client);
  return true;
}

bool TThumb::remove_gui_control(const void* acontrol) {
  std::unique_lock lock(Fmrew);
  return std::erase_if(Fgui_clients, [&](const TThumbGuiClient& e) { return e.control == acontrol; }) > 0;
}

bool TThumb::has_gui_control(const void* acontrol, TThumbGuiClient& agui) {
  std::shared_lock lock(Fmrew);
  for (const TThumbGuiClient& entry : Fgui_clients) {
    if (entry.control == acontrol) {
      agui = entry;
      return true;
    }
  }
  return false;
}

bool TThumb::has_gui_node(const void* anode, TThumbGuiClient& agui) {
  std::shared_lock lock(Fmrew);
  for (const TThumbGuiClient& entry : Fgui_clients) {
    if (entry.node == anode) {
      agui = entry;
      return true;
    }
  }
  return false;
}

bool TThumb::has_gui_value(const std::string& avalue, TThumbGuiClient& agui) {
  std::shared_lock lock(Fmrew);
  for (const TThumbGuiClient& entry : Fgui_clients) {
    if (entry.value == avalue) {
      agui = entry;
      return true;
    }
  }
  return false;
}

int32_t TThumb::remove_all_gui() {
  std::unique_lock lock(Fmrew);
  const auto count = static_cast<int32_t>(Fgui_clients.size());
  Fgui_clients.clear();
  return count;
}

}  // namespace qel
