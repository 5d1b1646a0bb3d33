// The time-line source: packets read from every group active at the demux
// time (the file furthest behind first), files flushed at their end and
// closed a while after it, decoding through the kept sections, seeking, the
// thumbnail and the next video picture.
#include <cmath>
#include <limits>
#include <memory>

#include "ffmpeg/ffmpeg_packets.h"
#include "ffmpeg/ffmpeg_records.h"
#include "media/mm_streams.h"
#include "media/mm_streams_list.h"
#include "media/mm_timeline.h"

namespace qel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A file is closed once the demux time is this far (seconds) past the end of
// its group.
constexpr double kCloseAfterEnd = 60;
// The next group of a layer is read into once the demux time is this close
// (seconds) to the end of the group before it.
constexpr double kReadAhead = 1;
// A frame further than this (seconds) from a pending seek target makes the
// source seek again.
constexpr double kSeekAgainDistance = 5;

bool is_audio_or_video(AVMediaType kind) { return kind == AVMEDIA_TYPE_VIDEO || kind == AVMEDIA_TYPE_AUDIO; }

TTimelineGroupPtr as_group(const IMMGroupPtr& group) { return std::dynamic_pointer_cast<TTimelineGroup>(group); }

}  // namespace

// ---------------------------------------------------------------------------
// Choosing the file to read

bool TTimelineCluster::flush_file(const IMMSingletonPtr& file, IMultimediaStreamPtr& flushed) {
  for (const IMultimediaStreamPtr& s : list_streams(streams())) {
    if (!s->need_decode()) continue;
    for (Tavstream_container* c : s->GetEnumerator()) {
      if (!c || !c->online() || !c->current_context || c->owner() != file) continue;
      AVPacket* empty = av_packet_alloc();
      if (!empty) throw EOutOfMemory("av_packet_alloc failure.");
      const TAVPacketOwner owned(empty);
      EDecoderStatus status = DECSTAT_READY;
      {
        const THRChronoLap lap(Fdecode_time);
        status = s->protected_decode(empty, c, false);
      }
      // A drained decoder hands its later frames out without taking the
      // empty packet again (DECSTAT_AGAIN): frames all the same.
      if (status == DECSTAT_DATA || status == DECSTAT_AGAIN) {
        flushed = s;
        return true;
      }
      if (is_audio_or_video(s->codec_type())) s->close_avstream_decoder(c->current_stream);
    }
  }
  file->set_decoders_flushed(true);
  return false;
}

TTimelineCluster::EChoice TTimelineCluster::choose_file(IMMSingletonPtr& file, IMultimediaStreamPtr& flushed) {
  file.reset();
  const double demux = demux_ts();
  const double section_ofs = FCurrent_Section_ofs.load();
  const IMultimediaStreamListPtr list = streams();
  TTimelineGroupPtr taken_group;
  IMMSingletonPtr taken;

  TPlayQueue::TLocked queue(play_queue());
  if (!queue.locked()) return EChoice::None;
  const std::vector<IMMGroupPtr> groups = queue.list();
  for (const IMMGroupPtr& g : groups) {
    const TTimelineGroupPtr group = as_group(g);
    if (!group) continue;
    const double start = group->time_ofs() + section_ofs;
    const double end = start + group->duration();
    if ((demux >= 0 && start > demux) || (group->next() && end <= demux)) {
      const IMMSingletonPtr idle = group->InFile();
      if (idle && idle->opened() && demux > end + kCloseAfterEnd) idle->close(false);
      continue;
    }
    for (TTimelineGroupPtr walk = group; walk; walk = as_group(walk->next())) {
      const IMMSingletonPtr candidate = walk->InFile();
      if (!candidate) break;
      if (!candidate->opened() && !walk->open(list, true)) break;
      if (!candidate->eof_reached()) {
        const double ts = candidate->packet_ts();
        const double taken_ts = taken ? taken->packet_ts() : kNaN;
        if (std::isnan(ts) || !taken || (!std::isnan(taken_ts) && taken_ts > ts)) {
          taken = candidate;
          taken_group = walk;
        }
        break;
      }
      if (!candidate->decoders_flushed() && flush_file(candidate, flushed)) {
        set_current_block(walk);
        return EChoice::FlushedFrame;
      }
      if (demux < end - kReadAhead) break;
    }
  }
  if (!taken) return EChoice::None;
  set_current_block(taken_group);
  file = taken;
  return EChoice::Packet;
}

