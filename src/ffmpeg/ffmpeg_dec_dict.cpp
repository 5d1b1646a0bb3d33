#include "ffmpeg/ffmpeg_dec_dict.h"

#include <shared_mutex>

#include "core/rtl_format.h"
#include "ffmpeg/ffmpeg_codecpar_json.h"
#include "ffmpeg/ffmpeg_hw_accel.h"
#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_stream_io.h"
#include "os/path_types.h"
#include "os/path_utils.h"

namespace qel {

namespace {

constexpr std::string_view kDictClassName = "TFFmpegDecDict";

bool usable(EHWSupport s) { return s == EHWSupport::untested || s == EHWSupport::supported; }

}  // namespace

TFFmpegDecDict::TFFmpegDecDict(IVideoCardsPtr cards)
    : Fbase_path(hw_test_folder()), NMvideo_cards(cards ? std::move(cards) : new_video_cards(true)) {}

TFFmpegDecDict::~TFFmpegDecDict() {
  {
    std::lock_guard lock(Fsaves->sync);
    Fsaves->stop = true;
  }
  Fsaves->wake.notify_all();
  Fsaves->idle.notify_all();
  if (!Fsaver.joinable()) return;
  // The saver itself may drop the last reference (a save holds the
  // dictionary while it reads the folder); it then ends on its own.
  if (Fsaver.get_id() == std::this_thread::get_id()) Fsaver.detach();
  else Fsaver.join();
}

// ---------------------------------------------------------------- lists and settings

std::vector<IFFmpegHWAccelPtr> TFFmpegDecDict::hw_decoders() const {
  std::lock_guard lock(Fsync);
  return FDecoders;
}

std::vector<IFFmpegHWAccelPtr> TFFmpegDecDict::hw_encoders() const {
  std::lock_guard lock(Fsync);
  return FEncoders;
}

std::vector<IVideoAdapterPtr> TFFmpegDecDict::adapters() const { return NMvideo_cards->adapters(); }

std::string TFFmpegDecDict::base_path() const {
  std::lock_guard lock(Fleaf_sync);
  return Fbase_path;
}

void TFFmpegDecDict::set_base_path(std::string_view value) {
  const std::string expanded = path_expand(value, true);
  std::lock_guard lock(Fleaf_sync);
  Fbase_path = expanded;
}

int32_t TFFmpegDecDict::hw_count() const {
  std::lock_guard lock(Fsync);
  return static_cast<int32_t>(FDecoders.size() + FEncoders.size());
}

std::vector<IFFmpegHWAccelPtr> TFFmpegDecDict::hw_decoders_supported() const {
  std::lock_guard lock(Fsync);
  std::vector<IFFmpegHWAccelPtr> list;
  for (const IFFmpegHWAccelPtr& a : FDecoders)
    if (a->support() == EHWSupport::supported) list.push_back(a);
  return list;
}

bool TFFmpegDecDict::autosave() const { return Fautosave.load(); }

void TFFmpegDecDict::set_autosave(bool value) {
  std::lock_guard lock(Fsync);
  if (Fautosave.load() == value) return;
  Fautosave.store(value);
  if (!value) return;
  for (const auto* list : {&FDecoders, &FEncoders})
    for (const IFFmpegHWAccelPtr& a : *list) {
      if (a->modified()) a->save();
      else a->load(false);
    }
}

bool TFFmpegDecDict::decoding_api_available(AVHWDeviceTypeSet searched_apis, bool need_all) const {
  std::lock_guard lock(Fsync);
  AVHWDeviceTypeSet found;
  for (const IFFmpegHWAccelPtr& a : FDecoders) {
    const AVHWDeviceType type = a->hw_api();
    if (type < 0 || type > 15 || !searched_apis.contains(type) || a->device_count() <= 0) continue;
    if (!need_all) return true;
    found.include(type);
  }
  return need_all && found.contains_all(searched_apis);
}

// ---------------------------------------------------------------- choosing a decoder

std::vector<IFFmpegHWCodecPtr> TFFmpegDecDict::list_hw_decoder(const AVCodecParameters* param,
                                                               std::string_view test_source) {
  std::vector<IFFmpegHWCodecPtr> list;
  if (!param) return list;
  for (const IFFmpegHWAccelPtr& accel : hw_decoders()) {
    if (!accel->enabled()) continue;
    for (const IFFmpegHWDevicePtr& device : accel->devices()) {
      if (!device->enabled()) continue;
      for (const IFFmpegHWCodecPtr& codec : device->HWCodecs()) {
        if (codec->codec_id() != param->codec_id || !codec->enabled()) continue;
        if (usable(codec->can_work(param, test_source))) list.push_back(codec);
      }
    }
  }
  return list;
}

int32_t TFFmpegDecDict::request_hw_decoder(IFFmpegHWUseTokenPtr& use_token, const AVCodecParameters* param,
                                           std::string_view test_source) {
  use_token.reset();
  if (!param) return AVERROR(EINVAL);
  // Stored results only: listing never starts a test.
  const std::vector<IFFmpegHWCodecPtr> candidates = list_hw_decoder(param, kNoHwTestSource);
  if (candidates.empty()) return AVERROR_DECODER_NOT_FOUND;

  // Speeds, outside the lock: a codec may first test a sample it has not
  // tested yet, which can take up to its time limit. Only until a speed that
  // gets chosen is known may a test run on the caller's own source.
  struct TScored {
    IFFmpegHWCodecPtr codec;
    double speed;
  };
  std::vector<TScored> scored;
  bool chosen = false;
  for (const IFFmpegHWCodecPtr& codec : candidates) {
    if (codec->can_work(param, kNoHwTestSource) != EHWSupport::supported) continue;
    const double speed = codec->speed(param, chosen ? kNoHwTestSource : test_source);
    scored.push_back({codec, speed});
    // A score of -1 or less never beats the starting score (no load
    // makes a speed of -1 or more reach it).
    if (speed > -1.0) chosen = true;
  }
  // Nothing with a stored good result: the first that works when tested on
  // the caller's source.
  IFFmpegHWCodecPtr fallback;
  if (!chosen)
    for (const IFFmpegHWCodecPtr& codec : candidates)
      if (codec->can_work(param, test_source) == EHWSupport::supported) {
        fallback = codec;
        break;
      }

  // The choice and the use under the lock, so that each request sees the
  // adapter loads the ones before it left.
  std::lock_guard lock(Fsync);
  IFFmpegHWCodecPtr choice;
  double best = -1.0;
  for (const TScored& s : scored) {
    const IFFmpegHWDevicePtr device = s.codec->device();
    const IVideoAdapterPtr adapter = device ? device->adapter() : nullptr;
    const double load = adapter ? adapter->decoder_use() : 0;
    const double score = s.speed / (load + 1.0);
    if (score > best) {
      best = score;
      choice = s.codec;
    }
  }
  if (!choice) choice = fallback;
  const IFFmpegHWDevicePtr device = choice ? choice->device() : nullptr;
  if (!device) return AVERROR_DECODER_NOT_FOUND;
  // The choice stands on stored results by now: no test runs under the lock.
  return device->request_use(use_token, param, kNoHwTestSource);
}

// ---------------------------------------------------------------- building and files

bool TFFmpegDecDict::find_accel(IFFmpegHWAccelPtr& accel, AVHWDeviceType hw_api, bool is_decoder, bool create) {
  std::lock_guard lock(Fsync);
  std::vector<IFFmpegHWAccelPtr>& list = is_decoder ? FDecoders : FEncoders;
  for (const IFFmpegHWAccelPtr& a : list) {
    if (a->hw_api() != hw_api) continue;
    accel = a;
    return true;
  }
  if (!create) return false;
  accel = TFFmpegHWAccel::Create(shared_from_this(), hw_api, is_decoder);
  list.push_back(accel);
  return true;
}

int32_t TFFmpegDecDict::init_from_ffmpeg(bool load_cache) {
  std::lock_guard lock(Fsync);
  int32_t count = 0;
  void* iterator = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&iterator)) {
    // FFV1 is never worth a hardware decoder.
    if (codec->id == AV_CODEC_ID_FFV1) continue;
    const bool is_decoder = av_codec_is_decoder(codec) != 0;
    for (int i = 0;; ++i) {
      const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
      if (!config) break;
      if (config->device_type == AV_HWDEVICE_TYPE_NONE) continue;
      IFFmpegHWAccelPtr accel;
      if (!find_accel(accel, config->device_type, is_decoder, true)) continue;
      accel->add_from_ffmpeg(codec, config);
      ++count;
    }
  }
  if (load_cache) load_all(true);
  return count;
}

