// The vocabulary of the hardware tests: whether an adapter decodes (or
// encodes) a kind of video is found out by really decoding a sample, and these
// records carry the samples, their outcomes and their statistics. The video
// test suite is the process-wide catalogue of the samples, kept in
// "video_test_suite.json" in the hardware-test folder.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/rtl_enum_set.h"
#include "core/rtl_interface.h"
#include "log/log_interfaces.h"
#include "os/os_video_adapters.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace qel {

// The JSON objects of the hardware tests keep their members in writing order.
using THwJson = nlohmann::ordered_json;

// The hardware tests' files on disk: JSON read leniently (comments allowed),
// written indented in plain ASCII to a temporary name that is renamed over
// the file, so a failed write leaves the old file whole. read_hw_json_file is
// false when the file cannot be opened; json is then untouched, and
// discarded (is_discarded) when the text is no JSON.
bool read_hw_json_file(const std::string& path, THwJson& json);
bool write_hw_json_file(const std::string& path, const THwJson& json);

// Outcome of a vector, codec, device or acceleration.
enum class EHWSupport : uint8_t { untested = 0, testing = 1, unsupported = 2, supported = 3 };
// What adding a vector does when an equivalent one is there: keep the old
// one, replace it, or add the new one anyway.
enum class EDuplicateMode : uint8_t { ignore = 0, update = 1, accept = 2 };
// State of the hardware test manager.
enum class EHWTestState : uint8_t { can_run = 0, is_run = 1, is_cancel = 2 };
// State of the video test suite.
enum class ETestSuiteState : uint8_t {
  unavailable = 0, downloading = 1, download_error = 2, deploying = 3, deploy_error = 4, available = 5,
};
// Which vectors a series of tests takes.
enum class ETestAddMode : uint8_t { untested_only = 0, failed_only = 1, untested_or_failed = 2, all = 3 };
// Judgement on an encoder.
enum class ECodecWorkStatus : uint8_t { operational = 0, experimental = 1, broken = 2 };
enum class ECodecCapability : uint8_t { double_pass = 0, bd_incompatible = 1, bd_recent = 2 };
using ECodecCapabilities = TEnumSet<ECodecCapability, uint8_t>;

// Test result codes the hardware tests set themselves (FFmpeg's codes).
inline constexpr int32_t kHwTestUnderWay = -11;          // AVERROR(EAGAIN): a test is running
inline constexpr int32_t kHwTestSampleMissing = -2;      // AVERROR(ENOENT): nothing to decode
inline constexpr int32_t kHwTestLowerResFailed = -38;    // AVERROR(ENOSYS): a smaller sibling failed
inline constexpr int32_t kHwTestAborted = -4;            // AVERROR(EINTR): time-out or abort

class IFFmpegHWDevice;
class IFFmpegHWAccel;

struct THwSupportStats;

// One test sample with the format it stands for and the outcome of its test.
// A value: copied whole whenever it is stored, returned or passed on.
struct TFFmpegHWTestVector {
  std::string uid;            // identifier as given by its creator
  std::string description;    // for people ("WMV3 SD")
  std::string hint;           // explanation; after a failed or skipped test, the reason (not stored)
  std::string download_link;
  std::string file_path;      // absolute, relative to the suite folder, or a protocol's source
  std::string file_hash;      // lower-case hexadecimal SHA-256 of the sample
  std::string log_path;       // where the FFmpeg log of the last test went
  int64_t file_size = 0;      // bytes expected; 0 or less accepts any size
  bool encoder = false;       // an encoder test (pattern encoded) rather than a decoder test
  int32_t width = 0;
  int32_t height = 0;
  AVCodecID codec_id = AV_CODEC_ID_NONE;
  std::string codec_name;     // encoder tests: FFmpeg's encoder name
  AVPixelFormat pixel_format = AV_PIX_FMT_NONE;
  double frame_rate = 0;      // frames per second (generated samples, encoder tests)
  int32_t nb_frames = 0;      // frames a test must process; after success, the frames decoded
  // 0 never tested, > 0 supported, -11 under test, any other negative value
  // the FFmpeg error the test failed with.
  int32_t test_result = 0;
  double completion_time = 0; // seconds the last test took
  bool autotest = false;      // made from a real source while a decoder was chosen
  std::vector<std::string> options;  // extra options of the test (encoder tests)
  IVideoAdapterPtr adapter;   // the adapter the vector belongs to (encoder tests; not stored)
  bool available = false;     // the sample is present (set by can_test, local_file_available)
  int32_t index = 0;          // position in its owner's list when copied out (not stored)
  int32_t instance_limit = 0; // instances that may run at once (automatic vectors: 4)
  int32_t in_use = 0;         // instances running (encoder side; not stored)
  int64_t tag = 0;            // opaque value for the user interface (not stored)

