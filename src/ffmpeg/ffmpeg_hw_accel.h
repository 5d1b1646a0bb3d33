// A hardware acceleration: one FFmpeg device type in one direction with one
// device per adapter it can drive, answering for them as a whole and keeping
// their settings and test results in its own file in the dictionary's folder,
// hwsettings_<decoder|encoder>_<TYPE>.json (plain ASCII JSON; members it does
// not know survive a load and a save).
//
// Which adapters a type drives on Linux: VAAPI every hardware adapter with a
// render node; VDPAU NVIDIA and AMD; CUDA NVIDIA; QSV Intel; VULKAN (and
// OPENCL, disabled) every hardware adapter; the Windows types (DXVA2,
// D3D11VA, D3D12VA, AMF) and all others none.
//
// Locks: the file lock (one save at a time) before the acceleration's own,
// that before its devices' and codecs'. The dictionary's lock may be held by
// a caller, never taken here.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/ffmpeg_dec_dict.h"
#include "ffmpeg/ffmpeg_dec_support.h"

namespace qel {

class TFFmpegHWAccel final : public IFFmpegHWAccelInternal, public std::enable_shared_from_this<TFFmpegHWAccel> {
 public:
  // A new acceleration with its devices, one per adapter of the parent's
  // list that the type drives.
  static std::shared_ptr<TFFmpegHWAccel> Create(const IFFmpegDecDictInternalPtr& aParent, AVHWDeviceType aApi,
                                                bool aIsDecoder);
  TFFmpegHWAccel(const IFFmpegDecDictInternalPtr& aParent, AVHWDeviceType aApi, bool aIsDecoder);

  AVHWDeviceType hw_api() const override { return NMhw_api; }
  EHWSupport support() const override;
  bool is_decoder() const override { return NMis_decoder; }
  std::string description() const override;
  bool is_valid() const override;
  void* tag_pointer() const override;
  void set_tag_pointer(void* value) override;
  IFFmpegDecDictPtr dict() const override { return NMdict.lock(); }
  std::vector<IFFmpegHWDevicePtr> devices() const override;
  int32_t device_count() const override;
  bool enabled() const override;
  void set_enabled(bool value) override;
  bool modified() const override;
  int32_t add_from_ffmpeg(const AVCodec* codec, const AVCodecHWConfig* config) override;
  bool find_AVcodec(AVCodecID codec_id, const AVCodec*& codec) const override;
  std::string storage_name() const override;
  bool save_to_json(THwJson& json) override;
  bool load_from_json(const THwJson& json) override;
  bool save() override;
  bool load(bool force_refresh) override;
  EHWSupport support_for_codec(AVCodecID codec_id) const override;
  std::vector<TFFmpegHWTestVector> test_vectors_for_codec(AVCodecID codec_id) const override;
  int32_t load_test_vectors(const IVideoTestsuitePtr& suite) override;
  int32_t request_use(IFFmpegHWUseTokenPtr& token, const AVCodecParameters* param,
                      std::string_view test_source) override;
  int32_t get_support_stats(THwSupportStats& stats) const override;
  void notify_modified() override;
  std::string test_base_path() const override;
  ILogGroupRef test_log_group() const override;

  // The settings file: the dictionary's folder, storage_name, ".json"; empty
  // when the dictionary is gone.
  std::string file_path() const;

 private:
  std::vector<IFFmpegHWDevicePtr> devices_copy() const;

  std::weak_ptr<IFFmpegDecDictInternal> NMdict;
  AVHWDeviceType NMhw_api;
  bool NMis_decoder;
  std::mutex Ffile_sync;  // one save at a time, the file written in order
  mutable std::recursive_mutex Fsync;
  std::vector<IFFmpegHWDevicePtr> FDevices;
  void* Ftag_pointer = nullptr;
  bool Fenabled = false;
  bool Fmodified = false;
  // Counts changes, so that a save clears Fmodified only when nothing
  // changed after it took its copy.
  uint64_t Fchange_count = 0;
  THwJson FCache;  // null: nothing read or written yet
};

}  // namespace qel
