// Hardware decoding on one graphics adapter. A device is one adapter as one
// acceleration (an FFmpeg device type in one direction) sees it; a codec is an
// FFmpeg codec with one of its hardware configurations on such a device. The
// codec finds out by really decoding a sample whether the adapter can decode a
// kind of stream, keeps the results in its test vectors, answers from them,
// makes the FFmpeg device context, and reads and writes its part of the
// acceleration's settings file. The device adds up its codecs and hands out use
// tokens that count the decoders running on the adapter.
//
// Locks: each codec and device has its own; a device's is taken before its
// codecs', and no lock is held while a test runs or while an owner is told of
// a change.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ffmpeg/ffmpeg_test_suite.h"
#include "log/log_interfaces.h"
#include "os/os_video_adapters.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
}

namespace qel {

class IFFmpegHWAccel;
class IFFmpegHWAccelInternal;
class IFFmpegHWCodec;
class IFFmpegHWCodecInternal;
class IFFmpegHWDevice;
class IFFmpegHWDeviceInternal;
class IFFmpegHWUseToken;
using IFFmpegHWAccelPtr = std::shared_ptr<IFFmpegHWAccel>;
using IFFmpegHWAccelInternalPtr = std::shared_ptr<IFFmpegHWAccelInternal>;
using IFFmpegHWCodecPtr = std::shared_ptr<IFFmpegHWCodec>;
using IFFmpegHWCodecInternalPtr = std::shared_ptr<IFFmpegHWCodecInternal>;
using IFFmpegHWDevicePtr = std::shared_ptr<IFFmpegHWDevice>;
using IFFmpegHWDeviceInternalPtr = std::shared_ptr<IFFmpegHWDeviceInternal>;
using IFFmpegHWUseTokenPtr = std::shared_ptr<IFFmpegHWUseToken>;

// Codec options: FFmpeg option names and values, in the order they were set.
using THWOptions = std::vector<std::pair<std::string, std::string>>;

// The source name with which a caller asks for stored results only: no test
// is ever started for it.
inline constexpr std::string_view kNoHwTestSource = "*NOHWTEST*";

// ---------------------------------------------------------------------------
// Accelerations: one FFmpeg hardware device type in one direction, with one
// device per graphics adapter it can drive. The decoder dictionary builds
// them (ffmpeg_hw_accel.h); the devices and codecs below reach the
// dictionary's test folder and log group through the internal face.

class IFFmpegDecDict;
using IFFmpegDecDictPtr = std::shared_ptr<IFFmpegDecDict>;

class IFFmpegHWAccel : public virtual IInterface {
 public:
  virtual AVHWDeviceType hw_api() const = 0;
  // Of the acceleration as a whole: testing, else supported, else
  // unsupported when any device is so; untested otherwise.
  virtual EHWSupport support() const = 0;
  virtual bool is_decoder() const = 0;
  // "D3D11VA, 2 device(s)".
  virtual std::string description() const = 0;
  // At least one device.
  virtual bool is_valid() const = 0;
  // Opaque value for the user interface.
  virtual void* tag_pointer() const = 0;
  virtual void set_tag_pointer(void* value) = 0;
  virtual IFFmpegDecDictPtr dict() const = 0;
  virtual std::vector<IFFmpegHWDevicePtr> devices() const = 0;
  virtual int32_t device_count() const = 0;
  virtual bool enabled() const = 0;
  // A new value marks the acceleration modified (and saves it at once when
  // the dictionary saves automatically); the same value changes nothing.
  virtual void set_enabled(bool value) = 0;
  virtual bool modified() const = 0;
  // Offers an FFmpeg codec with one of its hardware configurations to every
  // device; -22 without either or for a configuration of another type.
  virtual int32_t add_from_ffmpeg(const AVCodec* codec, const AVCodecHWConfig* config) = 0;
  // Whether the devices carry a codec of that id (the codec written into codec).
  virtual bool find_AVcodec(AVCodecID codec_id, const AVCodec*& codec) const = 0;
  // "hwsettings_decoder_VAAPI": the settings file's name without ".json".
  virtual std::string storage_name() const = 0;
  virtual bool save_to_json(THwJson& json) = 0;
  // False, changing nothing, unless json is an object of this class.
  virtual bool load_from_json(const THwJson& json) = 0;
  // Writes the settings file; false when it could not be written (the
  // acceleration then stays modified).
  virtual bool save() = 0;
  // Reads the settings file (only once unless forced); a forced read turns
  // tests left under way into failures.
  virtual bool load(bool force_refresh) = 0;
  // The first matching vector testing or supported decides; unsupported
  // only when none is.
  virtual EHWSupport support_for_codec(AVCodecID codec_id) const = 0;
  virtual std::vector<TFFmpegHWTestVector> test_vectors_for_codec(AVCodecID codec_id) const = 0;
  virtual int32_t load_test_vectors(const IVideoTestsuitePtr& suite) = 0;
  // A token from the first enabled device that serves the stream;
  // AVERROR_DECODER_NOT_FOUND when no device is enabled.
  virtual int32_t request_use(IFFmpegHWUseTokenPtr& token, const AVCodecParameters* param,
                              std::string_view test_source) = 0;
  // Adds the devices' figures to stats (not cleared first).
  virtual int32_t get_support_stats(THwSupportStats& stats) const = 0;
};

class IFFmpegHWAccelInternal : public virtual IFFmpegHWAccel {
 public:
  // A test result or a setting below changed: mark the acceleration modified
  // (and have it saved when the dictionary saves automatically).
  virtual void notify_modified() = 0;
  // The decoder dictionary's hardware-test folder (samples named by their
  // canonical name, automatic-test logs).
  virtual std::string test_base_path() const = 0;
  // The decoder dictionary's log group; null when it keeps none.
  virtual ILogGroupRef test_log_group() const = 0;
};

// ---------------------------------------------------------------------------
// Codecs

class IFFmpegHWCodec : public virtual IInterface {
 public:
  virtual IFFmpegHWDevicePtr device() const = 0;
  virtual AVCodecID codec_id() const = 0;
  virtual const AVCodec* av_codec() const = 0;
  virtual AVCodecHWConfig config() const = 0;
  virtual EHWSupport support() const = 0;
  virtual std::vector<TFFmpegHWTestVector> test_vectors() const = 0;
  // The codec's name; an encoder's with the names of its configuration's
  // methods: "h264_nvenc (device,ad hoc)".
  virtual std::string description() const = 0;
  virtual void* tag_pointer() const = 0;
  virtual void set_tag_pointer(void* value) = 0;
  virtual int32_t test_vector_count() const = 0;
  virtual THWOptions options() const = 0;
  virtual int32_t nb_use() const = 0;
  // The codec's name, "_" and the upper-case device-type name ("h264_VAAPI"):
  // its key in the device's settings object.
  virtual std::string uid() const = 0;
  virtual bool enabled() const = 0;
  virtual void set_enabled(bool value) = 0;
  virtual int32_t use_limit() const = 0;
  virtual void set_use_limit(int32_t value) = 0;
  // A stored test of the same codec and pixel format, no larger in either
  // dimension, failed (for a reason other than being under way or missing).
  virtual bool has_failed_with_lower_resolution(const TFFmpegHWTestVector& vector) const = 0;
  // Tests the vector in a separate process, bounded by max(timeout_ms, 5000)
  // ms; the result goes into the vector and is returned (1 success, else the
  // FFmpeg code it failed with; -4 timed out or aborted). Skipped with -38
  // when a smaller sibling failed, unless forced.
  virtual int32_t test_run(TFFmpegHWTestVector& vector, bool force, uint32_t timeout_ms,
                           const IFFmpegCodecTestProgressCbPtr& progress) = 0;
  // True when the vector was appended.
  virtual bool add_test_vector(const TFFmpegHWTestVector& vector, EDuplicateMode mode) = 0;
  // Overwrites the vector at index; false outside the list.
  virtual bool commit_test_vector(const TFFmpegHWTestVector& vector, int32_t index) = 0;
  // Whether the codec decodes the stream, from stored results or, when none
  // applies and test_source allows it, by a test.
  virtual EHWSupport can_work(const AVCodecParameters* param, std::string_view test_source) = 0;
  // Frames per second for the stream; minus infinity when unsupported, 0
  // when nothing tells.
  virtual double speed(const AVCodecParameters* param, std::string_view test_source) = 0;
  // The FFmpeg hardware device context for this codec's device; FFmpeg's result.
  virtual int create_hwcontext(AVBufferRef*& ref) = 0;
  virtual bool save_to_json(THwJson& json) const = 0;
  virtual bool load_from_json(const THwJson& json) = 0;
  // Vectors whose test_result was old_result and now is new_result.
  virtual int32_t update_test_result(int32_t old_result, int32_t new_result) = 0;
  // The suite's available samples of this codec id, added unless an
  // equivalent one is there; how many were added.
  virtual int32_t load_test_vectors(const IVideoTestsuitePtr& suite) = 0;
  virtual int32_t get_support_stats(THwSupportStats& stats) const = 0;
};

class IFFmpegHWCodecInternal : public virtual IFFmpegHWCodec {
 public:
  // One more (one fewer) use token: counted on the codec and, as a decoder,
  // on the adapter.
  virtual void acquire_use() = 0;
  virtual void release_use() = 0;
  virtual void notify_modified() = 0;
  // The test itself, in the calling thread (the test child runs it).
  virtual int32_t sync_test_run(TFFmpegHWTestVector& vector, const IFFmpegCodecTestProgressCbPtr& progress) = 0;
};

// ---------------------------------------------------------------------------
// Devices

class IFFmpegHWDevice : public virtual IInterface {
 public:
  // FFmpeg's own (lower-case) name of the device type: "vaapi".
  virtual std::string type_name() const = 0;
  // The FFmpeg device string from the settings file; empty: the type's default.
  virtual std::string device_name() const = 0;
  virtual std::string derived_device() const = 0;
  virtual void set_derived_device(std::string_view value) = 0;
  virtual std::vector<TFFmpegHWTestVector> test_vectors() const = 0;
  virtual IFFmpegHWAccelPtr HWAccel() const = 0;
  virtual EHWSupport support() const = 0;
  virtual int32_t test_vectors_count() const = 0;
  virtual void* tag_pointer() const = 0;
  virtual void set_tag_pointer(void* value) = 0;
  virtual int32_t nb_use() const = 0;
  virtual std::vector<IFFmpegHWCodecPtr> HWCodecs() const = 0;
  virtual IVideoAdapterPtr adapter() const = 0;
  // "#1 - <adapter description>".
  virtual std::string description() const = 0;
  virtual int32_t index() const = 0;
  virtual bool enabled() const = 0;
  virtual void set_enabled(bool value) = 0;
  virtual bool save_to_json(THwJson& json) const = 0;
  virtual bool load_from_json(const THwJson& json) = 0;
  virtual int32_t load_test_vectors(const IVideoTestsuitePtr& suite) = 0;
  virtual int32_t update_test_result(int32_t old_result, int32_t new_result) = 0;
  virtual EHWSupport can_work(const AVCodecParameters* param, std::string_view test_source) = 0;
  // A token for the first enabled codec that works for the stream and whose
  // device context opens; FFmpeg's result.
  virtual int32_t request_use(IFFmpegHWUseTokenPtr& token, const AVCodecParameters* param,
                              std::string_view test_source) = 0;
  virtual int32_t update_test_vectors(AVCodecID codec_id) = 0;
  virtual bool add_test_vector(const TFFmpegHWTestVector& vector, EDuplicateMode mode) = 0;
  virtual bool find_AVcodec(AVCodecID codec_id, const AVCodec*& codec) const = 0;
  virtual int32_t get_support_stats(THwSupportStats& stats) const = 0;
};

class IFFmpegHWDeviceInternal : public virtual IFFmpegHWDevice {
 public:
  // Adds a codec with that configuration (with the process-wide test suite's
  // samples); its position.
  virtual int32_t add_from_ffmpeg(const AVCodec* codec, const AVCodecHWConfig* config) = 0;
  virtual void notify_modified() = 0;
};

// A running decoder's claim on a device: keeps the device and the codec alive
// and counted. The device context belongs to whoever takes it from the token.
class IFFmpegHWUseToken : public virtual IInterface {
 public:
  virtual IFFmpegHWDevicePtr device() const = 0;
  virtual AVBufferRef* device_ref() const = 0;
  virtual const AVCodec* codec() const = 0;
};

// ---------------------------------------------------------------------------
// Implementations

class TFFmpegHWCodec final : public IFFmpegHWCodecInternal, public std::enable_shared_from_this<TFFmpegHWCodec> {
 public:
  // With a suite, the codec starts with the suite's available samples of its codec id.
  TFFmpegHWCodec(const IFFmpegHWDeviceInternalPtr& aDevice, const AVCodec* aCodec, const AVCodecHWConfig* aConfig,
                 const IVideoTestsuitePtr& aTestSuite);

