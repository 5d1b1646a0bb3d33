#include "ffmpeg/ffmpeg_dec_support.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "core/rtl_format.h"
#include "core/utils_highres_time.h"
#include "ffmpeg/ffmpeg_formats.h"
#include "ffmpeg/ffmpeg_hw_test_thread.h"
#include "ffmpeg/ffmpeg_log_manager.h"
#include "ffmpeg/ffmpeg_names.h"
#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_stream_io.h"
#include "ffmpeg/protocol_base.h"
#include "os/path_utils.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace qel {

namespace {

constexpr std::string_view kCodecClassName = "TFFmpegHWCodec";
constexpr std::string_view kDeviceClassName = "TFFmpegHWDevice";
constexpr uint32_t kAutomaticTestTimeoutMs = 30000;

// ---------------------------------------------------------------- device contexts

std::mutex g_creator_sync;
THWDeviceContextCreator g_creator;

int create_device_context(AVBufferRef** ref, AVHWDeviceType type, const char* device, AVDictionary* options) {
  THWDeviceContextCreator creator;
  {
    std::lock_guard lock(g_creator_sync);
    creator = g_creator;
  }
  if (creator) return creator(ref, type, device, options, 0);
  return av_hwdevice_ctx_create(ref, type, device, options, 0);
}

// ---------------------------------------------------------------- small helpers

std::string json_text(const THwJson& json, const char* key) {
  auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The stream's size and format, which the stored samples must cover.
bool covers(const TFFmpegHWTestVector& v, const AVCodecParameters* param, AVPixelFormat stream_format) {
  return v.width >= param->width && v.height >= param->height && v.pixel_format == stream_format;
}

AVPixelFormat stream_pix_fmt(const AVCodecParameters* param) {
  return static_cast<AVPixelFormat>(codecpar_pix_fmt(param));
}

bool source_exists(std::string_view source) {
  return file_exists(source, true) || protocol_pool().is_available(source);
}

// FFmpeg objects of one test, freed in any case.
struct TTestObjects {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* decoded = nullptr;
  AVFrame* transferred = nullptr;
  AVDictionary* options = nullptr;

  TTestObjects() = default;
  TTestObjects(const TTestObjects&) = delete;
  TTestObjects& operator=(const TTestObjects&) = delete;
  ~TTestObjects() {
    av_dict_free(&options);
    av_frame_free(&transferred);
    av_frame_free(&decoded);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    ffmpeg_close_input(format);
  }
};

}  // namespace

THWDeviceContextCreator set_hw_device_context_creator(THWDeviceContextCreator creator) {
  std::lock_guard lock(g_creator_sync);
  std::swap(g_creator, creator);
  return creator;
}

// ===========================================================================
// The codec

TFFmpegHWCodec::TFFmpegHWCodec(const IFFmpegHWDeviceInternalPtr& aDevice, const AVCodec* aCodec,
                               const AVCodecHWConfig* aConfig, const IVideoTestsuitePtr& aTestSuite)
    : NMDevice(aDevice),
      NMcodec_id(aCodec ? aCodec->id : AV_CODEC_ID_NONE),
      NMAVCodec(aCodec),
      NMconfig(aConfig ? *aConfig : AVCodecHWConfig{AV_PIX_FMT_NONE, 0, AV_HWDEVICE_TYPE_NONE}) {
  if (aTestSuite) aTestSuite->get_vectors(NMcodec_id, Ftest_vectors, 0, 0, AV_PIX_FMT_NONE, false);
}

IFFmpegHWDevicePtr TFFmpegHWCodec::device() const { return NMDevice.lock(); }

IFFmpegHWAccelInternalPtr TFFmpegHWCodec::accel() const {
  IFFmpegHWDeviceInternalPtr dev = NMDevice.lock();
  return dev ? std::dynamic_pointer_cast<IFFmpegHWAccelInternal>(dev->HWAccel()) : nullptr;
}

EHWSupport TFFmpegHWCodec::support() const {
  std::lock_guard lock(Fsync);
  bool seen[4] = {};
  for (const TFFmpegHWTestVector& v : Ftest_vectors) seen[static_cast<size_t>(v.support())] = true;
  for (EHWSupport s : {EHWSupport::testing, EHWSupport::supported, EHWSupport::unsupported})
    if (seen[static_cast<size_t>(s)]) return s;
  return EHWSupport::untested;
}

std::vector<TFFmpegHWTestVector> TFFmpegHWCodec::test_vectors() const {
  std::lock_guard lock(Fsync);
  return Ftest_vectors;
}

std::string TFFmpegHWCodec::description() const {
  if (!NMAVCodec) return {};
  std::string text = NMAVCodec->name ? NMAVCodec->name : "";
  if (!av_codec_is_encoder(NMAVCodec) || NMconfig.methods == 0) return text;
  static constexpr std::pair<int, const char*> methods[] = {
      {AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX, "device"},
      {AV_CODEC_HW_CONFIG_METHOD_HW_FRAMES_CTX, "frames"},
      {AV_CODEC_HW_CONFIG_METHOD_INTERNAL, "internal"},
      {AV_CODEC_HW_CONFIG_METHOD_AD_HOC, "ad hoc"},
  };
  std::string names;
  for (const auto& [bit, name] : methods) {
    if ((NMconfig.methods & bit) == 0) continue;
    if (!names.empty()) names += ",";
    names += name;
  }
  return text + " (" + names + ")";
}

int32_t TFFmpegHWCodec::test_vector_count() const {
  std::lock_guard lock(Fsync);
  return static_cast<int32_t>(Ftest_vectors.size());
}

THWOptions TFFmpegHWCodec::options() const {
  std::lock_guard lock(Fsync);
  return Foptions;
}

std::string TFFmpegHWCodec::uid() const {
  return std::string(NMAVCodec && NMAVCodec->name ? NMAVCodec->name : "") + "_" +
         hw_device_type_name(NMconfig.device_type);
}

bool TFFmpegHWCodec::enabled() const {
  std::lock_guard lock(Fsync);
  return Fenabled;
}

void TFFmpegHWCodec::set_enabled(bool value) {
  {
    std::lock_guard lock(Fsync);
    if (Fenabled == value) return;
    Fenabled = value;
  }
  notify_modified();
}

int32_t TFFmpegHWCodec::use_limit() const {
  std::lock_guard lock(Fsync);
  return Fuse_limit;
}

void TFFmpegHWCodec::set_use_limit(int32_t value) {
  std::lock_guard lock(Fsync);
  Fuse_limit = value;
}

bool TFFmpegHWCodec::has_failed_with_lower_resolution(const TFFmpegHWTestVector& vector) const {
  // A snapshot taken under the lock: the list may grow while a test runs.
  const std::vector<TFFmpegHWTestVector> stored = test_vectors();
  const std::string own_uid = vector.default_uid();
  for (const TFFmpegHWTestVector& v : stored) {
    if (v.codec_id != vector.codec_id || v.pixel_format != vector.pixel_format) continue;
    // A failure at a size no larger in both dimensions says something about
    // this one; one that is only narrower (or only lower) does not.
    if (v.width > vector.width || v.height > vector.height) continue;
    if (v.default_uid() == own_uid) continue;
    if (v.test_result < 0 && v.test_result != kHwTestUnderWay && v.test_result != kHwTestSampleMissing) return true;
  }
  return false;
}

int32_t TFFmpegHWCodec::test_run(TFFmpegHWTestVector& vector, bool force, uint32_t timeout_ms,
                                 const IFFmpegCodecTestProgressCbPtr& progress) {
  if (!force && has_failed_with_lower_resolution(vector)) {
    vector.test_result = kHwTestLowerResFailed;
    vector.completion_time = 0;
    vector.hint = "Test not done because another test with same or lower resolution has failed";
    return kHwTestLowerResFailed;
  }
  TFFmpegTestThread thread(shared_from_this());
  return thread.do_test(vector, timeout_ms, progress);
}

bool TFFmpegHWCodec::add_test_vector(const TFFmpegHWTestVector& vector, EDuplicateMode mode) {
  std::lock_guard lock(Fsync);
  if (mode != EDuplicateMode::accept) {
    for (TFFmpegHWTestVector& v : Ftest_vectors) {
      if (!v.equivalent(vector, true)) continue;
      if (mode == EDuplicateMode::update) v = vector;
      return false;
    }
  }
  Ftest_vectors.push_back(vector);
  return true;
}

bool TFFmpegHWCodec::commit_test_vector(const TFFmpegHWTestVector& vector, int32_t index) {
  {
    std::lock_guard lock(Fsync);
    if (index < 0 || index >= static_cast<int32_t>(Ftest_vectors.size())) return false;
    Ftest_vectors[static_cast<size_t>(index)] = vector;
  }
  notify_modified();
  return true;
}

TFFmpegHWTestVector TFFmpegHWCodec::automatic_vector(const AVCodecParameters* param,
                                                     std::string_view test_source) const {
  TFFmpegHWTestVector v;
  v.file_path = std::string(test_source);
  v.file_size = static_cast<int64_t>(path_file_size(test_source));
  v.width = param->width;
  v.height = param->height;
  v.codec_id = param->codec_id;
  v.pixel_format = stream_pix_fmt(param);
  v.nb_frames = 250;
  v.instance_limit = 4;
  const TVarRecArray names{codec_id_name(v.codec_id), v.width, v.height, pix_fmt_name(v.pixel_format)};
  v.uid = Format("autotest_%s_%dx%d_%s", names);
  v.description = Format("%s %dx%d @ %s", names);
  v.hint = Format("automatic test done with %s, (%dx%d), %s", names);
  // The log of a test on the user's own source goes to the hardware-test
  // folder: nothing is ever written beside the user's files.
  IFFmpegHWAccelInternalPtr acc = accel();
  v.log_path = path_combine(acc ? acc->test_base_path() : std::string(), v.uid + ".log");
  v.autotest = true;
  return v;
}

void TFFmpegHWCodec::after_test(const TFFmpegHWTestVector& vector) {
  notify_modified();
  IFFmpegHWAccelInternalPtr acc = accel();
  if (!acc) return;
  if (ILogGroupRef group = acc->test_log_group()) vector.log_result(group, device(), acc);
}

EHWSupport TFFmpegHWCodec::can_work(const AVCodecParameters* param, std::string_view test_source) {
  if (!param || param->codec_id != NMcodec_id) return EHWSupport::unsupported;
  const bool may_test = test_source != kNoHwTestSource;
  const AVPixelFormat format = stream_pix_fmt(param);

  std::vector<TFFmpegHWTestVector> candidates;
  {
    std::lock_guard lock(Fsync);
    std::vector<TFFmpegHWTestVector> stored = Ftest_vectors;
    for (size_t p = 0; p < stored.size(); ++p) {
      TFFmpegHWTestVector& v = stored[p];
      if (!covers(v, param, format)) continue;
      switch (v.support()) {
        case EHWSupport::unsupported:
        case EHWSupport::supported: return v.support();
        case EHWSupport::testing: break;
        case EHWSupport::untested:
          if (may_test && v.can_test()) {
            v.index = static_cast<int32_t>(p);
            candidates.push_back(v);
          }
          break;
      }
    }
  }
  if (!may_test) return EHWSupport::untested;

  TFFmpegHWTestVector tested;
  if (!candidates.empty()) {
    // The smallest picture that still covers the stream.
    tested = *std::min_element(candidates.begin(), candidates.end(), TFFmpegHWTestVectorComparerByResolution{});
    test_run(tested, false, kAutomaticTestTimeoutMs, nullptr);
    std::lock_guard lock(Fsync);
    // Vectors are only ever appended or overwritten, so the position holds.
    Ftest_vectors[static_cast<size_t>(tested.index)] = tested;
  } else {
    if (!source_exists(test_source)) return EHWSupport::untested;
    tested = automatic_vector(param, test_source);
    test_run(tested, false, kAutomaticTestTimeoutMs, nullptr);
    std::lock_guard lock(Fsync);
    tested.index = static_cast<int32_t>(Ftest_vectors.size());
    Ftest_vectors.push_back(tested);
  }
  after_test(tested);
  return tested.support();
}

double TFFmpegHWCodec::speed(const AVCodecParameters* param, std::string_view test_source) {
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  if (!param || param->codec_id != NMcodec_id) return kNone;
  const AVPixelFormat format = stream_pix_fmt(param);

  TFFmpegHWTestVector tested;
  bool have_vector = false;
  {
    std::lock_guard lock(Fsync);
    for (size_t p = 0; p < Ftest_vectors.size() && !have_vector; ++p) {
      TFFmpegHWTestVector& v = Ftest_vectors[p];
      if (!covers(v, param, format)) continue;
      switch (v.support()) {
        case EHWSupport::unsupported: return kNone;
        case EHWSupport::supported: return v.fps();
        case EHWSupport::testing: break;
        case EHWSupport::untested:
          if (v.can_test()) {
            tested = v;
            tested.index = static_cast<int32_t>(p);
            have_vector = true;
          }
          break;
      }
    }
  }
  if (!have_vector) {
    if (!source_exists(test_source)) return 0;
    tested = automatic_vector(param, test_source);
    tested.index = -1;
  }
  const int32_t result = test_run(tested, false, kAutomaticTestTimeoutMs, nullptr);
  {
    std::lock_guard lock(Fsync);
    if (tested.index >= 0) {
      Ftest_vectors[static_cast<size_t>(tested.index)] = tested;
    } else {
      tested.index = static_cast<int32_t>(Ftest_vectors.size());
      Ftest_vectors.push_back(tested);
    }
  }
  after_test(tested);
  return result < 0 ? kNone : tested.fps();
}

void TFFmpegHWCodec::set_option(std::string_view name, std::string_view value) {
  for (auto& [key, v] : Foptions) {
    if (key == name) {
      v = std::string(value);
      return;
    }
  }
  Foptions.emplace_back(name, value);
}

AVDictionary* TFFmpegHWCodec::options_dict() const {
  std::lock_guard lock(Fsync);
  return pairs_to_dict(Foptions, false, true);
}

int TFFmpegHWCodec::create_hwcontext(AVBufferRef*& ref) {
  ref = nullptr;
  IFFmpegHWDeviceInternalPtr dev = NMDevice.lock();
  IFFmpegHWAccelInternalPtr acc = accel();
  if (!dev || !acc) return AVERROR(EINVAL);
  const AVHWDeviceType type = acc->hw_api();
  const IVideoAdapterPtr adapter = dev->adapter();
  const std::string render_node = adapter ? adapter->render_node() : std::string();
  // The device string: the settings file's when it names one, else what the
  // device type opens on Linux. Read before this codec's lock: the device's
  // lock comes first.
  std::string device = dev->device_name();

  std::lock_guard lock(Fsync);
  bool default_device = false;
  if (device.empty()) {
    switch (type) {
      case AV_HWDEVICE_TYPE_VAAPI:
        // The adapter's render node; without one, libva's default device.
        device = render_node;
        default_device = render_node.empty();
        break;
      case AV_HWDEVICE_TYPE_QSV:
        // QSV opens through a VA-API child device on the adapter's render
        // node (the options stay with the codec).
        if (!render_node.empty()) set_option("child_device", render_node);
        set_option("child_device_type", "vaapi");
        device = "hw";
        break;
      case AV_HWDEVICE_TYPE_VDPAU:
        // VDPAU opens on an X display: the default one.
        default_device = true;
        break;
      default:
        // CUDA and the others count their devices; the acceleration numbers
        // its devices in adapter order among the adapters the type drives,
        // so for CUDA the index is the ordinal among the NVIDIA adapters.
        device = std::to_string(dev->index());
        break;
    }
  }
  AVDictionary* dict = pairs_to_dict(Foptions, false, true);
  const int result = create_device_context(&ref, type, default_device ? nullptr : device.c_str(), dict);
  av_dict_free(&dict);
  if (result < 0) {
    if (ref) av_buffer_unref(&ref);
    ref = nullptr;
  }
  return result;
}

bool TFFmpegHWCodec::save_to_json(THwJson& json) const {
  if (json.is_null()) json = THwJson::object();
  if (!json.is_object()) return false;
  json["ClassName"] = kCodecClassName;
  json["codec_id"] = codec_id_name(NMcodec_id);
  std::lock_guard lock(Fsync);
  json["enabled"] = Fenabled;
  if (!Foptions.empty()) {
    THwJson opts = THwJson::object();
    for (const auto& [key, value] : Foptions) opts[key] = value;
    json["options"] = std::move(opts);
  }
  if (!Ftest_vectors.empty()) {
    THwJson list = THwJson::array();
    for (const TFFmpegHWTestVector& v : Ftest_vectors) {
      THwJson item = THwJson::object();
      v.save_to_json(item);
      list.push_back(std::move(item));
    }
    json["test_vectors"] = std::move(list);
  }
  return true;
}

bool TFFmpegHWCodec::load_from_json(const THwJson& json) {
  if (!json.is_object() || json_text(json, "ClassName") != kCodecClassName ||
      json_text(json, "codec_id") != codec_id_name(NMcodec_id))
    return false;
  std::lock_guard lock(Fsync);
  auto enabled = json.find("enabled");
  Fenabled = enabled != json.end() && enabled->is_boolean() && enabled->get<bool>();
  Foptions.clear();
  auto opts = json.find("options");
  if (opts != json.end() && opts->is_object())
    for (auto it = opts->begin(); it != opts->end(); ++it)
      set_option(it.key(), it->is_string() ? it->get<std::string>() : it->dump());
  auto list = json.find("test_vectors");
  if (list != json.end() && list->is_array()) {
    for (const THwJson& item : *list) {
      TFFmpegHWTestVector v;
      if (v.load_from_json(item)) add_test_vector(v, EDuplicateMode::update);
    }
  }
  return true;
}

int32_t TFFmpegHWCodec::update_test_result(int32_t old_result, int32_t new_result) {
  std::lock_guard lock(Fsync);
  int32_t changed = 0;
  for (TFFmpegHWTestVector& v : Ftest_vectors) {
    if (v.test_result != old_result) continue;
    v.test_result = new_result;
    ++changed;
  }
  return changed;
}

int32_t TFFmpegHWCodec::load_test_vectors(const IVideoTestsuitePtr& suite) {
  if (!suite) return 0;
  std::vector<TFFmpegHWTestVector> list;
  suite->get_vectors(NMcodec_id, list, 0, 0, AV_PIX_FMT_NONE, false);
  int32_t added = 0;
  for (const TFFmpegHWTestVector& v : list)
    if (add_test_vector(v, EDuplicateMode::ignore)) ++added;
  return added;
}

int32_t TFFmpegHWCodec::get_support_stats(THwSupportStats& stats) const {
  std::lock_guard lock(Fsync);
  int32_t counted = 0;
  for (const TFFmpegHWTestVector& v : Ftest_vectors) counted += v.get_support_stats(stats);
  return counted;
}

void TFFmpegHWCodec::acquire_use() {
  Fnb_use.fetch_add(1);
  if (IFFmpegHWDeviceInternalPtr dev = NMDevice.lock())
    if (IVideoAdapterPtr adapter = dev->adapter()) adapter->inc_usage(false);
}

void TFFmpegHWCodec::release_use() {
  Fnb_use.fetch_sub(1);
  if (IFFmpegHWDeviceInternalPtr dev = NMDevice.lock())
    if (IVideoAdapterPtr adapter = dev->adapter()) adapter->dec_usage(false);
}

void TFFmpegHWCodec::notify_modified() {
  if (IFFmpegHWDeviceInternalPtr dev = NMDevice.lock()) dev->notify_modified();
}

int32_t TFFmpegHWCodec::sync_test_run(TFFmpegHWTestVector& vector, const IFFmpegCodecTestProgressCbPtr& progress) {
  IFFmpegHWAccelInternalPtr acc = accel();
  IFFmpegHWDeviceInternalPtr dev = NMDevice.lock();
  const std::string base_path = acc ? acc->test_base_path() : std::string();

  // 1-2. The sample: a file, or a source that a protocol serves.
  std::unique_ptr<TStream> stream;
  TStringList stream_options;
  std::string stream_name;
  const AVInputFormat* demuxer = nullptr;
  if (vector.file_path.empty()) {
    vector.file_path = path_combine(base_path, Format("vtest_%s_%dx%d_%s.mkv",
                                                      {codec_id_name(vector.codec_id), vector.width, vector.height,
                                                       pix_fmt_name(vector.pixel_format)}));
  } else if (!file_exists(vector.file_path, true)) {
    Iprotocol_managerPtr manager;
    if (protocol_pool().get_manager(vector.file_path, manager) && manager) {
      // A protocol names the demuxer of its streams, or leaves the choice to
      // FFmpeg's probe (the file protocol does).
      const std::string format = manager->input_format();
      TAVInputFormatEntry entry;
      if (format.empty() || ffmpeg_input_format_dict()->find_demuxer(format, entry)) {
        stream = manager->build_stream(data_stream, false);
        manager->build_options(stream_options);
        stream_name = manager->main_name();
        demuxer = entry.av_format;
      }
    } else {
      const std::string in_suite = path_combine(base_path, vector.file_path);
      if (file_exists(in_suite, true)) vector.file_path = in_suite;
    }
  }
  if (!stream && !file_exists(vector.file_path, true)) {
    vector.completion_time = 0;
    vector.test_result = 0;
    return kHwTestSampleMissing;
  }

  // A sample read through a protocol has no folder of its own to log into.
  const bool through_protocol = stream != nullptr;
  const int32_t target = std::max(vector.nb_frames, 10);
  IFFmpegLogManagerPtr log_manager = ffmpeg_log_manager();
  IFFmpegLogSessionPtr session = log_manager->get_session(true);
  int32_t res = 0;
  int32_t count = 0;
  THRChrono chrono;
  bool decoding_started = false;
  {
    TTestObjects ff;
    try {
      // 3-4. Open the input.
      if (stream)
        res = ffmpeg_open_input(ff.format, stream_name, demuxer, std::move(stream), false, &stream_options, session,
                                nullptr);
      else
        res = ffmpeg_open_input(ff.format, vector.file_path, nullptr, nullptr, false, nullptr, session, nullptr);
      if (res >= 0) {
        session->register_context(ff.format);
        res = avformat_find_stream_info(ff.format, nullptr);
      }
      // 5. The first video stream of the codec.
      int stream_index = -1;
      if (res >= 0) {
        for (unsigned i = 0; i < ff.format->nb_streams; ++i) {
          const AVCodecParameters* par = ff.format->streams[i]->codecpar;
          if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->codec_id == NMcodec_id) {
            stream_index = static_cast<int>(i);
            break;
          }
        }
        if (stream_index < 0) res = AVERROR(EINVAL);
      }
      if (res >= 0) {
        ff.codec = avcodec_alloc_context3(nullptr);
        if (!ff.codec) res = AVERROR(ENOMEM);
      }
      if (res >= 0) {
        session->register_context(ff.codec);
        res = avcodec_parameters_to_context(ff.codec, ff.format->streams[stream_index]->codecpar);
      }
      // 6. Options, device context, opening.
      if (res >= 0) {
        ff.options = options_dict();
        dict_set(&ff.options, "threads", "auto", 0);
        res = create_hwcontext(ff.codec->hw_device_ctx);
      }
      if (res >= 0) res = avcodec_open2(ff.codec, NMAVCodec, &ff.options);
      if (res >= 0) {
        ff.packet = av_packet_alloc();
        ff.decoded = av_frame_alloc();
        ff.transferred = av_frame_alloc();
        if (!ff.packet || !ff.decoded || !ff.transferred) res = AVERROR(ENOMEM);
      }
      // 7. Decode.
      if (res >= 0) {
        decoding_started = true;
        chrono.reset();
        chrono.start();
        auto report = [&](const AVFrame* frame) {
          if (!progress) return;
          progress->progress(frame, count, target);
          if (progress->abort_requested(nullptr)) res = kHwTestAborted;
        };
        do {
          res = av_read_frame(ff.format, ff.packet);
          if (res < 0 && res != AVERROR_EOF) break;
          if (res == AVERROR_EOF) {
            // The end: an empty packet drains the decoder.
            av_packet_unref(ff.packet);
          } else if (ff.packet->stream_index != stream_index) {
            av_packet_unref(ff.packet);
            continue;
          }
          res = avcodec_send_packet(ff.codec, ff.packet);
          while (res >= 0) {
            res = avcodec_receive_frame(ff.codec, ff.decoded);
            if (res < 0) break;
            if (pix_fmt_is_hwaccel(static_cast<AVPixelFormat>(ff.decoded->format))) {
              res = av_hwframe_transfer_data(ff.transferred, ff.decoded, 0);
              if (res >= 0) {
                if (ff.transferred->data[0]) ++count;
                report(ff.transferred);
              }
              av_frame_unref(ff.transferred);
            } else {
              // A decoder that fell back to software still decodes.
              ++count;
              report(ff.decoded);
            }
            av_frame_unref(ff.decoded);
          }
          av_packet_unref(ff.packet);
        } while ((res >= 0 || res == AVERROR(EAGAIN)) && count < target);
        chrono.stop();
      }
    } catch (...) {
      chrono.stop();
      res = AVERROR_EXTERNAL;
    }
    // 8. The outcome in the test's own log.
    if (decoding_started && ff.codec) {
      const double elapsed_ms = chrono.Elapsed().ToMilliseconds();
      if (count >= target)
        ffmpeg_log_fmt(ff.codec, AV_LOG_INFO, "HW decoder test success. %d frames decoded in %.4f mS, FPS: %.4f.",
                       {count, elapsed_ms, elapsed_ms > 0 ? count / (elapsed_ms / 1000.0) : 0.0}, true);
      else
        ffmpeg_log_fmt(ff.codec, AV_LOG_ERROR,
                       "HW decoder test failed. %d frames decoded in %.4f mS. last error: %d (%.8x)",
                       {count, elapsed_ms, res, res}, true);
    }
  }
  // 9-10. The time and the log file.
  vector.completion_time = decoding_started ? chrono.Elapsed().ToSeconds() : 0.0;
  // The log goes beside a suite sample; a test on the user's own source (or
  // on anything a protocol serves) logs into the hardware-test folder, never
  // beside the user's files.
  const std::string log_folder = vector.autotest || through_protocol ? path_include_trailing_delimiter(base_path)
                                                                     : path_extract_dir(vector.file_path, true);
  vector.log_path = log_folder + hw_device_type_name(acc ? acc->hw_api() : NMconfig.device_type) + "_dev#" +
                    std::to_string(dev ? dev->index() : 0) + "_" + vector.default_uid() + ".log";
  if (!vector.log_path.empty()) session->write_log(vector.log_path, FFmpeg_log_level_any);
  session->clear_all();
  log_manager->remove_session(session);

