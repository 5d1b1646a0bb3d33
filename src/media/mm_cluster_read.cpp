// The ordinary playable source: packets read across play blocks, decoding
// through the seams and the kept sections, and seeking across blocks.
#include <cmath>
#include <limits>
#include <memory>

#include "ffmpeg/ffmpeg_packets.h"
#include "ffmpeg/ffmpeg_records.h"
#include "media/mm_streams_list.h"
#include "media/mm_cluster.h"
#include "media/mm_streams.h"

namespace qel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool is_audio_or_video(AVMediaType kind) { return kind == AVMEDIA_TYPE_VIDEO || kind == AVMEDIA_TYPE_AUDIO; }

}  // namespace

// ---------------------------------------------------------------------------
// Reading

bool TMMCluster::read_packet(AVPacket*& packet, AVStream*& stream, IMultimediaStreamPtr& logical) {
  packet = nullptr;
  stream = nullptr;
  logical.reset();
  std::lock_guard work(monitor());
  const THRChronoLap lap(Fread_time);

  if (take_queued_packet(packet, stream, logical)) return true;

  const TMMGroupPtr block = current_block();
  if (!block) return false;
  double offset = block->time_ofs();
  if (const TQelSection* section = current_section())
    offset = section->GetOffset(skKeep) - section->TimeIn() + block->time_ofs();

  // A file that answers nothing is left for the others; one that does so
  // without reaching its end would otherwise be chosen again and again.
  int32_t empty_reads = 0;
  const int32_t empty_limit = block->Count() + 1;
  for (;;) {
    if (is_abandoned()) return false;
    IMMSingletonPtr file;
    if (!block->select_for_read(file)) return false;
    if (file->read_packet(packet, stream, logical, offset, nullptr, false)) break;
    if (++empty_reads > empty_limit) return false;
  }
  if (stream && stream->codecpar && is_audio_or_video(stream->codecpar->codec_type) && packet_has_pts(packet))
    Fdemux_ts.store(timestamp_to_seconds(packet->pts, stream->time_base));
  FAtLeastOnePacketHasBeenRead.store(true);
  return true;
}

// ---------------------------------------------------------------------------
// Decoding

EDecoderStatus TMMCluster::end_of_block(IMultimediaStreamPtr& stream) {
  const std::vector<IMultimediaStreamPtr> list = list_streams(streams());
  // Each call drains one frame: the decoders give what they still hold
  // before the next block starts.
  for (const IMultimediaStreamPtr& s : list) {
    if (s->decoders_opened() <= 0) continue;
    AVStream* st = s->av_stream();
    if (!st) continue;
    AVPacket* flush = av_packet_alloc();
    if (!flush) throw EOutOfMemory("av_packet_alloc failure.");
    const TAVPacketOwner owned(flush);
    flush->stream_index = st->index;
    EDecoderStatus status = DECSTAT_READY;
    {
      const THRChronoLap lap(Fdecode_time);
      status = s->process(flush, st, false);
    }
    // A drained decoder that hands out a frame without taking the empty
    // packet (it took the first one) answers DECSTAT_AGAIN: a frame all the
    // same, and the next call gives it the next empty packet.
    if (status == DECSTAT_DATA || status == DECSTAT_AGAIN) {
      stream = s;
      return DECSTAT_DATA;
    }
  }

  const TMMGroupPtr block = current_block();
  if (block) {
    auto files = block->GetEnumerator();
    while (files->MoveNext())
      if (IMMSingletonPtr file = files->GetCurrent()) file->set_decoders_flushed(true);
  }
  if (const IMMGroupPtr before = block ? block->prev() : nullptr) before->close(false);
  IMMGroupPtr next = block ? block->next() : nullptr;
  if (const TOnGroupNext handler = OnGroupNext()) handler(next);
  const TMMGroupPtr following = std::dynamic_pointer_cast<TMMGroup>(next);
  if (!following) return DECSTAT_END;
  set_current_block(following);
  for (const IMultimediaStreamPtr& s : list) s->notify_seek_request();
  return DECSTAT_AGAIN;
}

