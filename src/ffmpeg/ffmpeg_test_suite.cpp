#include "ffmpeg/ffmpeg_test_suite.h"

#include <algorithm>
#include <cmath>

#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "crypto/crypto_hashes_shortcuts.h"
#include "ffmpeg/ffmpeg_dec_support.h"
#include "ffmpeg/ffmpeg_records.h"
#include "os/iostream_classes.h"
#include "os/path_types.h"
#include "os/path_utils.h"
#include "platform/ascii_case.h"

namespace qel {

namespace {

constexpr std::string_view kVectorRecName = "TFFmpegHWTestVector";
constexpr std::string_view kSuiteClassName = "TvideoTestSuite";
constexpr std::string_view kSuiteFileName = "video_test_suite.json";
// The hardware tests' files are small; anything larger is not one of ours.
constexpr int64_t kMaxHwJsonFileBytes = int64_t{64} << 20;

std::string lower_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_to_lower(c);
  return out;
}

// Tolerant reads: a missing member or one of another type reads as empty.
std::string json_text(const THwJson& json, const char* key) {
  auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// Numbers outside the 64-bit range (or not numbers) read as 0.
int64_t json_int(const THwJson& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || !it->is_number()) return 0;
  if (it->is_number_float()) {
    const double v = it->get<double>();
    return v >= -9223372036854775808.0 && v < 9223372036854775808.0 ? static_cast<int64_t>(v) : 0;
  }
  if (it->is_number_unsigned()) {
    const uint64_t v = it->get<uint64_t>();
    return v <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(v) : 0;
  }
  return it->get<int64_t>();
}
int32_t json_int32(const THwJson& json, const char* key) {
  const int64_t v = json_int(json, key);
  return v < INT32_MIN || v > INT32_MAX ? 0 : static_cast<int32_t>(v);
}
double json_float(const THwJson& json, const char* key) {
  auto it = json.find(key);
  return it != json.end() && it->is_number() ? it->get<double>() : 0.0;
}
bool json_bool(const THwJson& json, const char* key) {
  auto it = json.find(key);
  return it != json.end() && it->is_boolean() && it->get<bool>();
}

// The size labels of the factories; the encoder factory also knows the DVD sizes.
std::string size_label(int32_t width, int32_t height, bool encoder) {
  struct Row {
    int32_t w, h;
    const char* label;
    bool encoder_only;
  };
  static constexpr Row rows[] = {
      {7680, 4320, " 8K", false},         {3840, 2160, " 4K", false},
      {2560, 1440, " 2K", false},         {1920, 1080, " FHD", false},
      {1280, 720, " HD", false},          {720, 576, " DVD (PAL)", true},
      {720, 480, " DVD (NTSC)", true},    {640, 480, " SD", false},
  };
  for (const Row& r : rows)
    if (r.w == width && r.h == height && (encoder || !r.encoder_only)) return r.label;
  return " " + Format("%dx%d", {width, height});
}

bool close_enough(double a, double b) {
  return std::fabs(a - b) <= std::max(1e-12 * std::min(std::fabs(a), std::fabs(b)), 1e-12);
}

}  // namespace

// ---------------------------------------------------------------------------
// Files

bool read_hw_json_file(const std::string& path, THwJson& json) {
  std::unique_ptr<TQelFileStream> stream;
  if (!open_file_stream(path, stream, 1, true)) return false;
  std::string text;
  try {
    const int64_t size = stream->GetSize();
    if (size < 0 || size > kMaxHwJsonFileBytes) {
      json = THwJson(THwJson::value_t::discarded);
      return true;
    }
    text.resize(static_cast<size_t>(size));
    if (size > 0 && stream->Read(text.data(), size) != size) return false;
  } catch (const Exception&) {
    return false;
  }
  json = THwJson::parse(text, nullptr, false, true);
  return true;
}