void TFFmpegDecDict::load_all(bool force_refresh) {
  std::lock_guard lock(Fsync);
  for (const IFFmpegHWAccelPtr& a : FDecoders) a->load(force_refresh);
  for (const IFFmpegHWAccelPtr& a : FEncoders) a->load(force_refresh);
}

int32_t TFFmpegDecDict::load_test_vectors(const IVideoTestsuitePtr& suite) {
  int32_t total = 0;
  for (const IFFmpegHWAccelPtr& a : hw_decoders()) total += a->load_test_vectors(suite);
  return total;
}

void TFFmpegDecDict::update_test_suite() {
  IVideoTestsuitePtr suite = video_test_suite();
  suite->load_local();
  load_test_vectors(suite);
}

int32_t TFFmpegDecDict::get_support_stats_decoder(THwSupportStats& stats) const {
  stats = THwSupportStats{};
  std::lock_guard lock(Fsync);
  int32_t total = 0;
  for (const IFFmpegHWAccelPtr& a : FDecoders) total += a->get_support_stats(stats);
  return total;
}

// ---------------------------------------------------------------- log

ILogGroupRef TFFmpegDecDict::init_log(bool add_base_info) {
  std::lock_guard lock(Fsync);
  ILogGroupRef group;
  if (have_log(group)) return group;
  const ILogGroupRef root = log_global_root();
  if (!root) return nullptr;
  const bool existed = root->find_group("." + std::string(kDictClassName), group, true);
  if (!group) return nullptr;
  {
    std::lock_guard leaf(Fleaf_sync);
    FLogGroup = group;
  }
  if (existed) return group;
  const std::vector<IVideoAdapterPtr>& list = NMvideo_cards->adapters();
  group->AddLogText("Video adapters [count: %d]", {static_cast<int32_t>(list.size())});
  group->commit();
  if (add_base_info) {
    for (size_t i = 0; i < list.size(); ++i)
      group->AddLog(LK_INFO,
                    list[i]->is_software() ? "Adapter #%d (software) - %s" : "Adapter #%d (hardware) - %s",
                    {static_cast<int32_t>(i), list[i]->description()}, "");
  }
  return group;
}