  EHWSupport support() const;
  // Frames per second of a successful test; 0 otherwise.
  double fps() const;
  // Whether the sample at file_path, taken as it is, exists with the expected
  // size; stored in available.
  bool can_test();
  // The same after resolving file_path against base_path (the vector keeps
  // the resolved path), optionally checking the digest; stored in available.
  bool local_file_available(std::string_view base_path, bool check_hash);
  // The canonical name: generated samples, test logs and the "default_uid"
  // member are named after it.
  std::string default_uid() const;
  bool equivalent(const TFFmpegHWTestVector& src, bool exact) const;
  bool equivalent_result(const TFFmpegHWTestVector& src, bool exact) const;
  bool same_options(const TFFmpegHWTestVector& src) const;
  // Counts the vector into the statistics; returns 1.
  int32_t get_support_stats(THwSupportStats& stats) const;
  // One event about the outcome; false without a group or for a vector not
  // yet tested.
  bool log_result(const ILogGroupRef& lg, const std::shared_ptr<IFFmpegHWDevice>& aDevice,
                  const std::shared_ptr<IFFmpegHWAccel>& aAccel) const;
  // Writes the stored members ("recname" first); false when json holds
  // something other than an object.
  bool save_to_json(THwJson& json) const;
  // False, changing nothing, unless json is an object of this record kind.
  bool load_from_json(const THwJson& json);
  // Keeps only the file-name parts of file_path and log_path.
  void strip_dir();
  // The arguments of the ffmpeg run that makes the missing sample (empty when
  // the sample exists), after filling the defaults into the vector: 25 frames
  // per second, 250 frames, 1920x1080, the file <default_uid>.mkv in folder
  // (empty: the hardware-test folder).
  std::vector<std::string> generate_sample_cmdline(std::string_view ffmpeg_path, std::string_view folder = {});
  // Reset the record and fill it as a suite vector; false with only the given
  // values set when the size, the pixel format or (decoder) the rate is unusable.
  bool GenerateDecoderTestVector(AVCodecID aCodec_id, AVPixelFormat aPixel_format, int32_t aWidth,
                                 int32_t aHeight, double aFrame_rate);
  bool GenerateEncoderTestVector(AVCodecID aCodec_id, std::string_view aCodec_name,
                                 AVPixelFormat aPixel_format, int32_t aWidth, int32_t aHeight);
};
using PFFmpegHWTestVector = TFFmpegHWTestVector*;

// Support statistics, added up over vectors, codecs, devices; zeroed by the
// caller before use.
struct THwSupportStats {
  int32_t max_width = 0;   // largest width among the supported vectors counted
  int32_t max_height = 0;  // largest height, taken separately
  // Distinct codec ids of supported vectors in order of first appearance; 0
  // (AV_CODEC_ID_NONE) marks a free slot.
  std::array<AVCodecID, 16> supported_formats{};
  std::array<int32_t, 4> support_totals{};  // vectors per EHWSupport

  // True when listed already or stored in the first free slot.
  bool add_supported_format(AVCodecID codec_id);
  bool has_supported_format(AVCodecID codec_id) const;
};
// The listed codec-id names joined with ",".
std::string supported_formats_text(const THwSupportStats& stats);

// Smallest picture first: the sign of the difference of the areas.
struct TFFmpegHWTestVectorComparerByResolution {
  int Compare(const TFFmpegHWTestVector& left, const TFFmpegHWTestVector& right) const;
  bool operator()(const TFFmpegHWTestVector& left, const TFFmpegHWTestVector& right) const {
    return Compare(left, right) < 0;
  }
};

// Lowest priority value first. Works on anything with priority(), so it
// orders the encoder entries of the conversion pipeline.
struct TFFmpegEncoderComparerByPriority {
  template <class T>
  int Compare(const T& left, const T& right) const {
    const int32_t a = left->priority(), b = right->priority();
    return a < b ? -1 : (a > b ? 1 : 0);
  }
};