  IFFmpegHWDevicePtr device() const override;
  AVCodecID codec_id() const override { return NMcodec_id; }
  const AVCodec* av_codec() const override { return NMAVCodec; }
  AVCodecHWConfig config() const override { return NMconfig; }
  EHWSupport support() const override;
  std::vector<TFFmpegHWTestVector> test_vectors() const override;
  std::string description() const override;
  void* tag_pointer() const override { return Ftag_pointer.load(); }
  void set_tag_pointer(void* value) override { Ftag_pointer.store(value); }
  int32_t test_vector_count() const override;
  THWOptions options() const override;
  int32_t nb_use() const override { return Fnb_use.load(); }
  std::string uid() const override;
  bool enabled() const override;
  void set_enabled(bool value) override;
  int32_t use_limit() const override;
  void set_use_limit(int32_t value) override;
  bool has_failed_with_lower_resolution(const TFFmpegHWTestVector& vector) const override;
  int32_t test_run(TFFmpegHWTestVector& vector, bool force, uint32_t timeout_ms,
                   const IFFmpegCodecTestProgressCbPtr& progress) override;
  bool add_test_vector(const TFFmpegHWTestVector& vector, EDuplicateMode mode) override;
  bool commit_test_vector(const TFFmpegHWTestVector& vector, int32_t index) override;
  EHWSupport can_work(const AVCodecParameters* param, std::string_view test_source) override;
  double speed(const AVCodecParameters* param, std::string_view test_source) override;
  int create_hwcontext(AVBufferRef*& ref) override;
  bool save_to_json(THwJson& json) const override;
  bool load_from_json(const THwJson& json) override;
  int32_t update_test_result(int32_t old_result, int32_t new_result) override;
  int32_t load_test_vectors(const IVideoTestsuitePtr& suite) override;
  int32_t get_support_stats(THwSupportStats& stats) const override;
  void acquire_use() override;
  void release_use() override;
  void notify_modified() override;
  int32_t sync_test_run(TFFmpegHWTestVector& vector, const IFFmpegCodecTestProgressCbPtr& progress) override;