TTimelineCluster::EChoice TTimelineCluster::read_next(AVPacket*& packet, AVStream*& stream,
                                                      IMultimediaStreamPtr& logical) {
  packet = nullptr;
  stream = nullptr;
  logical.reset();
  if (take_queued_packet(packet, stream, logical)) return EChoice::Packet;
  if (is_abandoned()) return EChoice::None;
  // A file that answers nothing without reaching its end would otherwise be
  // chosen again and again.
  int32_t failed_reads = 0;
  const int32_t failure_limit = group_count() + 1;
  for (;;) {
    IMMSingletonPtr file;
    const EChoice choice = choose_file(file, logical);
    if (choice != EChoice::Packet) return choice;
    const TTimelineGroupPtr current = current_or_null();
    const double offset = FCurrent_Section_ofs.load() + (current ? current->time_ofs() : 0);
    if (!file->read_packet(packet, stream, logical, offset, nullptr, false)) {
      if (file->eof_reached() && file->decoders_flushed()) return EChoice::None;
      if (++failed_reads > failure_limit) return EChoice::None;
      continue;
    }
    if (!logical) {
      av_packet_free(&packet);
      stream = nullptr;
      continue;
    }
    if (stream && stream->codecpar && is_audio_or_video(stream->codecpar->codec_type) && packet_has_pts(packet))
      Fdemux_ts.store(file->packet_ts());
    FAtLeastOnePacketHasBeenRead.store(true);
    return EChoice::Packet;
  }
}

bool TTimelineCluster::read_packet(AVPacket*& packet, AVStream*& stream, IMultimediaStreamPtr& logical) {
  packet = nullptr;
  stream = nullptr;
  logical.reset();
  std::lock_guard work(monitor());
  const THRChronoLap lap(Fread_time);
  try {
    for (;;) {
      // A frame a drained decoder gave stays in its stream's preview record:
      // a packet is what is asked for here.
      const EChoice choice = read_next(packet, stream, logical);
      if (choice == EChoice::Packet) return true;
      if (choice == EChoice::None) return false;
    }
  } catch (const std::exception& e) {
    log_exception(e, "TTimelineCluster.read_packet");
  } catch (...) {
  }
  av_packet_free(&packet);
  stream = nullptr;
  logical.reset();
  return false;
}

// ---------------------------------------------------------------------------
// Decoding

EDecoderStatus TTimelineCluster::decode_locked(IMultimediaStreamPtr& stream) {
  for (;;) {
    if (is_abandoned()) return DECSTAT_END;
    AVPacket* read = nullptr;
    AVStream* st = nullptr;
    IMultimediaStreamPtr logical;
    const EChoice choice = read_next(read, st, logical);
    if (choice == EChoice::None) return DECSTAT_END;
    const TAVPacketOwner packet(read);
    if (!logical) continue;

    // A flushed frame is in its stream already; a packet is decoded.
    EDecoderStatus status = DECSTAT_DATA;
    if (choice == EChoice::Packet) {
      for (;;) {
        {
          const THRChronoLap lap(Fdecode_time);
          status = logical->process(packet.get(), st, false);
        }
        if (is_abandoned()) return DECSTAT_END;
        if (status != DECSTAT_AGAIN) break;
        // The decoder gave a frame but did not take the packet: a video
        // frame goes out now and its packet is read again next; other kinds
        // give the packet again at once.
        if (logical->codec_type() == AVMEDIA_TYPE_VIDEO) {
          auto again = std::make_shared<TStored_AVPacket>(packet.get());
          again->set_extra(st, nullptr, 0, 0);
          insert_packet(again);
          status = DECSTAT_DATA;
          break;
        }
      }
    }
    if (status != DECSTAT_DATA) return status;

    const double request = Fseek_request.load();
    if (!std::isnan(request) && is_audio_or_video(logical->codec_type())) {
      const double time = logical->zerobased_ts();
      if (std::fabs(time - request) > kSeekAgainDistance) {
        seek(request);
      } else if (time + logical->frame_duration() < request) {
        continue;
      } else {
        // The target is reached: later frames are not held against it.
        Fseek_request.store(kNaN);
      }
    } else if (std::isnan(request) && FSections->Count() >= 2) {
      bool end = false;
      const bool inside = follow_kept_sections(logical, end, false);
      if (end) return DECSTAT_END;
      if (!inside) continue;
    }
    stream = logical;
    return DECSTAT_DATA;
  }
}