  // 11. The result.
  if (count >= target) {
    vector.nb_frames = count;
    vector.test_result = 1;
    return 1;
  }
  vector.test_result = res;
  vector.hint = Format("Test failed after %d frame(s) decoded. Error : %.8x (%s)",
                       {count, res, ffmpeg_error_string(res)});
  return res;
}

// ===========================================================================
// The device

TFFmpegHWDevice::TFFmpegHWDevice(const IFFmpegHWAccelInternalPtr& aHWAccel, IVideoAdapterPtr aAdapter,
                                 int32_t aIndex)
    : NMHWAccel(aHWAccel), NMAdapter(std::move(aAdapter)), NMIndex(aIndex) {}

std::vector<IFFmpegHWCodecPtr> TFFmpegHWDevice::codecs_copy() const {
  std::lock_guard lock(Fsync);
  return FHWcodecs;
}

std::string TFFmpegHWDevice::type_name() const {
  IFFmpegHWAccelInternalPtr acc = NMHWAccel.lock();
  const char* name = acc ? av_hwdevice_get_type_name(acc->hw_api()) : nullptr;
  return name ? name : "";
}

std::string TFFmpegHWDevice::device_name() const {
  std::lock_guard lock(Fsync);
  return Fdevice_name;
}

std::string TFFmpegHWDevice::derived_device() const {
  std::lock_guard lock(Fsync);
  return Fderived_device;
}