 private:
  // The acceleration above the device, when both are still there.
  IFFmpegHWAccelInternalPtr accel() const;
  // The vector made from a real source when no stored sample applies.
  TFFmpegHWTestVector automatic_vector(const AVCodecParameters* param, std::string_view test_source) const;
  // Tells the owners and logs the outcome after a test that can_work or speed ran.
  void after_test(const TFFmpegHWTestVector& vector);
  // Under Fsync: sets an option, replacing one of the same name.
  void set_option(std::string_view name, std::string_view value);
  AVDictionary* options_dict() const;

  std::weak_ptr<IFFmpegHWDeviceInternal> NMDevice;
  AVCodecID NMcodec_id;
  const AVCodec* NMAVCodec;
  AVCodecHWConfig NMconfig;
  mutable std::recursive_mutex Fsync;
  THWOptions Foptions;
  std::vector<TFFmpegHWTestVector> Ftest_vectors;
  std::atomic<void*> Ftag_pointer{nullptr};
  std::atomic<int32_t> Fnb_use{0};
  int32_t Fuse_limit = 0;
  bool Fenabled = true;
};

class TFFmpegHWDevice final : public IFFmpegHWDeviceInternal, public std::enable_shared_from_this<TFFmpegHWDevice> {
 public:
  TFFmpegHWDevice(const IFFmpegHWAccelInternalPtr& aHWAccel, IVideoAdapterPtr aAdapter, int32_t aIndex);