EDecoderStatus TMMCluster::decode_locked(IMultimediaStreamPtr& stream) {
  for (;;) {
    if (is_abandoned()) return DECSTAT_END;
    AVPacket* read = nullptr;
    AVStream* st = nullptr;
    IMultimediaStreamPtr logical;
    if (!read_packet(read, st, logical)) {
      const EDecoderStatus status = end_of_block(stream);
      if (status == DECSTAT_AGAIN) continue;
      return status;
    }
    const TAVPacketOwner packet(read);
    if (!std::isnan(Fseek_request.load()))
      Fcluster_packet_ts.store(kNaN);
    else if (packet_has_pts(packet.get()) && st)
      Fcluster_packet_ts.store(timestamp_to_seconds(packet->pts, st->time_base));
    // A packet of no logical stream has nobody to decode it.
    if (!logical) continue;

    const AVMediaType kind = logical->codec_type();
    EDecoderStatus status = DECSTAT_READY;
    bool outside = false;
    do {
      if (is_abandoned()) return DECSTAT_END;
      {
        const THRChronoLap lap(Fdecode_time);
        status = logical->process(packet.get(), st, false);
      }
      if (status != DECSTAT_READY && status != DECSTAT_AGAIN && status != DECSTAT_DATA) break;
      if (is_audio_or_video(kind)) {
        const double request = Fseek_request.load();
        if (!std::isnan(request)) {
          if (request > logical->zerobased_ts() + logical->frame_duration()) {
            // Audio before the target is not heard.
            if (kind == AVMEDIA_TYPE_AUDIO) logical->lock_do([](TPreviewParam* params) { params->aud.free(); });
          } else {
            Fseek_request.store(kNaN);
          }
        } else if (FSections->Count() >= 2) {
          bool end = false;
          outside = !follow_kept_sections(logical, end, true);
          if (end) return DECSTAT_END;
        }
      }
      // Reading goes on elsewhere (maybe after a seek): this packet is done.
      if (outside) break;
      if (status == DECSTAT_AGAIN && kind == AVMEDIA_TYPE_VIDEO) {
        // The frame goes out now; the packet is read again next time.
        auto again = std::make_shared<TStored_AVPacket>(packet.get());
        again->set_extra(st, nullptr, 0, 0);
        insert_packet(again);
        status = DECSTAT_DATA;
      }
    } while (status == DECSTAT_AGAIN);
    // A frame of cut material, or of a kept section not yet reached, is not
    // handed out: reading goes on.
    if (outside) continue;
    if (status == DECSTAT_DATA) stream = logical;
    return status;
  }
}

// ---------------------------------------------------------------------------
// Seeking

EDecoderStatus TMMCluster::seek(double position) {
  std::lock_guard work(monitor());
  if (state() == DECSTAT_CLOSED) return DECSTAT_CLOSED;
  if (is_abandoned()) return DECSTAT_END;
  std::vector<IMMGroupPtr>* list = nullptr;
  // A seek that cannot take the queue has moved nothing: it says so.
  if (!play_queue().TryLock(list)) return DECSTAT_ERROR;
  bool locked = true;
  struct TRequestEnd {
    TMMCluster& self;
    bool& locked;
    ~TRequestEnd() {
      if (locked) self.play_queue().UnlockList();
      self.Fseek_request.store(kNaN);
    }
  } request_end{*this, locked};

  const double requested = position;
  Fseek_request.store(position);
  double section_offset = 0;
  if (FSections->Count() >= 2) {
    TQelSection* section = nullptr;
    if (!FSections->select_section(position, section_offset, section)) {
      Fstate.store(DECSTAT_ERROR);
      return DECSTAT_ERROR;
    }
    set_current_section(section);
  }
  if (FSections->Count() > 0) position = std::max(0.0, position);

  EDecoderStatus answer = DECSTAT_ERROR;
  const std::vector<IMMGroupPtr> blocks = *list;
  bool found = false;
  for (const IMMGroupPtr& g : blocks) {
    const TMMGroupPtr block = std::dynamic_pointer_cast<TMMGroup>(g);
    if (!block) continue;
    // The queue is let go while the block's files seek.
    play_queue().UnlockList();
    locked = false;
    double time = found ? block->time_ofs() : position;
    const bool sought = block->perform_seek(time, section_offset);
    if (!play_queue().TryLock(list)) throw EMMClusterError("Unable to re-lock a after performing a seek op.");
    locked = true;
    if (sought) answer = DECSTAT_READY;
    if (!found) {
      const double start = block->time_ofs();
      if (position >= start && position <= start + block->duration()) {
        set_current_block(block);
        found = true;
      }
    }
  }
  for (const IMultimediaStreamPtr& s : list_streams(streams())) s->cache_clear();
  // Packets queued to be read again belong to the old position.
  FPostQueue.Clear();
  play_queue().UnlockList();
  locked = false;
  if (answer != DECSTAT_ERROR) Fdemux_ts.store(requested);
  Fstate.store(answer);
  return answer;
}

}  // namespace qel
