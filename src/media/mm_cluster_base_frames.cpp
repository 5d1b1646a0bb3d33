// The base of playable sources: what the derived sources share of reading
// and decoding: the play queue's enumerator, the guarded decoding step,
// packets queued to be read again, the walk through the kept
// sections and the next video picture.
#include "ffmpeg/ffmpeg_packets.h"
#include "media/mm_cluster_base.h"
#include "media/mm_streams.h"
#include "media/mm_streams_list.h"

namespace qel {

namespace {

// A next kept section starting at most this long (seconds) after the end of
// the one just left is read into without a seek: reading on is quicker.
constexpr double kSectionReadOnWindow = 9;

bool is_audio_or_video(AVMediaType kind) { return kind == AVMEDIA_TYPE_VIDEO || kind == AVMEDIA_TYPE_AUDIO; }

}  // namespace

IMMGroupPtr TPlayQueueEnumerator::GetCurrent() {
  if (!Flocked.locked() || FIndex < 0 || static_cast<size_t>(FIndex) >= Flocked.list().size()) return nullptr;
  return Flocked.list()[static_cast<size_t>(FIndex)];
}

bool TPlayQueueEnumerator::MoveNext() {
  if (!Flocked.locked()) return false;
  return static_cast<size_t>(++FIndex) < Flocked.list().size();
}

IMMGroupEnumeratorPtr TMMBaseCluster::GetEnumerator() { return std::make_shared<TPlayQueueEnumerator>(*FPlayQueue); }

EDecoderStatus TMMBaseCluster::decode_packet(IMultimediaStreamPtr& stream) {
  stream.reset();
  std::lock_guard work(monitor());
  const EDecoderStatus current = state();
  if (current == DECSTAT_CRASH || current == DECSTAT_END || current == DECSTAT_CLOSED || current == DECSTAT_AGAIN)
    return current;
  EDecoderStatus answer = DECSTAT_CRASH;
  try {
    answer = decode_locked(stream);
  } catch (const std::exception& e) {
    log_exception(e, log_class_name() + ".decode_packet");
    answer = DECSTAT_CRASH;
  } catch (...) {
    answer = DECSTAT_CRASH;
  }
  if (answer != DECSTAT_DATA) stream.reset();
  Fstate.store(answer);
  return answer;
}

bool TMMBaseCluster::insert_packet(const IStored_AVpacketPtr& packet) {
  if (!packet) return false;
  FPostQueue.Enqueue(packet);
  return true;
}

bool TMMBaseCluster::take_queued_packet(AVPacket*& packet, AVStream*& stream, IMultimediaStreamPtr& logical) {
  IStored_AVpacketPtr stored;
  while (FPostQueue.Dequeue(stored)) {
    AVPacket* copy = nullptr;
    if (!stored || stored->copy(copy) < 0 || copy == nullptr) {
      av_packet_free(&copy);
      continue;
    }
    packet = copy;
    stream = stored->stream_ref();
    if (const IMultimediaStreamListPtr list = streams()) list->find_stream(stream, logical);
    FAtLeastOnePacketHasBeenRead.store(true);
    return true;
  }
  return false;
}

bool TMMBaseCluster::follow_kept_sections(const IMultimediaStreamPtr& stream, bool& end, bool seek_out_of_cut) {
  end = false;
  const double time = stream->zerobased_ts();
  TQelSection* section = current_section();
  if (section == nullptr) {
    section = FSections->GetSectionByKindAndRelativeTime(skKeep, time);
    if (section == nullptr) section = FSections->GetItem(0);
    set_current_section(section);
    TQelSection* at = nullptr;
    if (seek_out_of_cut && section && FSections->FindFromPosition(time, at) && at && at->Kind() == skCut)
      seek(section->GetOffset(skKeep));
  }
  if (section == nullptr) return true;
  const double start = section->GetOffset(skKeep);
  const double stop = start + section->Duration();

  int32_t before = 0, after = 0, all = 0;
  for (const IMultimediaStreamPtr& s : list_streams(streams())) {
    if (!s->linked_to_output() || !is_audio_or_video(s->codec_type())) continue;
    ++all;
    if (s->zerobased_ts() < start) ++before;
    if (s->zerobased_ts() > stop) ++after;
  }
  // Without a stream linked to an output (a preview, say) the stream at hand
  // decides; counting none made every frame leave the section.
  if (all == 0) {
    all = 1;
    before = time < start ? 1 : 0;
    after = time > stop ? 1 : 0;
  }
  if (before == 0 && after == all) {
    TQelSection* next = nullptr;
    if (!section->Next(skKeep, next) || next == nullptr) {
      end = true;
      return false;
    }
    set_current_section(next);
    const double left_at = section->TimeIn() + section->Duration();
    if (!(next->TimeIn() >= left_at && next->TimeIn() <= left_at + kSectionReadOnWindow))
      seek(next->GetOffset(skKeep));
    return false;
  }
  return time >= start && time <= stop;
}

IMultimediaStreamPtr TMMBaseCluster::thumb_video_stream(const IMultimediaStreamListPtr& list) {
  if (!list) return nullptr;
  if (IMultimediaStreamPtr selected = list->GetSelected(AVMEDIA_TYPE_VIDEO)) return selected;
  return list->stream_by_type(AVMEDIA_TYPE_VIDEO, 0, false);
}

EDecoderStatus TMMBaseCluster::next_video_frame(TQelPictureBase& picture, double& timestamp, bool key_only,
                                                EDecoderStatus without_video) {
  std::lock_guard work(monitor());
  const IMultimediaStreamPtr video = thumb_video_stream(streams());
  if (!video) return without_video;
  EDecoderStatus last = DECSTAT_ERROR;
  AVPacket* read = nullptr;
  AVStream* st = nullptr;
  IMultimediaStreamPtr logical;
  while (read_packet(read, st, logical)) {
    const TAVPacketOwner packet(read);
    if (logical != video) continue;
    video->set_need_decode(true);
    last = video->process(packet.get(), st, key_only);
    // In key-frame mode only a packet that is a key frame and nothing else counts.
    if (key_only && packet->flags != AV_PKT_FLAG_KEY) continue;
    switch (last) {
      case DECSTAT_CLOSED:
      case DECSTAT_CRASH:
      case DECSTAT_END:
        return last;
      case DECSTAT_DATA: {
        const TPreviewParamsLock params(*video);
        if (!picture.is_initialized()) picture.init();
        if (params) picture.CopyFrom(params->pict);
        timestamp = demux_ts();
        return DECSTAT_DATA;
      }
      default:
        break;
    }
  }
  return last;
}

}  // namespace qel
