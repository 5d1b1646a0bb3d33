// The hardware decoder dictionary: decides whether a video stream is decoded
// by a graphics adapter, and by which. Built once per process from FFmpeg's
// codecs with their hardware configurations and the machine's adapters: one
// acceleration per device type and direction, one device per suitable
// adapter, one hardware codec per FFmpeg codec offering that type. Stored test
// results come from the accelerations' settings files in the hardware-test
// folder, which also holds the test-parameter files (params_<codec>_<pixel
// format>.json, encparams_... for encoders).
//
// Locks are taken in one order only: dictionary, acceleration, device, codec.
// Nothing below the dictionary ever takes its lock: accelerations read the
// autosave switch, the folder and the log group through leaf locks, and a
// change reported from below (a test result) is saved by the dictionary's
// saver thread rather than by the reporting thread. A request for a decoder
// chooses under the dictionary's lock, runs any test outside it and takes the
// use under it again, so a test that hangs never holds up other requests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/rtl_enum_set.h"
#include "ffmpeg/ffmpeg_dec_support.h"
#include "log/log_interfaces.h"
#include "os/os_video_adapters.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}

namespace qel {

// A set of device types; types above 15 are never members.
using AVHWDeviceTypeSet = TEnumSet<AVHWDeviceType, uint16_t>;

class IFFmpegDecDict : public virtual IInterface {
 public:
  // The decoding accelerations, in the order they were made.
  virtual std::vector<IFFmpegHWAccelPtr> hw_decoders() const = 0;
  virtual std::vector<IVideoAdapterPtr> adapters() const = 0;
  // The folder of the settings and test-parameter files.
  virtual std::string base_path() const = 0;
  // Stores the folder with "~" and %NAME% parts expanded; nothing is reloaded.
  virtual void set_base_path(std::string_view value) = 0;
  // Decoding plus encoding accelerations.
  virtual int32_t hw_count() const = 0;
  // The decoding accelerations whose support is supported.
  virtual std::vector<IFFmpegHWAccelPtr> hw_decoders_supported() const = 0;
  virtual IVideoCardsPtr video_cards() const = 0;
  virtual bool autosave() const = 0;
  // Switched on: each modified acceleration is saved, each other one loaded
  // (when it has nothing cached). The same value does nothing.
  virtual void set_autosave(bool value) = 0;
  // Whether a decoding acceleration of a searched type has a device (with
  // need_all: whether every searched type has one).
  virtual bool decoding_api_available(AVHWDeviceTypeSet searched_apis, bool need_all) const = 0;
  // The enabled hardware codecs of enabled devices of enabled decoding
  // accelerations for the stream's codec that may work: untested or
  // supported. param must not be null.
  virtual std::vector<IFFmpegHWCodecPtr> list_hw_decoder(const AVCodecParameters* param,
                                                         std::string_view test_source) = 0;
  // A use token for the best hardware decoder of the stream: stored good
  // results before untested ones, then the highest speed per decoder already
  // open on the adapter, then the earlier one. A negative FFmpeg code and no
  // token otherwise (the caller decodes in software).
  virtual int32_t request_hw_decoder(IFFmpegHWUseTokenPtr& use_token, const AVCodecParameters* param,
                                     std::string_view test_source) = 0;
  virtual int32_t load_test_vectors(const IVideoTestsuitePtr& suite) = 0;
  // Reads the process-wide suite file again and hands its samples out.
  virtual void update_test_suite() = 0;
  // Builds the accelerations from FFmpeg's codecs (FFV1 left out); with
  // load_cache reads every settings file. The codec-configuration pairs used.
  virtual int32_t init_from_ffmpeg(bool load_cache) = 0;
  // The "TFFmpegDecDict" group below the process's root log group, made with
  // the adapter report on the first call.
  virtual ILogGroupRef init_log(bool add_base_info) = 0;
  virtual bool have_log(ILogGroupRef& lg) const = 0;
  // Clears stats, then adds every decoding acceleration's figures.
  virtual int32_t get_support_stats_decoder(THwSupportStats& stats) const = 0;
};

// What the accelerations need of their dictionary besides the public face.
class IFFmpegDecDictInternal : public virtual IFFmpegDecDict {
 public:
  // Has the acceleration saved by the dictionary's saver thread (once, however
  // often it is asked before the save starts).
  virtual void queue_save(const IFFmpegHWAccelPtr& accel) = 0;
};
using IFFmpegDecDictInternalPtr = std::shared_ptr<IFFmpegDecDictInternal>;

class TFFmpegDecDict final : public IFFmpegDecDictInternal, public std::enable_shared_from_this<TFFmpegDecDict> {
 public:
  // cards: the adapters (null: the machine's, enumerated now). The folder is
  // the hardware-test folder; autosave is on.
  explicit TFFmpegDecDict(IVideoCardsPtr cards = nullptr);
  // Waits for queued saves, then ends the saver thread.
  ~TFFmpegDecDict() override;
  TFFmpegDecDict(const TFFmpegDecDict&) = delete;
  TFFmpegDecDict& operator=(const TFFmpegDecDict&) = delete;