  std::string type_name() const override;
  std::string device_name() const override;
  std::string derived_device() const override;
  void set_derived_device(std::string_view value) override;
  std::vector<TFFmpegHWTestVector> test_vectors() const override;
  IFFmpegHWAccelPtr HWAccel() const override;
  EHWSupport support() const override;
  int32_t test_vectors_count() const override;
  void* tag_pointer() const override;
  void set_tag_pointer(void* value) override;
  int32_t nb_use() const override;
  std::vector<IFFmpegHWCodecPtr> HWCodecs() const override;
  IVideoAdapterPtr adapter() const override { return NMAdapter; }
  std::string description() const override;
  int32_t index() const override { return NMIndex; }
  bool enabled() const override;
  void set_enabled(bool value) override;
  bool save_to_json(THwJson& json) const override;
  bool load_from_json(const THwJson& json) override;
  int32_t load_test_vectors(const IVideoTestsuitePtr& suite) override;
  int32_t update_test_result(int32_t old_result, int32_t new_result) override;
  EHWSupport can_work(const AVCodecParameters* param, std::string_view test_source) override;
  int32_t request_use(IFFmpegHWUseTokenPtr& token, const AVCodecParameters* param,
                      std::string_view test_source) override;
  int32_t update_test_vectors(AVCodecID codec_id) override;
  bool add_test_vector(const TFFmpegHWTestVector& vector, EDuplicateMode mode) override;
  bool find_AVcodec(AVCodecID codec_id, const AVCodec*& codec) const override;
  int32_t get_support_stats(THwSupportStats& stats) const override;
  int32_t add_from_ffmpeg(const AVCodec* codec, const AVCodecHWConfig* config) override;
  void notify_modified() override;