// ---------------------------------------------------------------------------
// Codec compatibility: how the system judges one encoder.

struct TCodecCompatibilityRec {
  std::string name;  // FFmpeg codec name
  AVPixelFormat sw_pixel_format = AV_PIX_FMT_NONE;
  ECodecWorkStatus work_status = ECodecWorkStatus::operational;
  ECodecCapabilities capabilities;
  int32_t priority = 0;
  int32_t use_limit = 0;
  std::string comment;
};

class ICodecCompatibility;
using ICodecCompatibilityPtr = std::shared_ptr<ICodecCompatibility>;

class ICodecCompatibility : public virtual IInterface {
 public:
  virtual std::string comment() const = 0;
  virtual ECodecWorkStatus work_status() const = 0;
  virtual ECodecCapabilities capabilities() const = 0;
  virtual std::string name() const = 0;
  virtual int32_t priority() const = 0;
  virtual int32_t use_limit() const = 0;
  virtual AVPixelFormat sw_pixel_format() const = 0;
  // Fills the record in one step and returns the same object.
  virtual ICodecCompatibilityPtr init(std::string_view name, AVPixelFormat sw_pixel_format,
                                      ECodecWorkStatus work_status, ECodecCapabilities capabilities,
                                      int32_t priority, int32_t use_limit, std::string_view comment) = 0;
  // The codec's name equals name, letter case ignored.
  virtual bool match(const AVCodec* codec) const = 0;
};

class TCodecCompatibility final : public ICodecCompatibility,
                                  public std::enable_shared_from_this<TCodecCompatibility> {
 public:
  std::string comment() const override { return Fcc.comment; }
  ECodecWorkStatus work_status() const override { return Fcc.work_status; }
  ECodecCapabilities capabilities() const override { return Fcc.capabilities; }
  std::string name() const override { return Fcc.name; }
  int32_t priority() const override { return Fcc.priority; }
  int32_t use_limit() const override { return Fcc.use_limit; }
  AVPixelFormat sw_pixel_format() const override { return Fcc.sw_pixel_format; }
  ICodecCompatibilityPtr init(std::string_view name, AVPixelFormat sw_pixel_format, ECodecWorkStatus work_status,
                              ECodecCapabilities capabilities, int32_t priority, int32_t use_limit,
                              std::string_view comment) override;
  bool match(const AVCodec* codec) const override;

 private:
  TCodecCompatibilityRec Fcc;
};

ICodecCompatibilityPtr new_codec_compatibility();

// ---------------------------------------------------------------------------
// The running test's link to whoever watches it.

class IFFmpegHWCodec;

class IFFmpegCodecTestProgressCb : public virtual IInterface {
 public:
  // A decoded frame (null when the frame stays where it was decoded), its
  // number from 1 and the frames the test needs.
  virtual void progress(const AVFrame* frame, int32_t frame_number, int32_t frame_count) = 0;
  // True when the running test must stop.
  virtual bool abort_requested(const std::shared_ptr<IFFmpegHWCodec>& codec) = 0;
};
using IFFmpegCodecTestProgressCbPtr = std::shared_ptr<IFFmpegCodecTestProgressCb>;

// ---------------------------------------------------------------------------
// The video test suite

class IVideoTestsuite;
using IVideoTestsuitePtr = std::shared_ptr<IVideoTestsuite>;

// Progress of a suite operation: a message with its state (1 under way, 5
// success, 0 failure), the index of the item and the item count (-1 for an
// output line of a running tool).
using TVideoTestSuiteOperationCb = std::function<void(const IVideoTestsuitePtr& suite, const std::string& message,
                                                      int32_t state, int32_t index, int32_t count)>;