  std::vector<IFFmpegHWAccelPtr> hw_decoders() const override;
  std::vector<IVideoAdapterPtr> adapters() const override;
  std::string base_path() const override;
  void set_base_path(std::string_view value) override;
  int32_t hw_count() const override;
  std::vector<IFFmpegHWAccelPtr> hw_decoders_supported() const override;
  IVideoCardsPtr video_cards() const override { return NMvideo_cards; }
  bool autosave() const override;
  void set_autosave(bool value) override;
  bool decoding_api_available(AVHWDeviceTypeSet searched_apis, bool need_all) const override;
  std::vector<IFFmpegHWCodecPtr> list_hw_decoder(const AVCodecParameters* param,
                                                 std::string_view test_source) override;
  int32_t request_hw_decoder(IFFmpegHWUseTokenPtr& use_token, const AVCodecParameters* param,
                             std::string_view test_source) override;
  int32_t load_test_vectors(const IVideoTestsuitePtr& suite) override;
  void update_test_suite() override;
  int32_t init_from_ffmpeg(bool load_cache) override;
  ILogGroupRef init_log(bool add_base_info) override;
  bool have_log(ILogGroupRef& lg) const override;
  int32_t get_support_stats_decoder(THwSupportStats& stats) const override;
  void queue_save(const IFFmpegHWAccelPtr& accel) override;

  // The encoding accelerations.
  std::vector<IFFmpegHWAccelPtr> hw_encoders() const;
  // Returns once every save queued so far has been done.
  void flush_saves();

  // Test-parameter files: "params_" or "encparams_", the codec's short name,
  // "_", the pixel format's name, ".json", in the folder.
  static std::string param_prefix(bool for_decoder);
  std::string test_params_path(bool for_decoder, AVCodecID codec_id, AVPixelFormat pixel_format) const;
  bool have_test_params(bool for_decoder, const AVCodecParameters* apar) const;
  // Writes the parameters (indented, ASCII) in place of the file's content.
  bool save_test_params(bool for_decoder, const AVCodecParameters* apar) const;
  // A new record the caller owns (avcodec_parameters_free); false when the
  // file is missing or unreadable.
  bool load_test_params(bool for_decoder, AVCodecID codec_id, AVPixelFormat pixel_format,
                        AVCodecParameters*& par) const;

 private:
  // The acceleration of that type and direction; made when missing and create.
  bool find_accel(IFFmpegHWAccelPtr& accel, AVHWDeviceType hw_api, bool is_decoder, bool create);
  void load_all(bool force_refresh);

  mutable std::recursive_mutex Fsync;
  std::vector<IFFmpegHWAccelPtr> FDecoders;
  std::vector<IFFmpegHWAccelPtr> FEncoders;
  // Leaf lock: the folder and the log group, read by accelerations and
  // codecs from any thread without the dictionary's lock.
  mutable std::mutex Fleaf_sync;
  std::string Fbase_path;
  ILogGroupRef FLogGroup;
  std::atomic<bool> Fautosave{true};
  IVideoCardsPtr NMvideo_cards;

  // The saver thread's queue; shared with the thread, which never touches
  // the dictionary itself (the dictionary may end while a save runs).
  struct TSaveQueue {
    std::mutex sync;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::weak_ptr<IFFmpegHWAccel>> queue;
    bool busy = false;
    bool stop = false;
  };
  static void saver_loop(const std::shared_ptr<TSaveQueue>& saves);

  std::shared_ptr<TSaveQueue> Fsaves = std::make_shared<TSaveQueue>();
  std::thread Fsaver;  // started by the first queued save
};

// The process's dictionary, built (and its settings files read) by the first
// call, whatever the thread; later calls get the same object.
IFFmpegDecDictPtr ffmpeg_dec_dict();

}  // namespace qel
