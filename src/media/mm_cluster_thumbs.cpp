// The ordinary playable source: the thumbnail picture (the most detailed
// frame from a position on) and the next video picture.
#include <cmath>
#include <memory>

#include "ffmpeg/ffmpeg_packets.h"
#include "media/mm_cluster.h"
#include "media/mm_streams.h"

namespace qel {

namespace {

// An automatic thumbnail of a source longer than this (seconds) with more
// than kThumbChapters chapters is taken kChapterThumbDelay after a chapter
// start, the first one from kThumbMinStart on.
constexpr double kChapterThumbSource = 900;
constexpr int32_t kThumbChapters = 2;
constexpr double kChapterThumbDelay = 2;
constexpr double kThumbMinStart = 30;
// Otherwise: at the start of a source shorter than kThumbMinStart, else here.
constexpr double kShortSourceThumb = 0;
constexpr double kThumbDefault = 5;
// No seek for positions this close to the start.
constexpr double kThumbNoSeek = 0.01;
// Answers after which the search gives up (false), resp. stops with what it has.
constexpr int32_t kThumbMaxReady = 1000;
constexpr int32_t kThumbMaxErrors = 100;
// Luma entropy (bits) of a frame detailed enough to stop at, and the sampling
// step it is measured with.
constexpr double kThumbEnoughEntropy = 3.5;
constexpr int32_t kThumbEntropyStep = 16;

}  // namespace

bool TMMCluster::getThumbAt(TQelPictureBase& picture, double position, double epsilon) {
  std::lock_guard work(monitor());
  const double length = duration();
  if (std::isnan(position)) {
    IMMSingletonPtr first;
    try {
      first = first_MM_Singleton();
    } catch (const EMMClusterError&) {
      first.reset();
    }
    if (std::isfinite(length) && length > kChapterThumbSource && first &&
        first->av_chapter_count() > kThumbChapters) {
      for (int32_t i = 1; i < first->av_chapter_count(); ++i) {
        const AVChapter chapter = first->getav_chapter(i);
        if (chapter.time_base.num == 0 || chapter.time_base.den == 0) continue;
        position = static_cast<double>(chapter.start) * av_q2d(chapter.time_base) + kChapterThumbDelay;
        if (position >= kThumbMinStart) break;
      }
    } else {
      position = length < kThumbMinStart ? kShortSourceThumb : kThumbDefault;
    }
    if (std::isnan(position)) position = 0;
  }
  if (length != 0 && position > kThumbNoSeek && seek(position) != DECSTAT_READY) return false;

  const IMultimediaStreamPtr video = thumb_video_stream(streams());
  if (!video) return false;

  bool answer = false;
  bool gave_up = false;
  double best = -1;
  int32_t errors = 0, readies = 0;
  int64_t video_packets = 0;
  try {
    AVPacket* read = nullptr;
    AVStream* st = nullptr;
    IMultimediaStreamPtr logical;
    bool done = false;
    while (!done && read_packet(read, st, logical)) {
      const TAVPacketOwner packet(read);
      if (is_abandoned()) {
        gave_up = true;
        break;
      }
      if (logical != video) continue;
      video->set_need_decode(true);
      if (!packet_has_pts(packet.get()) && !packet_has_dts(packet.get())) packet->pts = video_packets;
      ++video_packets;
      const EDecoderStatus status = video->process(packet.get(), st, false);
      const double demux = demux_ts();
      if (!std::isnan(demux) && demux < position - epsilon) continue;
      switch (status) {
        case DECSTAT_CLOSED:
        case DECSTAT_CRASH:
        case DECSTAT_END:
          done = true;
          break;
        case DECSTAT_ERROR:
          if (++errors > kThumbMaxErrors) done = true;
          break;
        case DECSTAT_READY:
          if (++readies > kThumbMaxReady) {
            gave_up = true;
            done = true;
          }
          break;
        case DECSTAT_AGAIN:
          break;
        case DECSTAT_DATA: {
          const TPreviewParamsLock params(*video);
          if (!params) break;
          const double entropy = params->pict.compute_entropy(kThumbEntropyStep);
          if (entropy > best) {
            if (!picture.is_initialized()) picture.init();
            if (picture.CopyFrom(params->pict)) {
              best = entropy;
              picture.timestamp = demux;
              answer = true;
            }
          }
          // Looked at: the record lets the frame go.
          params->pict.free_data(true);
          if (entropy > kThumbEnoughEntropy) done = true;
          break;
        }
      }
    }
  } catch (...) {
    // A frame that cannot be looked at ends the search with what was found.
  }
  // An abandoned search (reading stops at once then) found nothing to keep.
  if (gave_up || is_abandoned()) return false;
  return answer;
}

EDecoderStatus TMMCluster::GetNextVideoFrame(TQelPictureBase& picture, double& timestamp, bool key_only) {
  return next_video_frame(picture, timestamp, key_only, DECSTAT_ERROR);
}

}  // namespace qel
