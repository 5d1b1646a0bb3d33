// The media file singleton: single pictures of a file (the thumbnail at a
// position or chosen automatically, the next video picture) and the video
// loop file that the filters' loop provider reads through.
#include <cmath>
#include <memory>

#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_packets.h"
#include "filters/U_FilteringBase.h"
#include "filters/U_ImgFilterBase.h"
#include "filters/vfilter_loop.h"
#include "media/mm_singleton.h"
#include "media/mm_singleton_thumb_check.h"
#include "media/mm_streams.h"
#include "os/path_utils.h"

namespace qel {

namespace {

// A file longer than this (AV_TIME_BASE units) gets its automatic thumbnail
// from kLongFileThumbSeconds on.
constexpr int64_t kLongFileDuration = 300000000;
constexpr double kLongFileThumbSeconds = 60;
// A requested position this close to where the file already is needs no seek.
constexpr double kThumbNoSeekWindow = 1;
// Decodes that give nothing before the thumbnail gives up.
constexpr int32_t kThumbMaxEmptyDecodes = 500;
// Automatic thumbnails test at most this many frames (one more is taken as is).
constexpr int32_t kThumbMaxCandidates = 100;
// Seconds of frames that may fail to decode on top of the position.
constexpr double kThumbErrorSeconds = 180;
// Decoding errors after which the next video frame gives up.
constexpr int32_t kNextFrameMaxErrors = 51;
// The swscale flag of its bilinear scaler.
constexpr int32_t kBilinearScaler = 2;

}  // namespace

bool TMMSingleton::getThumbAt(TQelPictureBase& thumb, double position, bool save_in_cache) {
  std::string cache_file;
  GetStreamThumbCacheFile(FControl, cache_file, false, position);
  if (!cache_file.empty() && file_exists(cache_file) && thumb.LoadFromFile(cache_file)) return true;
  if (Finput_context == nullptr) return false;

  bool answer = false;
  bool gave_up = false;
  TQelPictureBase best;
  best.init();
  try {
    if (!Fstreams || Fstreams->count_by_type(AVMEDIA_TYPE_VIDEO, false) == 0) {
      thumb.FillColor(0, 255);
      answer = true;
    } else {
      IMultimediaStreamPtr reference = Fstreams->stream_by_type(AVMEDIA_TYPE_VIDEO, 0, false);
      for (int32_t n = 1;; ++n) {
        const IMultimediaStreamPtr other = Fstreams->stream_by_type(AVMEDIA_TYPE_VIDEO, n, false);
        if (!other) break;
        if (other->Better_Than(reference) == EMMStreamCompareResult::mmscrBetter) reference = other;
      }
      if (position < 0 && Finput_context->duration > kLongFileDuration) position = kLongFileThumbSeconds;
      if (codec_id_is_image(reference->codec_id())) position = 0;
      if (position >= 0) {
        // Close by, the file reads on from where it is and the position
        // stays the target.
        if (!(Fpacket_ts >= position - kThumbNoSeekWindow && Fpacket_ts <= position + kThumbNoSeekWindow))
          seek(position, 0);
      } else {
        position = -1;
      }

      thumb.free_data(true);
      int32_t errors = 0, empty_decodes = 0, candidates = 0;
      float best_score = 101.0F;
      bool taken = false;
      const double error_limit = (position + kThumbErrorSeconds) * reference->vid_frame_rate();
      AVPacket* read = nullptr;
      AVStream* stream = nullptr;
      IMultimediaStreamPtr logical;
      bool done = false;
      while (!done && read_packet(read, stream, logical, 0, nullptr, false)) {
        const TAVPacketOwner packet(read);
        if (!logical || logical->codec_type() != AVMEDIA_TYPE_VIDEO || logical != reference) continue;
        logical->set_need_decode(true);
        logical->set_internal_filtering(false);
        if (save_in_cache) {
          // Cached thumbnails carry no watermark.
          Tavstream_container* first = logical->first_input_stream();
          TGpImageFilter* chain = first ? first->video_filter() : nullptr;
          if (chain && chain->WaterMark()) chain->WaterMark()->set_Enabled(false);
        }
        if (empty_decodes > kThumbMaxEmptyDecodes && !taken) {
          gave_up = true;
          break;
        }
        switch (logical->process(packet.get(), stream, false)) {
          case DECSTAT_CLOSED:
          case DECSTAT_CRASH:
          case DECSTAT_END:
            done = true;
            break;
          case DECSTAT_ERROR:
            if (++errors > error_limit && !taken) done = true;
            break;
          case DECSTAT_READY:
            if (!taken) ++empty_decodes;
            break;
          case DECSTAT_DATA: {
            if (!(logical->zerobased_ts() >= position)) break;
            taken = true;
            const TPreviewParamsLock params(*logical);
            if (position >= 0) {
              answer = thumb.CopyFrom(params->pict) &&
                       thumb.convert(AV_PIX_FMT_YUV420P, 0, 0, true, kBilinearScaler);
              done = true;
              break;
            }
            float score = 101.0F;
            ++candidates;
            if (CheckThumbCandidate(params->pict, thumb, score)) {
              answer = true;
              done = true;
              break;
            }
            if (score < best_score && !thumb.is_empty() && best.CopyFrom(params->pict)) best_score = score;
            if (candidates > kThumbMaxCandidates) {
              answer = true;
              done = true;
            }
            break;
          }
          default:
            break;
        }
      }
    }
  } catch (...) {
    // A thumbnail that cannot be made is no error: the best candidate kept
    // so far, if any, is used below.
  }
  if (gave_up) return false;
  if (!answer && !best.is_empty()) answer = thumb.CopyFrom(best);
  best.free_data(false);
  if (save_in_cache && !thumb.is_empty() && !cache_file.empty()) thumb.SaveToFile(cache_file);
  return answer;
}

EDecoderStatus TMMSingleton::GetNextVideoFrame(TQelPictureBase& thumb, double /*timestamp*/, bool /*key_only*/) {
  if (Finput_context == nullptr) return DECSTAT_CLOSED;
  if (!has_video()) return DECSTAT_END;
  EDecoderStatus last = DECSTAT_END;
  int32_t errors = 0;
  AVPacket* read = nullptr;
  AVStream* stream = nullptr;
  IMultimediaStreamPtr logical;
  while (read_packet(read, stream, logical, 0, nullptr, false)) {
    const TAVPacketOwner packet(read);
    if (!logical || stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    logical->set_need_decode(true);
    logical->set_internal_filtering(false);
    last = logical->process(packet.get(), stream, false);
    switch (last) {
      case DECSTAT_CLOSED:
      case DECSTAT_CRASH:
      case DECSTAT_END:
        return last;
      case DECSTAT_ERROR:
        if (++errors >= kNextFrameMaxErrors) return DECSTAT_ERROR;
        break;
      case DECSTAT_DATA: {
        const TPreviewParamsLock params(*logical);
        if (!thumb.is_initialized()) thumb.init();
        thumb.CopyFrom(params->pict);
        return DECSTAT_DATA;
      }
      default:
        break;
    }
  }
  return last;
}

// ---------------------------------------------------------------------------
// The video loop file

namespace {

// A picture or video file for the filters' loop provider, read as a media
// file singleton of its own.
class TMMLoopVideoFile final : public ILoopVideoFile {
 public:
  explicit TMMLoopVideoFile(const std::string& file_name) : file_(TMMSingleton::Create()) {
    file_->set_control(file_name);
  }
  ~TMMLoopVideoFile() override { close(true); }
  TMMLoopVideoFile(const TMMLoopVideoFile&) = delete;
  TMMLoopVideoFile& operator=(const TMMLoopVideoFile&) = delete;

  bool open() override { return file_->open(false) && file_->has_video(); }

  void set_single_thread_decoding() override {
    const IMultimediaStreamListPtr streams = file_->streams();
    if (!streams) return;
    auto walk = streams->GetEnumerator();
    while (walk->MoveNext())
      if (const IMultimediaStreamPtr logical = walk->GetCurrent())
        if (TStringList* options = logical->input_options()) options->SetValue("threads", "1");
  }

  EDecoderStatus next_picture(TQelPictureBase& picture) override {
    if (!picture.is_initialized()) picture.init();
    const EDecoderStatus status = file_->GetNextVideoFrame(picture, 0, false);
    if (status != DECSTAT_DATA) picture.free_data(true);
    return status;
  }

  bool seek(double seconds) override { return file_->seek(seconds, 0); }

  void close(bool clear_streams) override {
    file_->close(clear_streams);
    // The containers hold the file: detached, nothing keeps it past its owner.
    file_->Clear();
  }

 private:
  std::shared_ptr<TMMSingleton> file_;
};

}  // namespace

void media_install_loop_video_file() {
  set_loop_video_file_factory(
      [](const std::string& file_name) -> ILoopVideoFilePtr { return std::make_shared<TMMLoopVideoFile>(file_name); });
}

}  // namespace qel