// ---------------------------------------------------------------------------
// Seeking

EDecoderStatus TTimelineCluster::seek(double position) {
  double source = 0;
  return seek_to(position, source);
}

EDecoderStatus TTimelineCluster::seek_to(double position, double& source) {
  std::lock_guard work(monitor());
  if (state() == DECSTAT_CLOSED) return DECSTAT_CLOSED;
  if (is_abandoned()) return DECSTAT_END;
  Fseek_request.store(position);
  // Through the sections to the source (the section becomes current); offset
  // gives the kept time back.
  double offset = 0;
  if (FSections->Count() > 0) {
    TQelSection* section = nullptr;
    // The request stays: the next frames are held against it.
    if (!FSections->select_section(position, offset, section)) {
      Fstate.store(DECSTAT_ERROR);
      return DECSTAT_ERROR;
    }
    set_current_section(section);
  }
  position = std::max(0.0, position);

  std::vector<IMMGroupPtr> groups;
  {
    TPlayQueue::TLocked queue(play_queue());
    // A seek that cannot take the queue has moved nothing: it says so.
    if (!queue.locked()) {
      Fstate.store(DECSTAT_ERROR);
      return DECSTAT_ERROR;
    }
    groups = queue.list();
  }
  EDecoderStatus answer = DECSTAT_READY;
  const IMultimediaStreamListPtr list = streams();
  TTimelineGroupPtr holder;
  for (const IMMGroupPtr& g : groups) {
    const TTimelineGroupPtr group = as_group(g);
    const IMMSingletonPtr file = group ? group->InFile() : nullptr;
    if (!file) continue;
    const double start = group->time_ofs();
    const double length = group->duration();
    const bool holds = position >= start && position <= start + length;
    // A file closed a while after its end, sought back into, opens again:
    // otherwise it would be read from its start.
    if (!file->opened() && !(holds && group->open(list, true))) continue;
    // Its end comes again: what its decoders hold then is drained again.
    file->set_decoders_flushed(false);
    bool sought = true;
    if (holds) {
      sought = file->seek(position - start, offset + start);
      if (!holder) holder = group;
    } else if (position > start + length) {
      // Left behind: reading it again from its start would hand out its
      // old material.
      sought = file->seek(length, offset + start);
    } else {
      sought = file->seek(0, 0);
    }
    if (!sought) answer = DECSTAT_ERROR;
  }
  if (holder) set_current_block(holder);
  for (const IMultimediaStreamPtr& s : list_streams(streams())) s->cache_clear();
  // Packets queued to be read again belong to the old position.
  FPostQueue.Clear();
  Fstate.store(answer);
  if (answer == DECSTAT_READY) Fdemux_ts.store(position + offset);
  Fseek_request.store(kNaN);
  source = position;
  return answer;
}

// ---------------------------------------------------------------------------
// Pictures

bool TTimelineCluster::getThumbAt(TQelPictureBase& picture, double position, double) {
  std::lock_guard work(monitor());
  double source = 0;
  if (seek_to(position, source) != DECSTAT_READY) return false;
  const TTimelineGroupPtr group = current_block();
  const IMMSingletonPtr file = group ? group->InFile() : nullptr;
  if (!file) return false;
  return file->getThumbAt(picture, std::max(0.0, source - group->time_ofs()), false);
}

EDecoderStatus TTimelineCluster::GetNextVideoFrame(TQelPictureBase& picture, double& timestamp, bool key_only) {
  return next_video_frame(picture, timestamp, key_only, DECSTAT_END);
}

}  // namespace qel