class IVideoTestsuite : public virtual IInterface {
 public:
  virtual std::string base_path() const = 0;
  virtual void set_base_path(std::string_view path) = 0;
  virtual int32_t vector_count() const = 0;
  // A copy of the catalogue.
  virtual std::vector<TFFmpegHWTestVector> vectors() const = 0;
  virtual ETestSuiteState state() const = 0;
  // base_path joined with "video_test_suite.json".
  virtual std::string local_filepath() const = 0;
  // The two built-in vectors in place of the catalogue.
  virtual void load_default() = 0;
  virtual void clear() = 0;
  // Reads the suite file; false when it is missing or refused (the catalogue stays).
  virtual bool load_local() = 0;
  // Writes the suite file compact; false for an empty catalogue or a failed write.
  virtual bool save_local() = 0;
  virtual bool load_from_json(const THwJson& json) = 0;
  virtual bool save_to_json(THwJson& json) const = 0;
  // Copies of the catalogue's vectors of that codec, at least that size, of
  // that pixel format (-1: any) and, unless include_unavailable, present.
  virtual int32_t get_vectors(AVCodecID codec_id, std::vector<TFFmpegHWTestVector>& list, int32_t min_width,
                              int32_t min_height, AVPixelFormat pixel_format, bool include_unavailable) const = 0;
};

class TvideoTestSuite final : public IVideoTestsuite, public std::enable_shared_from_this<TvideoTestSuite> {
 public:
  // An empty catalogue whose folder is the hardware-test folder.
  TvideoTestSuite();
  // Waits for a sample generator still running.
  ~TvideoTestSuite() override;
  TvideoTestSuite(const TvideoTestSuite&) = delete;
  TvideoTestSuite& operator=(const TvideoTestSuite&) = delete;

  std::string base_path() const override;
  void set_base_path(std::string_view path) override;
  int32_t vector_count() const override;
  std::vector<TFFmpegHWTestVector> vectors() const override;
  ETestSuiteState state() const override;
  std::string local_filepath() const override;
  void load_default() override;
  void clear() override;
  bool load_local() override;
  bool save_local() override;
  bool load_from_json(const THwJson& json) override;
  bool save_to_json(THwJson& json) const override;
  int32_t get_vectors(AVCodecID codec_id, std::vector<TFFmpegHWTestVector>& list, int32_t min_width,
                      int32_t min_height, AVPixelFormat pixel_format, bool include_unavailable) const override;

  // The maintainers' sample generator. start_generate_samples runs, on a
  // thread of its own that keeps the suite alive: generate_samples,
  // update_file_infos, strip_dirs, the suite file (UTF-8, in the suite
  // folder) and build_archive. False, starting nothing, when no file is at
  // ffmpeg_path, a generator runs already or the suite is not held by a
  // shared pointer.
  bool start_generate_samples(const std::string& ffmpeg_path, const std::vector<TFFmpegHWTestVector>& list,
                              const TVideoTestSuiteOperationCb& callback);
  // Returns when the generator thread has ended.
  void wait_generate_samples();
  // Makes the missing samples of the list with ffmpeg (ffmpeg_path) and puts
  // every vector whose sample exists into the catalogue with its size and
  // SHA-256; the vectors counted, -1 without ffmpeg.
  int32_t generate_samples(const std::string& ffmpeg_path, const std::vector<TFFmpegHWTestVector>& list,
                           const TVideoTestSuiteOperationCb& callback);
  // With replace, overwrites the first exactly equivalent vector (false);
  // otherwise or without one appends (true).
  bool add_vector(const TFFmpegHWTestVector& vector, bool replace);
  // Size and SHA-256 of every sample present that has none yet (all with
  // force); the vectors updated. The local size becomes the samples' total.
  int32_t update_file_infos(bool force);
  // Every vector refers to its files by name only.
  void strip_dirs();
  // Packs the suite file and the samples present in the suite folder into
  // "video_test_suite.tar.xz" there, with tar (archiver_path), and writes its
  // SHA-256 beside it ("video_test_suite.tar.xz.sha256", as sha256sum does).
  bool build_archive(const std::string& archiver_path);

 private:
  mutable std::recursive_mutex Fsync;
  ETestSuiteState Fstate = ETestSuiteState::unavailable;
  std::string Fbase_path;
  std::string Fdownload_url;
  int64_t Flocal_size = 0;
  int64_t Fdownload_size = 0;
  std::string Fdownload_hash;
  std::vector<TFFmpegHWTestVector> Fvectors;
  std::thread Fgenerator;         // the sample generator (joined by the next start or the end)
  bool Fgenerator_running = false;
};

// The hardware-test folder: "qel/hw_test" under the machine-wide data folder.
std::string hw_test_folder();

// The process-wide suite; the first call makes it (once, whatever the thread)
// and reads the suite file.
IVideoTestsuitePtr video_test_suite();

}  // namespace qel