bool write_hw_json_file(const std::string& path, const THwJson& json) {
  const std::string text = json.dump(2, ' ', true, THwJson::error_handler_t::replace);
  try {
    return replace_file_contents(path, ".part", text.data(), text.size());
  } catch (const Exception&) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// The vector

EHWSupport TFFmpegHWTestVector::support() const {
  if (test_result == 0) return EHWSupport::untested;
  if (test_result > 0) return EHWSupport::supported;
  if (test_result == kHwTestUnderWay) return EHWSupport::testing;
  return EHWSupport::unsupported;
}

double TFFmpegHWTestVector::fps() const {
  if (support() != EHWSupport::supported || completion_time <= 0) return 0;
  return nb_frames / completion_time;
}

bool TFFmpegHWTestVector::can_test() {
  if (file_size > 0)
    available = file_exists(file_path, true) && path_file_size(file_path) == static_cast<uint64_t>(file_size);
  else
    available = file_exists(file_path, true);
  return available;
}

bool TFFmpegHWTestVector::local_file_available(std::string_view base_path, bool check_hash) {
  available = false;
  if (file_path.empty()) file_path = default_uid() + ".mkv";
  if (!file_exists(file_path, true)) file_path = path_combine(base_path, file_path);
  can_test();
  if (available && check_hash && !file_hash.empty()) {
    try {
      available = sha256_file_hex(file_path) == lower_text(file_hash);
    } catch (const Exception&) {
      available = false;
    }
  }
  return available;
}

std::string TFFmpegHWTestVector::default_uid() const {
  // An automatic vector's name carries no codec; the size part brings the
  // separator after the prefix.
  std::string name;
  if (encoder)
    name = autotest ? "enc_auto" : "enc_vtest_" + codec_name;
  else
    name = autotest ? "autotest" : "videotest_" + codec_id_name(codec_id);
  if (width != 0 && height != 0) name += Format("_%dx%d", {width, height});
  if (pixel_format != AV_PIX_FMT_NONE) name += "_" + pix_fmt_name(pixel_format);
  if (adapter) name += adapter->is_software() ? std::string("_sw") : "_hwa#" + std::to_string(adapter->index());
  return name;
}

bool TFFmpegHWTestVector::equivalent(const TFFmpegHWTestVector& src, bool exact) const {
  if (pixel_format != src.pixel_format || codec_id != src.codec_id || autotest != src.autotest) return false;
  if (exact) return width == src.width && height == src.height;
  return width >= src.width && height >= src.height;
}

bool TFFmpegHWTestVector::equivalent_result(const TFFmpegHWTestVector& src, bool exact) const {
  if (test_result != src.test_result || autotest != src.autotest) return false;
  return !exact || close_enough(completion_time, src.completion_time);
}

bool TFFmpegHWTestVector::same_options(const TFFmpegHWTestVector& src) const { return options == src.options; }

int32_t TFFmpegHWTestVector::get_support_stats(THwSupportStats& stats) const {
  const EHWSupport s = support();
  ++stats.support_totals[static_cast<size_t>(s)];
  if (s == EHWSupport::supported) {
    stats.max_width = std::max(stats.max_width, width);
    stats.max_height = std::max(stats.max_height, height);
    stats.add_supported_format(codec_id);
  }
  return 1;
}

bool TFFmpegHWTestVector::log_result(const ILogGroupRef& lg, const std::shared_ptr<IFFmpegHWDevice>& aDevice,
                                     const std::shared_ptr<IFFmpegHWAccel>& aAccel) const {
  if (!lg) return false;
  const EHWSupport s = support();
  ILogEventRef event;
  bool taken = false;
  if (s == EHWSupport::unsupported)
    taken = lg->AddLog(event, LK_ERROR, "HW test failed: %d (%s)", {test_result, ffmpeg_error_string(test_result)}, "");
  else if (s == EHWSupport::supported)
    taken = lg->AddLog(event, LK_INFO, "HW test success: %.2f Frames per second", {fps()}, "");
  else
    return false;
  if (!taken || !event) return true;
  if (aDevice) event->AddLogText("video card: %s", {aDevice->description()});
  if (aAccel) event->AddLogText("acceleration api: %s", {aAccel->description()});
  event->AddLogText("video size: %dx%d", {width, height});
  event->AddLogText("codec: %s", {codec_id_name(codec_id)});
  event->AddLogText("pixel format: %s", {pix_fmt_name(pixel_format)});
  event->AddLogText("frame rate : %.2f", {frame_rate});
  event->AddLogText("frames processed : %d", {nb_frames});
  event->AddLogText("completion : %.3f sec.", {completion_time});
  event->AddLogText("autotest   : %s", {std::string(autotest ? "-1" : "0")});
  event->commit();
  return true;
}

bool TFFmpegHWTestVector::save_to_json(THwJson& json) const {
  if (json.is_null()) json = THwJson::object();
  if (!json.is_object()) return false;
  json["recname"] = kVectorRecName;
  json["default_uid"] = default_uid();
  json["uid"] = uid;
  json["description"] = description;
  json["file_path"] = file_path;
  json["file_hash"] = file_hash;
  json["file_size"] = file_size;
  json["encoder"] = encoder;
  json["download_link"] = download_link;
  json["log_path"] = log_path;
  json["width"] = width;
  json["height"] = height;
  json["codec_id"] = codec_id_name(codec_id);
  json["codec_name"] = codec_name;
  json["pixel_format"] = pix_fmt_name(pixel_format);
  json["frame_rate"] = frame_rate;
  json["nb_frames"] = nb_frames;
  json["instance_limit"] = instance_limit;
  json["test_result"] = test_result;
  json["completion_time"] = completion_time;
  json["autotest"] = autotest;
  json["options"] = options;
  return true;
}

bool TFFmpegHWTestVector::load_from_json(const THwJson& json) {
  if (!json.is_object() || json_text(json, "recname") != kVectorRecName) return false;
  uid = json_text(json, "uid");
  description = json_text(json, "description");
  file_path = json_text(json, "file_path");
  file_hash = json_text(json, "file_hash");
  file_size = json_int(json, "file_size");
  encoder = json_bool(json, "encoder");
  download_link = json_text(json, "download_link");
  log_path = json_text(json, "log_path");
  width = json_int32(json, "width");
  height = json_int32(json, "height");
  codec_id = codec_id_from_name(json_text(json, "codec_id"));
  codec_name = json_text(json, "codec_name");
  pixel_format = AV_PIX_FMT_NONE;
  pix_fmt_from_name(pixel_format, json_text(json, "pixel_format"));
  frame_rate = json_float(json, "frame_rate");
  nb_frames = json_int32(json, "nb_frames");
  instance_limit = json_int32(json, "instance_limit");
  test_result = json_int32(json, "test_result");
  completion_time = json_float(json, "completion_time");
  autotest = json_bool(json, "autotest");
  options.clear();
  auto it = json.find("options");
  if (it != json.end() && it->is_array())
    for (const auto& o : *it)
      if (o.is_string()) options.push_back(o.get<std::string>());
  return true;
}

void TFFmpegHWTestVector::strip_dir() {
  auto name_only = [](std::string& path) {
    const size_t sep = path.find_last_of("\\/");
    if (sep != std::string::npos) path.erase(0, sep + 1);
  };
  name_only(file_path);
  name_only(log_path);
}

bool TFFmpegHWTestVector::GenerateDecoderTestVector(AVCodecID aCodec_id, AVPixelFormat aPixel_format, int32_t aWidth,
                                                    int32_t aHeight, double aFrame_rate) {
  *this = TFFmpegHWTestVector{};
  width = aWidth;
  height = aHeight;
  pixel_format = aPixel_format;
  codec_id = aCodec_id;
  nb_frames = 250;
  frame_rate = aFrame_rate;
  if (width == 0 || height == 0 || pixel_format == AV_PIX_FMT_NONE || !(frame_rate > 0)) return false;
  uid = default_uid();
  file_path = uid + ".mkv";
  description = codec_id_name(codec_id) + " " + size_label(width, height, false) + ", " + pix_fmt_name(pixel_format);
  log_path = uid + ".log";
  return true;
}

bool TFFmpegHWTestVector::GenerateEncoderTestVector(AVCodecID aCodec_id, std::string_view aCodec_name,
                                                    AVPixelFormat aPixel_format, int32_t aWidth, int32_t aHeight) {
  *this = TFFmpegHWTestVector{};
  width = aWidth;
  height = aHeight;
  pixel_format = aPixel_format;
  codec_id = aCodec_id;
  nb_frames = 250;
  codec_name = std::string(aCodec_name);
  frame_rate = 25.0;
  encoder = true;
  if (width == 0 || height == 0 || pixel_format == AV_PIX_FMT_NONE) return false;
  uid = default_uid();
  file_path = uid + ".vpg";
  description = "encoder " + codec_name + " " + size_label(width, height, true) + ", " + pix_fmt_name(pixel_format);
  log_path = uid + ".log";
  return true;
}

// ---------------------------------------------------------------------------
// Statistics and comparers

bool THwSupportStats::add_supported_format(AVCodecID id) {
  for (AVCodecID& slot : supported_formats) {
    if (slot == id) return true;
    if (slot == AV_CODEC_ID_NONE) {
      slot = id;
      return true;
    }
  }
  return false;
}

bool THwSupportStats::has_supported_format(AVCodecID id) const {
  return std::find(supported_formats.begin(), supported_formats.end(), id) != supported_formats.end();
}

std::string supported_formats_text(const THwSupportStats& stats) {
  std::string text;
  for (AVCodecID id : stats.supported_formats) {
    if (id == AV_CODEC_ID_NONE) continue;
    if (!text.empty()) text += ",";
    text += codec_id_name(id);
  }
  return text;
}

int TFFmpegHWTestVectorComparerByResolution::Compare(const TFFmpegHWTestVector& left,
                                                     const TFFmpegHWTestVector& right) const {
  // Areas in 32-bit arithmetic (wrapping as the stored records always did),
  // their difference in 64-bit.
  const auto area = [](const TFFmpegHWTestVector& v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v.width) * static_cast<uint32_t>(v.height));
  };
  const int64_t diff = int64_t{area(left)} - int64_t{area(right)};
  return diff < 0 ? -1 : (diff > 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Codec compatibility

ICodecCompatibilityPtr TCodecCompatibility::init(std::string_view name, AVPixelFormat sw_pixel_format,
                                                 ECodecWorkStatus work_status, ECodecCapabilities capabilities,
                                                 int32_t priority, int32_t use_limit, std::string_view comment) {
  Fcc.name = std::string(name);
  Fcc.sw_pixel_format = sw_pixel_format;
  Fcc.work_status = work_status;
  Fcc.capabilities = capabilities;
  Fcc.priority = priority;
  Fcc.use_limit = use_limit;
  Fcc.comment = std::string(comment);
  return shared_from_this();
}

bool TCodecCompatibility::match(const AVCodec* codec) const {
  return codec && codec->name && ascii_equal_ci(codec->name, Fcc.name);
}

ICodecCompatibilityPtr new_codec_compatibility() { return std::make_shared<TCodecCompatibility>(); }

// ---------------------------------------------------------------------------
// The suite

std::string hw_test_folder() { return path_resolve(Tknown_folder::KF_COMMON_APPDATA, "qel/hw_test"); }

TvideoTestSuite::TvideoTestSuite() : Fbase_path(hw_test_folder()) {}

std::string TvideoTestSuite::base_path() const {
  std::lock_guard lock(Fsync);
  return Fbase_path;
}

void TvideoTestSuite::set_base_path(std::string_view path) {
  std::lock_guard lock(Fsync);
  Fbase_path = std::string(path);
}

int32_t TvideoTestSuite::vector_count() const {
  std::lock_guard lock(Fsync);
  return static_cast<int32_t>(Fvectors.size());
}

std::vector<TFFmpegHWTestVector> TvideoTestSuite::vectors() const {
  std::lock_guard lock(Fsync);
  return Fvectors;
}

ETestSuiteState TvideoTestSuite::state() const {
  std::lock_guard lock(Fsync);
  return Fstate;
}

std::string TvideoTestSuite::local_filepath() const {
  std::lock_guard lock(Fsync);
  return path_combine(Fbase_path, kSuiteFileName);
}

void TvideoTestSuite::load_default() {
  struct Builtin {
    const char* uid;
    const char* description;
    const char* hint;
    int32_t width, height;
    AVCodecID codec_id;
    int32_t nb_frames;
  };
  static constexpr Builtin builtins[] = {
      {"videotest_wmv3_720x480_yuv420p", "WMV3 SD",
       "WMV3 SD (720x480). A rare and obsolete video format from Microsoft", 720, 480, AV_CODEC_ID_WMV3, 250},
      {"videotest_vc1_1920x1080_yuv420p", "VC-1 FHD",
       "VC-1 Full HD (1920x1080). A very rare and obsolete video format from Microsoft used in abandonned HD-DVD",
       1920, 1080, AV_CODEC_ID_VC1, 238},
  };
  std::lock_guard lock(Fsync);
  Fvectors.clear();
  for (const Builtin& b : builtins) {
    TFFmpegHWTestVector v;
    v.uid = b.uid;
    v.file_path = std::string(b.uid) + ".mkv";
    v.description = b.description;
    v.hint = b.hint;
    v.width = b.width;
    v.height = b.height;
    v.codec_id = b.codec_id;
    v.pixel_format = AV_PIX_FMT_YUV420P;
    v.nb_frames = b.nb_frames;
    v.local_file_available(Fbase_path, false);
    Fvectors.push_back(std::move(v));
  }
}

void TvideoTestSuite::clear() {
  std::lock_guard lock(Fsync);
  Fvectors.clear();
}

bool TvideoTestSuite::load_local() {
  std::lock_guard lock(Fsync);
  std::unique_ptr<TQelFileStream> stream;
  if (!open_file_stream(local_filepath(), stream, 1, true)) return false;
  std::string text;
  try {
    const int64_t size = stream->GetSize();
    if (size < 0 || size > (int64_t{64} << 20)) return false;
    text.resize(static_cast<size_t>(size));
    if (stream->Read(text.data(), size) != size) return false;
  } catch (const Exception&) {
    return false;
  }
  const THwJson json = THwJson::parse(text, nullptr, false);
  if (json.is_discarded()) return false;
  return load_from_json(json);
}

bool TvideoTestSuite::save_local() {
  std::lock_guard lock(Fsync);
  THwJson json;
  if (!save_to_json(json)) return false;
  const std::string text = json.dump();
  try {
    std::unique_ptr<TQelFileStream> stream = TQelFileStream::CreateToWrite(local_filepath(), false, false);
    if (!stream || !stream->opened()) return false;
    return stream->Write(text.data(), static_cast<int64_t>(text.size())) == static_cast<int64_t>(text.size());
  } catch (const Exception&) {
    return false;
  }
}

bool TvideoTestSuite::load_from_json(const THwJson& json) {
  if (!json.is_object() || json_text(json, "ClassName") != kSuiteClassName) return false;
  std::lock_guard lock(Fsync);
  Fbase_path = json_text(json, "base_path");
  Fdownload_url = json_text(json, "download_url");
  Fdownload_size = json_int(json, "download_size");
  Fdownload_hash = json_text(json, "download_hash");
  Flocal_size = json_int(json, "local_size");
  Fvectors.clear();
  auto it = json.find("vectors");
  if (it != json.end() && it->is_array()) {
    for (const THwJson& item : *it) {
      TFFmpegHWTestVector v;
      if (!v.load_from_json(item)) continue;
      v.local_file_available(Fbase_path, false);
      Fvectors.push_back(std::move(v));
    }
  }
  return true;
}

bool TvideoTestSuite::save_to_json(THwJson& json) const {
  std::lock_guard lock(Fsync);
  if (Fvectors.empty()) return false;
  if (json.is_null()) json = THwJson::object();
  if (!json.is_object()) return false;
  json["ClassName"] = kSuiteClassName;
  json["base_path"] = Fbase_path;
  json["download_url"] = Fdownload_url;
  json["download_size"] = Fdownload_size;
  json["download_hash"] = Fdownload_hash;
  json["local_size"] = Flocal_size;
  THwJson list = THwJson::array();
  for (const TFFmpegHWTestVector& v : Fvectors) {
    THwJson item = THwJson::object();
    v.save_to_json(item);
    list.push_back(std::move(item));
  }
  json["vectors"] = std::move(list);
  return true;
}

int32_t TvideoTestSuite::get_vectors(AVCodecID codec_id, std::vector<TFFmpegHWTestVector>& list, int32_t min_width,
                                     int32_t min_height, AVPixelFormat pixel_format,
                                     bool include_unavailable) const {
  std::lock_guard lock(Fsync);
  list.clear();
  for (const TFFmpegHWTestVector& v : Fvectors) {
    if (v.codec_id != codec_id || v.width < min_width || v.height < min_height) continue;
    if (pixel_format != AV_PIX_FMT_NONE && v.pixel_format != pixel_format) continue;
    if (!include_unavailable && !v.available) continue;
    list.push_back(v);
  }
  return static_cast<int32_t>(list.size());
}

IVideoTestsuitePtr video_test_suite() {
  // Made once even when the first calls race: the decoder dictionary builds
  // itself on whatever thread first needs it.
  static std::once_flag once;
  static IVideoTestsuitePtr suite;
  std::call_once(once, [] {
    auto made = std::make_shared<TvideoTestSuite>();
    made->load_local();
    suite = made;
  });
  return suite;
}

}  // namespace qel
