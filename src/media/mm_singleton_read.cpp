// The media file singleton: packets with repaired time stamps, and seeking.
#include <chrono>
#include <cmath>
#include <thread>

#include "ffmpeg/ffmpeg_packets.h"
#include "ffmpeg/ffmpeg_records.h"
#include "media/mm_singleton.h"
#include "media/mm_streams.h"
#include "media/scheme_base.h"

namespace qel {

namespace {

// Consecutive read failures one read_packet call accepts.
constexpr int32_t kMaxReadErrors = 10;
// How long a read that the system interrupted waits before it tries again.
constexpr auto kReadRetryWait = std::chrono::milliseconds(10);

// How far before a seek target a disc title starts reading, so the decoders
// have a key frame and the reference pictures before the target.
constexpr double kBlurayPreloadSeconds = 1.0;
constexpr double kDvdPreloadSeconds = 0.51;

bool is_placed(EMMStreamResult result) {
  return result == EMMStreamResult::mmstream_embedded || result == EMMStreamResult::mmstream_created ||
         result == EMMStreamResult::mmstream_attached;
}

// Stops a stopwatch when the scope ends.
struct TChronoLap {
  explicit TChronoLap(THRChrono& chrono) : chrono_(chrono) { chrono_.start(); }
  ~TChronoLap() { chrono_.stop(); }
  TChronoLap(const TChronoLap&) = delete;
  TChronoLap& operator=(const TChronoLap&) = delete;
  THRChrono& chrono_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Reading

void TMMSingleton::note_packet_time(const AVPacket* packet, const AVStream* stream) {
  if (stream == nullptr) return;
  if (packet_has_dts(packet))
    Fpacket_ts = timestamp_to_seconds(packet->dts, stream->time_base);
  else if (packet_has_pts(packet))
    Fpacket_ts = timestamp_to_seconds(packet->pts, stream->time_base);
}

bool TMMSingleton::raw_copy_only() const {
  if (!Fstreams) return false;
  bool linked = false;
  auto streams = Fstreams->GetEnumerator();
  while (streams->MoveNext()) {
    const IMultimediaStreamPtr logical = streams->GetCurrent();
    if (!logical || !logical->linked_to_output()) continue;
    if (!logical->need_copy()) return false;
    linked = true;
  }
  return linked;
}

bool TMMSingleton::pop_stored_packet(AVPacket*& packet, AVStream*& stream, IMultimediaStreamPtr& logical) {
  if (Finput_context == nullptr) {
    // Stored packets name streams of an input that is gone.
    FMonotonizer->Clear_packets();
    return false;
  }
  for (;;) {
    AVPacket* stored = nullptr;
    double offset = 0;
    if (!FMonotonizer->pop_packet(stored, offset)) return false;
    if (stored->stream_index < 0 || static_cast<unsigned>(stored->stream_index) >= Finput_context->nb_streams) {
      av_packet_free(&stored);
      continue;
    }
    if (offset != 0) {  // NaN counts as an offset too
      packet_shift_seconds(stored, offset);
      Fpacket_ts = packet_pts_seconds(stored);
    }
    AVStream* st = Finput_context->streams[stored->stream_index];
    if (Fstreams) {
      IMultimediaStreamPtr found;
      Tavstream_container* container = nullptr;
      if (!is_placed(Fstreams->find(shared_from_this(), st, found, container))) {
        av_packet_free(&stored);
        continue;
      }
      if (found) found->set_zerobased_ts(Fpacket_ts);
      logical = std::move(found);
    }
    packet = stored;
    stream = st;
    return true;
  }
}

AVPacket* TMMSingleton::read_input_packet() {
  Flast_error = 0;
  if (Finput_context == nullptr) return nullptr;
  TChronoLap lap(FAVReadFrame_time);
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) throw EOutOfMemory("av_packet_alloc failure.");
  int32_t errors = 0;
  for (;;) {
    // The I/O callbacks turn a failure of the stream behind the context into
    // an error code: nothing is thrown through FFmpeg.
    const int ret = av_read_frame(Finput_context, packet);
    Flast_error = ret;
    if (ret == AVERROR_EOF) {
      Feof_reached = true;
      break;
    }
    if (ret == AVERROR(EAGAIN) || ret == AVERROR(EINTR)) {
      // Waiting, not spinning: the input has nothing yet.
      std::this_thread::sleep_for(kReadRetryWait);
      continue;
    }
    if (ret < 0) {
      if (++errors > kMaxReadErrors) break;
      continue;
    }
    if (packet->size < 1 || packet->stream_index < 0 ||
        static_cast<unsigned>(packet->stream_index) >= Finput_context->nb_streams) {
      if (Finput_context->pb && avio_feof(Finput_context->pb)) Feof_reached = true;
      av_packet_unref(packet);
      continue;
    }
    return packet;
  }
  av_packet_free(&packet);
  return nullptr;
}

bool TMMSingleton::read_packet(AVPacket*& packet, AVStream*& stream, IMultimediaStreamPtr& logical,
                               double time_ofs, AVPacket* raw_packet, bool skip_packet_data) {
  packet = nullptr;
  stream = nullptr;
  logical.reset();
  TChronoLap lap(Fread_packet_time);
  const IMMSingletonPtr self = shared_from_this();

  for (;;) {
    if (pop_stored_packet(packet, stream, logical)) break;

    AVPacket* read = read_input_packet();
    if (read == nullptr) {
      // The end: the monotonizer closes its last slice and lets out what it kept.
      FMonotonizer->signal_end(Finput_context);
      if (pop_stored_packet(packet, stream, logical)) break;
      Feof_reached = true;
      return false;
    }

    Fdecoders_flushed = false;
    Feof_reached = false;
    AVStream* st = Finput_context->streams[read->stream_index];
    if (rational_is_null(read->time_base)) read->time_base = st->time_base;

    IMultimediaStreamPtr found;
    Tavstream_container* container = nullptr;
    EMMStreamResult placed = EMMStreamResult::mmstream_embedded;
    if (Fstreams) placed = Fstreams->find(self, st, found, container);
    if (placed == EMMStreamResult::mmstream_notfound || placed == EMMStreamResult::mmstream_notmatching) {
      av_packet_free(&read);
      continue;
    }
    if (placed == EMMStreamResult::mmstream_created) {
      // A stream that appeared after opening: its packets go out unrepaired.
      if (Freported_new_streams.insert(st->index).second)
        AddLog(LK_IMPORTANT, "Discovered stream %s ignored", {found ? found->desc() : std::string()}, "");
      packet = read;
      stream = st;
      logical = std::move(found);
      break;
    }
    if (FRawPacketNotifier) FRawPacketNotifier->raw_packet(self, read, st);
    if (raw_packet) {
      av_packet_unref(raw_packet);
      av_packet_ref(raw_packet, read);
    }
    if (raw_copy_only()) {
      packet = read;
      stream = st;
      logical = std::move(found);
      break;
    }
    double offset = time_ofs + Foffset_ts + (found ? found->offset_ts() : 0);
    if (container && container->Finternal_offset != 0) offset -= container->Finternal_offset;
    FMonotonizer->handle_packet(read, offset, skip_packet_data);
  }
  note_packet_time(packet, stream);
  return true;
}

// ---------------------------------------------------------------------------
// Seeking

bool TMMSingleton::seek(double position, double time_ofs) {
  Feof_reached = false;
  if (std::isnan(position)) position = 0;
  const IMMGroupPtr group = OwnerGroup();
  const double limit = group ? group->duration() : duration();
  // An unknown length (0 or NaN) limits nothing.
  if (limit > 0) position = std::min(limit, position);
  Fpacket_ts = position + Foffset_ts + time_ofs;

  double preload = 0;
  if (Fstreams) {
    const IMultimediaStreamPtr video = Fstreams->stream_by_type(AVMEDIA_TYPE_VIDEO, 0, false);
    const Tavstream_container* first = video ? video->first_input_stream() : nullptr;
    if (video && video->Discard() != AVDISCARD_ALL && first && first->owner().get() == this) {
      switch (SchemeGetKind(FControl)) {
        case ELoadedFilesKind::lfkHdStructure:
          preload = kBlurayPreloadSeconds;
          break;
        case ELoadedFilesKind::lfkDvd:
          preload = kDvdPreloadSeconds;
          break;
        default:
          break;
      }
    }
  }
  if (position < preload) preload = 0;

  if (Finput_context == nullptr) return false;
  const bool binary_search = !(Finput_context->iformat && (Finput_context->iformat->flags & AVFMT_NOBINSEARCH));
  int64_t target = 0;
  const ESeekStyle plan = FMonotonizer->perform_seek(position + Foffset_ts, time_ofs, binary_search, target,
                                                     static_cast<float>(preload));
  int ret = -1;
  switch (plan) {
    case seek_restart:
      ret = av_seek_frame(Finput_context, -1, target, 0);
      FMonotonizer->Clear_packets();
      break;
    case seek_timestamp:
      ret = av_seek_frame(Finput_context, -1, target, 0);
      if (ret < 0) ret = av_seek_frame(Finput_context, -1, target, AVSEEK_FLAG_BACKWARD);
      break;
    case seek_binary:
      ret = av_seek_frame(Finput_context, -1, target, AVSEEK_FLAG_BYTE);
      break;
    case seek_outside:
      ret = av_seek_frame(Finput_context, -1, target, 0);
      break;
  }

  if (Fstreams) {
    auto streams = Fstreams->GetEnumerator();
    while (streams->MoveNext()) {
      const IMultimediaStreamPtr logical = streams->GetCurrent();
      if (!logical) continue;
      logical->notify_seek_request();
      logical->cache_clear();
    }
  }

  if (ret >= 0) {
    Feof_reached = false;
    return true;
  }
  if (ret == AVERROR_EOF) {
    Feof_reached = true;
    return false;
  }
  // A stand-alone subtitle file reads from the start whatever the demuxer says.
  return Finput_context->nb_streams == 1 &&
         Finput_context->streams[0]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
}

}  // namespace qel