void TFFmpegHWDevice::set_derived_device(std::string_view value) {
  std::lock_guard lock(Fsync);
  Fderived_device = std::string(value);
}

std::vector<TFFmpegHWTestVector> TFFmpegHWDevice::test_vectors() const {
  std::lock_guard lock(Fsync);
  std::vector<TFFmpegHWTestVector> all;
  for (const IFFmpegHWCodecPtr& c : FHWcodecs) {
    std::vector<TFFmpegHWTestVector> part = c->test_vectors();
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

IFFmpegHWAccelPtr TFFmpegHWDevice::HWAccel() const { return NMHWAccel.lock(); }

EHWSupport TFFmpegHWDevice::support() const {
  std::lock_guard lock(Fsync);
  bool seen[4] = {};
  for (const IFFmpegHWCodecPtr& c : FHWcodecs)
    for (const TFFmpegHWTestVector& v : c->test_vectors()) seen[static_cast<size_t>(v.support())] = true;
  for (EHWSupport s : {EHWSupport::testing, EHWSupport::supported, EHWSupport::unsupported})
    if (seen[static_cast<size_t>(s)]) return s;
  return EHWSupport::untested;
}

int32_t TFFmpegHWDevice::test_vectors_count() const {
  std::lock_guard lock(Fsync);
  int32_t total = 0;
  for (const IFFmpegHWCodecPtr& c : FHWcodecs) total += c->test_vector_count();
  return total;
}

void* TFFmpegHWDevice::tag_pointer() const {
  std::lock_guard lock(Fsync);
  return Ftag_pointer;
}

void TFFmpegHWDevice::set_tag_pointer(void* value) {
  std::lock_guard lock(Fsync);
  Ftag_pointer = value;
}

int32_t TFFmpegHWDevice::nb_use() const {
  std::lock_guard lock(Fsync);
  int32_t total = 0;
  for (const IFFmpegHWCodecPtr& c : FHWcodecs) total += c->nb_use();
  return total;
}

std::vector<IFFmpegHWCodecPtr> TFFmpegHWDevice::HWCodecs() const { return codecs_copy(); }

std::string TFFmpegHWDevice::description() const {
  return Format("#%d - %s", {NMAdapter ? NMAdapter->index() : 0, NMAdapter ? NMAdapter->description() : ""});
}

bool TFFmpegHWDevice::enabled() const {
  std::lock_guard lock(Fsync);
  return Fenabled;
}

void TFFmpegHWDevice::set_enabled(bool value) {
  {
    std::lock_guard lock(Fsync);
    if (Fenabled == value) return;
    Fenabled = value;
  }
  notify_modified();
}

bool TFFmpegHWDevice::save_to_json(THwJson& json) const {
  if (json.is_null()) json = THwJson::object();
  if (!json.is_object()) return false;
  const std::string api = type_name();
  std::lock_guard lock(Fsync);
  json["ClassName"] = kDeviceClassName;
  json["hw_api"] = api;
  json["device_name"] = Fdevice_name;
  json["derived_device"] = Fderived_device;
  json["enabled"] = Fenabled;
  json["index"] = NMIndex;
  json["adapter"] = NMAdapter ? THwJson(NMAdapter->Build_JSON()) : THwJson::object();
  THwJson codecs = THwJson::object();
  for (const IFFmpegHWCodecPtr& c : FHWcodecs) {
    THwJson item = THwJson::object();
    if (c->save_to_json(item)) codecs[c->uid()] = std::move(item);
  }
  json["codecs"] = std::move(codecs);
  return true;
}

bool TFFmpegHWDevice::load_from_json(const THwJson& json) {
  if (!json.is_object() || json_text(json, "ClassName") != kDeviceClassName || json_text(json, "hw_api") != type_name())
    return false;
  std::lock_guard lock(Fsync);
  auto adapter = json.find("adapter");
  if (adapter != json.end() && (!NMAdapter || !NMAdapter->Same_JSON(TJsonObject(*adapter), true, false))) return false;
  Fdevice_name = json_text(json, "device_name");
  auto enabled = json.find("enabled");
  Fenabled = enabled != json.end() && enabled->is_boolean() && enabled->get<bool>();
  Fderived_device = json_text(json, "derived_device");
  auto codecs = json.find("codecs");
  if (codecs != json.end() && codecs->is_object()) {
    for (const IFFmpegHWCodecPtr& c : FHWcodecs) {
      auto entry = codecs->find(c->uid());
      if (entry != codecs->end()) c->load_from_json(*entry);
    }
  }
  return true;
}

int32_t TFFmpegHWDevice::load_test_vectors(const IVideoTestsuitePtr& suite) {
  int32_t total = 0;
  for (const IFFmpegHWCodecPtr& c : codecs_copy()) total += c->load_test_vectors(suite);
  return total;
}

int32_t TFFmpegHWDevice::update_test_result(int32_t old_result, int32_t new_result) {
  int32_t total = 0;
  for (const IFFmpegHWCodecPtr& c : codecs_copy()) total += c->update_test_result(old_result, new_result);
  return total;
}

EHWSupport TFFmpegHWDevice::can_work(const AVCodecParameters* param, std::string_view test_source) {
  if (!param) return EHWSupport::unsupported;
  for (const IFFmpegHWCodecPtr& c : codecs_copy()) {
    if (c->codec_id() != param->codec_id) continue;
    const EHWSupport s = c->can_work(param, test_source);
    if (s == EHWSupport::unsupported || s == EHWSupport::supported) return s;
  }
  return EHWSupport::unsupported;
}

int32_t TFFmpegHWDevice::request_use(IFFmpegHWUseTokenPtr& token, const AVCodecParameters* param,
                                     std::string_view test_source) {
  token.reset();
  if (!param) return AVERROR(EINVAL);
  int32_t result = AVERROR_DECODER_NOT_FOUND;
  for (const IFFmpegHWCodecPtr& c : codecs_copy()) {
    if (!c->enabled() || c->can_work(param, test_source) != EHWSupport::supported) continue;
    AVBufferRef* ref = nullptr;
    result = c->create_hwcontext(ref);
    if (result < 0) continue;
    auto internal = std::dynamic_pointer_cast<IFFmpegHWCodecInternal>(c);
    token = std::make_shared<TFFMpegHwDeviceUse>(shared_from_this(), internal, ref);
    break;
  }
  return result;
}

int32_t TFFmpegHWDevice::update_test_vectors(AVCodecID codec_id) {
  std::vector<TFFmpegHWTestVector> list;
  video_test_suite()->get_vectors(codec_id, list, 0, 0, AV_PIX_FMT_NONE, false);
  int32_t added = 0;
  for (const TFFmpegHWTestVector& v : list)
    if (add_test_vector(v, EDuplicateMode::update)) ++added;
  return added;
}

bool TFFmpegHWDevice::add_test_vector(const TFFmpegHWTestVector& vector, EDuplicateMode mode) {
  std::lock_guard lock(Fsync);
  bool appended = false;
  for (const IFFmpegHWCodecPtr& c : FHWcodecs)
    if (c->add_test_vector(vector, mode)) appended = true;
  return appended;
}

bool TFFmpegHWDevice::find_AVcodec(AVCodecID codec_id, const AVCodec*& codec) const {
  std::lock_guard lock(Fsync);
  for (const IFFmpegHWCodecPtr& c : FHWcodecs) {
    if (c->codec_id() != codec_id) continue;
    codec = c->av_codec();
    return true;
  }
  return false;
}

int32_t TFFmpegHWDevice::get_support_stats(THwSupportStats& stats) const {
  std::lock_guard lock(Fsync);
  int32_t total = 0;
  for (const IFFmpegHWCodecPtr& c : FHWcodecs) total += c->get_support_stats(stats);
  return total;
}

int32_t TFFmpegHWDevice::add_from_ffmpeg(const AVCodec* codec, const AVCodecHWConfig* config) {
  auto made = std::make_shared<TFFmpegHWCodec>(shared_from_this(), codec, config, video_test_suite());
  std::lock_guard lock(Fsync);
  FHWcodecs.push_back(std::move(made));
  return static_cast<int32_t>(FHWcodecs.size()) - 1;
}

void TFFmpegHWDevice::notify_modified() {
  if (IFFmpegHWAccelInternalPtr acc = NMHWAccel.lock()) acc->notify_modified();
}

// ===========================================================================
// The use token

TFFMpegHwDeviceUse::TFFMpegHwDeviceUse(IFFmpegHWDeviceInternalPtr aDevice, IFFmpegHWCodecInternalPtr aCodec,
                                       AVBufferRef* aRef)
    : NmDevice(std::move(aDevice)), NmCodec(std::move(aCodec)), NmRef(aRef) {
  if (NmRef) NmCodec->acquire_use();
}

TFFMpegHwDeviceUse::~TFFMpegHwDeviceUse() {
  if (NmRef) NmCodec->release_use();
}

}  // namespace qel