bool TFFmpegDecDict::have_log(ILogGroupRef& lg) const {
  std::lock_guard lock(Fleaf_sync);
  lg = FLogGroup;
  return lg != nullptr;
}

// ---------------------------------------------------------------- automatic saves

void TFFmpegDecDict::queue_save(const IFFmpegHWAccelPtr& accel) {
  if (!accel) return;
  {
    std::lock_guard lock(Fsaves->sync);
    if (Fsaves->stop) return;
    for (const auto& queued : Fsaves->queue)
      if (queued.lock() == accel) return;
    Fsaves->queue.push_back(accel);
    if (!Fsaver.joinable()) Fsaver = std::thread(saver_loop, Fsaves);
  }
  Fsaves->wake.notify_one();
}

void TFFmpegDecDict::saver_loop(const std::shared_ptr<TSaveQueue>& saves) {
  std::unique_lock lock(saves->sync);
  for (;;) {
    saves->wake.wait(lock, [&] { return saves->stop || !saves->queue.empty(); });
    if (saves->stop) break;
    IFFmpegHWAccelPtr accel = saves->queue.front().lock();
    saves->queue.pop_front();
    saves->busy = true;
    lock.unlock();
    // No lock of the dictionary is held here: the save takes the
    // acceleration's, then its devices' and codecs'.
    if (accel) accel->save();
    accel.reset();
    lock.lock();
    saves->busy = false;
    if (saves->queue.empty()) saves->idle.notify_all();
  }
}

void TFFmpegDecDict::flush_saves() {
  std::unique_lock lock(Fsaves->sync);
  Fsaves->idle.wait(lock, [this] { return Fsaves->stop || (Fsaves->queue.empty() && !Fsaves->busy); });
}

// ---------------------------------------------------------------- test parameters

std::string TFFmpegDecDict::param_prefix(bool for_decoder) { return for_decoder ? "params_" : "encparams_"; }

std::string TFFmpegDecDict::test_params_path(bool for_decoder, AVCodecID codec_id, AVPixelFormat pixel_format) const {
  return path_combine(base_path(),
                      param_prefix(for_decoder) + codec_id_name(codec_id) + "_" + pix_fmt_name(pixel_format) + ".json");
}

bool TFFmpegDecDict::have_test_params(bool for_decoder, const AVCodecParameters* apar) const {
  if (!apar) return false;
  return file_exists(
      test_params_path(for_decoder, apar->codec_id, static_cast<AVPixelFormat>(codecpar_pix_fmt(apar))), true);
}

bool TFFmpegDecDict::save_test_params(bool for_decoder, const AVCodecParameters* apar) const {
  if (!apar) return false;
  THwJson json = THwJson::object();
  if (!codecpar_to_json(apar, nullptr, json)) return false;
  return write_hw_json_file(
      test_params_path(for_decoder, apar->codec_id, static_cast<AVPixelFormat>(codecpar_pix_fmt(apar))), json);
}

bool TFFmpegDecDict::load_test_params(bool for_decoder, AVCodecID codec_id, AVPixelFormat pixel_format,
                                      AVCodecParameters*& par) const {
  par = nullptr;
  THwJson json;
  if (!read_hw_json_file(test_params_path(for_decoder, codec_id, pixel_format), json)) return false;
  AVCodecParameters* made = avcodec_parameters_alloc();
  if (!made) return false;
  if (json.is_discarded() || !codecpar_from_json(made, nullptr, json)) {
    avcodec_parameters_free(&made);
    return false;
  }
  par = made;
  return true;
}

// ---------------------------------------------------------------- process-wide

namespace {

// Holds the process's dictionary; at the end of the process the saves still
// queued are written before it goes.
struct TDecDictHolder {
  std::shared_mutex sync;
  std::shared_ptr<TFFmpegDecDict> dict;
  ~TDecDictHolder() {
    if (dict) dict->flush_saves();
  }
};

TDecDictHolder& dec_dict_holder() {
  static TDecDictHolder holder;
  return holder;
}

}  // namespace

IFFmpegDecDictPtr ffmpeg_dec_dict() {
  TDecDictHolder& holder = dec_dict_holder();
  std::unique_lock lock(holder.sync);
  if (!holder.dict) {
    auto made = std::make_shared<TFFmpegDecDict>();
    made->init_from_ffmpeg(true);
    holder.dict = std::move(made);
  }
  return holder.dict;
}

}  // namespace qel