 private:
  std::vector<IFFmpegHWCodecPtr> codecs_copy() const;

  std::weak_ptr<IFFmpegHWAccelInternal> NMHWAccel;
  mutable std::recursive_mutex Fsync;
  IVideoAdapterPtr NMAdapter;
  int32_t NMIndex;
  std::vector<IFFmpegHWCodecPtr> FHWcodecs;
  std::string Fdevice_name;
  std::string Fderived_device;
  bool Fenabled = true;
  void* Ftag_pointer = nullptr;
};

class TFFMpegHwDeviceUse final : public IFFmpegHWUseToken {
 public:
  TFFMpegHwDeviceUse(IFFmpegHWDeviceInternalPtr aDevice, IFFmpegHWCodecInternalPtr aCodec, AVBufferRef* aRef);
  ~TFFMpegHwDeviceUse() override;
  TFFMpegHwDeviceUse(const TFFMpegHwDeviceUse&) = delete;
  TFFMpegHwDeviceUse& operator=(const TFFMpegHwDeviceUse&) = delete;

  IFFmpegHWDevicePtr device() const override { return NmDevice; }
  AVBufferRef* device_ref() const override { return NmRef; }
  const AVCodec* codec() const override { return NmCodec->av_codec(); }

 private:
  IFFmpegHWDeviceInternalPtr NmDevice;
  IFFmpegHWCodecInternalPtr NmCodec;
  AVBufferRef* NmRef;
};

// An acceleration without devices, dictionary or settings file: it carries
// only its type, description and test folder. The test child stands its
// rebuilt device on one, and so can programs that run a device on its own.
class TFFmpegHWAccelStandIn : public IFFmpegHWAccelInternal {
 public:
  TFFmpegHWAccelStandIn(AVHWDeviceType type, std::string description, std::string base_path)
      : NMhw_api(type), NMdescription(std::move(description)), NMbase_path(std::move(base_path)) {}

  AVHWDeviceType hw_api() const override { return NMhw_api; }
  EHWSupport support() const override { return EHWSupport::untested; }
  bool is_decoder() const override { return true; }
  std::string description() const override { return NMdescription; }
  bool is_valid() const override { return false; }
  void* tag_pointer() const override { return Ftag_pointer.load(); }
  void set_tag_pointer(void* value) override { Ftag_pointer.store(value); }
  IFFmpegDecDictPtr dict() const override { return nullptr; }
  std::vector<IFFmpegHWDevicePtr> devices() const override { return {}; }
  int32_t device_count() const override { return 0; }
  bool enabled() const override { return true; }
  void set_enabled(bool) override {}
  bool modified() const override { return false; }
  int32_t add_from_ffmpeg(const AVCodec*, const AVCodecHWConfig*) override { return AVERROR(EINVAL); }
  bool find_AVcodec(AVCodecID, const AVCodec*&) const override { return false; }
  std::string storage_name() const override { return {}; }
  bool save_to_json(THwJson&) override { return false; }
  bool load_from_json(const THwJson&) override { return false; }
  bool save() override { return false; }
  bool load(bool) override { return false; }
  EHWSupport support_for_codec(AVCodecID) const override { return EHWSupport::untested; }
  std::vector<TFFmpegHWTestVector> test_vectors_for_codec(AVCodecID) const override { return {}; }
  int32_t load_test_vectors(const IVideoTestsuitePtr&) override { return 0; }
  int32_t request_use(IFFmpegHWUseTokenPtr& token, const AVCodecParameters*, std::string_view) override {
    token.reset();
    return AVERROR_DECODER_NOT_FOUND;
  }
  int32_t get_support_stats(THwSupportStats&) const override { return 0; }
  void notify_modified() override {}
  std::string test_base_path() const override { return NMbase_path; }
  ILogGroupRef test_log_group() const override { return nullptr; }

 private:
  AVHWDeviceType NMhw_api;
  std::string NMdescription;
  std::string NMbase_path;
  std::atomic<void*> Ftag_pointer{nullptr};
};

// ---------------------------------------------------------------------------
// Making device contexts

// Makes an FFmpeg hardware device context as av_hwdevice_ctx_create does
// (device may be null: the type's default device).
using THWDeviceContextCreator =
    std::function<int(AVBufferRef** ref, AVHWDeviceType type, const char* device, AVDictionary* options, int flags)>;

// Replaces the process-wide creator that create_hwcontext calls (FFmpeg's
// own at start; an empty function restores it) and returns the previous one.
// Tests without graphics hardware put a fake in its place.
THWDeviceContextCreator set_hw_device_context_creator(THWDeviceContextCreator creator);

}  // namespace qel
