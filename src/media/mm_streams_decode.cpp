// Decoding in a logical stream: opening and closing the containers' decoders
// (hardware first where the file's decoder dictionary offers one), the entry
// point for every packet read for the stream, the decoding steps of video and
// audio, the packet cache, and the filter settings handed to the containers.
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "ffmpeg/ffmpeg_codecs.h"
#include "ffmpeg/ffmpeg_dec_dict.h"
#include "ffmpeg/ffmpeg_names.h"
#include "ffmpeg/ffmpeg_packets.h"
#include "ffmpeg/ffmpeg_records.h"
#include "media/mm_streams.h"
#include "os/U_QelMP.h"
#include "picture/qelpicture_lowlevel.h"
#include "text/ass_base.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace qel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A full decoder is given this many chances, this far apart, to take the
// packet or hand out a frame before the step gives up.
constexpr int kDecodePasses = 6;
constexpr auto kDecodePause = std::chrono::milliseconds(5);
// Surfaces a hardware decoder keeps beyond its own needs, so frames the
// preview record still shows are not overwritten.
constexpr int kExtraHwFrames = 8;

// What the packet cache puts into the opaque_ref of the packets it keeps (and
// so of every reference to them): a packet handed back from the cache is
// never cached a second time. It holds nothing, so no packet keeps another
// alive through it.
class TCachedPacketMark final : public IInterface {};

const IInterfacePtr& cached_packet_mark() {
  static const IInterfacePtr mark = std::make_shared<TCachedPacketMark>();
  return mark;
}

bool packet_is_cached(const AVPacket* packet) {
  std::shared_ptr<TCachedPacketMark> mark;
  return packet_carries_interface(packet, mark);
}

bool rate_usable(AVRational r) { return r.num != 0 && r.den != 0; }

struct TDictRelease {
  AVDictionary* dict = nullptr;
  ~TDictRelease() { av_dict_free(&dict); }
};

}  // namespace

// --- containers -------------------------------------------------------------------

Tavstream_container* TMultimediaStream::container_of_locked(const AVStream* stream) const {
  if (!stream) return nullptr;
  for (const auto& c : FAVStreams)
    if (c && c->current_stream == stream) return c.get();
  return nullptr;
}

bool TMultimediaStream::switch_current_locked(AVStream* stream) {
  if (!stream || stream->discard == AVDISCARD_ALL) return false;
  Tavstream_container* c = container_of_locked(stream);
  // A stream of none of the containers leaves the current one as it is.
  if (!c || c == FPreviewParam.container) return false;
  FPreviewParam.container = c;
  return true;
}

bool TMultimediaStream::list_video_resolution(int32_t& width, int32_t& height) {
  IMultimediaStreamListPtr list;
  if (!Cluster_list(list)) return false;
  return list->main_video_resolution(width, height, true) && width > 0 && height > 0;
}

// --- opening and closing ----------------------------------------------------------

bool TMultimediaStream::open_decoders(AVStream* stream) {
  TMultimediaStreamLock guard(*this);
  if (!stream && Fdecoders_opened.load() == static_cast<int32_t>(FAVStreams.size())) return true;
  if (Fdecoders_opened.load() <= 0) {
    Fnb_submited.store(0);
    Fnb_processed.store(0);
    Fdecoders_opened.store(0);
    Flast_decoder_pts = AV_NOPTS_VALUE;
  }
  bool result = false;
  for (const auto& owned : FAVStreams) {
    Tavstream_container* c = owned.get();
    if (!c || !c->current_stream || c->current_stream->discard == AVDISCARD_ALL || c->current_context) continue;
    if (stream && c->current_stream != stream) continue;
    AVStream* st = c->current_stream;
    TFFCodecEntry entry;
    if (!find_first_decoder(*st->codecpar, AVHWDeviceTypeSet{}, entry) || !entry.av_codec) continue;
    try {
      const AVCodec* decoder = entry.av_codec;
      bool hardware = false;
      switch (st->codecpar->codec_type) {
        case AVMEDIA_TYPE_SUBTITLE:
          setup_subtitle_track(st);
          break;
        case AVMEDIA_TYPE_VIDEO: {
          const IMMSingletonPtr& file = c->owner();
          const IFFmpegDecDictPtr dict = file ? file->dec_dict() : nullptr;
          if (dict) {
            Fhw_token.reset();
            IFFmpegHWUseTokenPtr token;
            if (dict->request_hw_decoder(token, st->codecpar, file->control()) >= 0 && token && token->codec()) {
              Fhw_token = token;
              hardware = true;
              const IFFmpegHWDevicePtr device = token->device();
              const IFFmpegHWAccelPtr accel = device ? device->HWAccel() : nullptr;
              const IVideoAdapterPtr adapter = device ? device->adapter() : nullptr;
              AddLog(LK_INFO, "Using Hardware decoder %s from %s, #%d",
                     {hw_device_type_name(accel ? accel->hw_api() : AV_HWDEVICE_TYPE_NONE),
                      adapter ? adapter->description() : std::string(), adapter ? adapter->decoder_use() : 0},
                     "");
              decoder = token->codec();
              Finput_options->SetValue("threads", "auto");
            }
          }
          // A dictionary that offers no hardware decoder leaves the stream to
          // the software decoder, which gets its threads as without one.
          if (!hardware) {
            if (Finput_options->IndexOfName("threads") < 0)
              Finput_options->SetValue("threads", std::to_string(get_max_threads()));
            AddLog(LK_INFO, "Using software decoder with %s thread(s)", {Finput_options->Values("threads")}, "");
          }
          break;
        }
        default:
          break;
      }
      TDictRelease options{strings_to_dict(Finput_options.get(), false)};
      // The token hands its device context over: the decoder's from now on.
      AVBufferRef* device = hardware ? Fhw_token->device_ref() : nullptr;
      AVCodecContext* context = avcodec_alloc_context3(decoder);
      if (!context) {
        av_buffer_unref(&device);
        result = false;
        break;
      }
      c->current_context = context;
      context->hw_device_ctx = device;
      if (Flog_session) Flog_session->register_context(context);
      Flast_error.store(avcodec_parameters_to_context(context, st->codecpar));
      if (Flast_error.load() < 0) {
        // A context that never opened is not counted: it must not stay in
        // the slot, where closing would count it off.
        avcodec_free_context(&c->current_context);
        result = false;
        break;
      }
      Flast_error.store(avcodec_open2(context, decoder, &options.dict));
      if (Flast_error.load() < 0) {
        avcodec_free_context(&c->current_context);
        continue;
      }
      Fdecoders_opened.fetch_add(1);
      result = true;
      if (context->hw_device_ctx)
        context->extra_hw_frames = context->extra_hw_frames < 0 ? kExtraHwFrames : context->extra_hw_frames + kExtraHwFrames;
      Fdecoder_time.reset();
      Ffilter_time.reset();
    } catch (...) {
      result = false;
    }
  }
  // Kept across openings: the preview picture may still show this frame.
  if (!Fdecoded_frame) Fdecoded_frame = av_frame_alloc();
  if (!Fhardware_frame) Fhardware_frame = av_frame_alloc();
  return result;
}

bool TMultimediaStream::close_avstream_decoder(const AVStream* stream) {
  if (!FCloseStreamsWhenDone) return false;
  TMultimediaStreamLock guard(*this);
  free_subtitle_track_locked();
  Tavstream_container* found = nullptr;
  for (const auto& c : FAVStreams)
    if (c && c->current_stream == stream) {
      found = c.get();
      break;
    }
  if (!found || !stream || !found->current_context) return false;
  Fdecoders_opened.fetch_sub(1);
  try {
    avcodec_free_context(&found->current_context);
  } catch (...) {
    found->current_context = nullptr;
    return false;
  }
  return true;
}

bool TMultimediaStream::close_decoders() {
  TMultimediaStreamLock guard(*this);
  free_subtitle_track_locked();
  for (Tavstream_container* c : GetEnumerator())
    if (c) close_avstream_decoder(c->current_stream);
  // A picture that only shows the decoded frame goes with it.
  if (FPreviewParam.codec_type == AVMEDIA_TYPE_VIDEO && !FPreviewParam.pict.own_buffer)
    FPreviewParam.pict.free_data(true);
  av_frame_free(&Fdecoded_frame);
  Fhw_token.reset();
  av_frame_free(&Fhardware_frame);
  return Fdecoders_opened.load() == 0;
}

// --- the packet path --------------------------------------------------------------

EDecoderStatus TMultimediaStream::process(AVPacket* packet, AVStream* stream, bool key_frames_only) {
  const bool payload = packet && packet->size > 0;
  // Bare packets (raw video) are stamped from their count and the frame rate.
  if (payload && stream && !timestamp_known(packet->pts) && !timestamp_known(packet->dts)) {
    AVRational rate = stream->avg_frame_rate;
    if (!rate_usable(rate)) rate = stream->r_frame_rate;
    if (rate_usable(rate))
      packet->pts = av_rescale_q(Fnb_submited.load(), av_inv_q(rate), stream->time_base);
  }
  if (payload) Fnb_submited.fetch_add(1);

  bool changed = false;
  {
    TMultimediaStreamLock guard(*this);
    changed = switch_current_locked(stream);
  }
  if (changed) {
    bool flag = true;
    notify_operation(mmso_current_changed, static_cast<int64_t>(reinterpret_cast<intptr_t>(stream)), flag);
  }

  bool cache = payload && !packet_is_cached(packet) && (Fneed_copy.load() || Fcache_duration.load() > 0);
  if (payload && !packet_is_cached(packet)) notify_operation(mmso_cache_query, 0, cache);

  Tavstream_container* current = nullptr;
  {
    TMultimediaStreamLock guard(*this);
    const double oldest = Fzerobased_ts.load() - Fcache_duration.load();
    while (!Fpacket_cache.empty() && Fpacket_cache.front()->pkt_timestamp() < oldest) Fpacket_cache.pop_front();
    current = FPreviewParam.container;
    if (cache) {
      // The mark goes in first, so the cached reference carries it too.
      packet_attach_interface(packet, cached_packet_mark());
      auto stored = std::make_shared<TStored_AVPacket>(packet);
      stored->set_extra(current ? current->current_stream : nullptr, nullptr, Fzerobased_ts.load(), 0);
      Fpacket_cache.push_back(stored);
      FPreviewParam.s_pkt = stored;
    }
  }
  if (FDiscard_int.load() == AVDISCARD_ALL) return EDecoderStatus::DECSTAT_READY;

  bool decode = Fneed_decode.load() && current;
  notify_operation(mmso_decode_query, 0, decode);
  EDecoderStatus status = EDecoderStatus::DECSTAT_READY;
  if (decode && current) {
    bool has_context = false;
    {
      TMultimediaStreamLock guard(*this);
      has_context = current->current_context != nullptr;
    }
    if (!has_context && !open_decoders(current->current_stream)) return EDecoderStatus::DECSTAT_READY;
    {
      TMultimediaStreamLock guard(*this);
      status = protected_decode(packet, current, key_frames_only);
    }
    notify_operation(mmso_decode_result, static_cast<int64_t>(status), decode);
  } else {
    TMultimediaStreamLock guard(*this);
    if (current) {
      FPreviewParam.pkt_decoded = false;
      const AVStream* st = current->current_stream;
      if (packet && timestamp_known(packet->dts) && st)
        Fzerobased_ts.store(timestamp_to_seconds(packet->dts, st->time_base));
      else if (packet && st)
        Fzerobased_ts.store(Fzerobased_ts.load() + static_cast<double>(packet->duration) * av_q2d(st->time_base));
      status = payload ? EDecoderStatus::DECSTAT_DATA : EDecoderStatus::DECSTAT_READY;
    }
    FPreviewParam.SetTimestamp(Fzerobased_ts.load());
  }
  if (status == EDecoderStatus::DECSTAT_AGAIN || status == EDecoderStatus::DECSTAT_DATA) FSeek_pending.store(false);
  return status;
}

EDecoderStatus TMultimediaStream::protected_decode(AVPacket* packet, Tavstream_container* container,
                                                   bool /*key_frames_only*/) {
  TMultimediaStreamLock guard(*this);
  if (!container || !container->current_context || !container->current_stream) return EDecoderStatus::DECSTAT_READY;
  try {
    switch (container->current_stream->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        return decode_video(packet, container);
      case AVMEDIA_TYPE_AUDIO:
        return decode_audio(packet, container);
      case AVMEDIA_TYPE_SUBTITLE:
        return decode_subtitle(packet, container);
      default:
        return EDecoderStatus::DECSTAT_READY;
    }
  } catch (...) {
    return EDecoderStatus::DECSTAT_CRASH;
  }
}

EDecoderStatus TMultimediaStream::decode_video(AVPacket* packet, Tavstream_container* container) {
  AVCodecContext* context = container->current_context;
  Flast_error.store(AVERROR(EINVAL));
  int sent_answer = AVERROR(EAGAIN);
  int received_answer = AVERROR(EAGAIN);
  // Every frame is received into Fhardware_frame and replaces the decoded
  // frame only when it is whole: the preview picture shows the decoded frame
  // until then.
  auto receive = [&]() -> int {
    int answer = avcodec_receive_frame(context, Fhardware_frame);
    if (answer < 0) return answer;
    if (pix_fmt_is_hwaccel(static_cast<AVPixelFormat>(Fhardware_frame->format))) {
      AVFrame* system = av_frame_alloc();
      answer = system ? av_hwframe_transfer_data(system, Fhardware_frame, 0) : AVERROR(ENOMEM);
      if (answer >= 0) {
        av_frame_copy_props(system, Fhardware_frame);
        av_frame_unref(Fdecoded_frame);
        av_frame_move_ref(Fdecoded_frame, system);
      }
      av_frame_free(&system);
    } else {
      av_frame_unref(Fdecoded_frame);
      av_frame_move_ref(Fdecoded_frame, Fhardware_frame);
    }
    av_frame_unref(Fhardware_frame);
    return answer;
  };
  {
    THRChronoLap lap(Fdecoder_time);
    for (int pass = 0; pass < kDecodePasses; ++pass) {
      if (sent_answer == AVERROR(EAGAIN)) sent_answer = avcodec_send_packet(context, packet);
      if (received_answer == AVERROR(EAGAIN)) received_answer = receive();
      if (sent_answer != AVERROR(EAGAIN) || received_answer != AVERROR(EAGAIN)) break;
      std::this_thread::sleep_for(kDecodePause);
    }
  }
  const bool sent = sent_answer >= 0;
  if (received_answer < 0) {
    Flast_error.store(sent_answer);
    if (sent) return EDecoderStatus::DECSTAT_READY;
    return sent_answer == AVERROR_EOF ? EDecoderStatus::DECSTAT_END : EDecoderStatus::DECSTAT_ERROR;
  }
  const EDecoderStatus status = sent ? EDecoderStatus::DECSTAT_DATA : EDecoderStatus::DECSTAT_AGAIN;
  AVFrame* frame = Fdecoded_frame;
  if (packet) {
    if (!timestamp_known(packet->pts) && timestamp_known(frame->best_effort_timestamp))
      packet_move_to_pts(packet, frame->best_effort_timestamp);
    if (!timestamp_known(packet->dts) && timestamp_known(frame->pkt_dts)) packet->dts = frame->pkt_dts;
  }
  if (!timestamp_known(frame->pts))
    frame->pts = frame->best_effort_timestamp;
  else if (timestamp_known(Flast_decoder_pts) && timestamp_known(frame->best_effort_timestamp))
    frame->pts = std::min(frame->pts, frame->best_effort_timestamp);
  Fnb_processed.fetch_add(1);
  Flast_decoder_pts = frame->pts;

  THRChronoLap lap(Ffilter_time);
  frame_fill_padding(frame);
  FPreviewParam.Update(container, frame, frame->pts, true, Finternal_filtering.load());
  if (FPreviewParam.pict.is_empty()) {
    Flast_error.store(AVERROR(EINVAL));
  } else {
    Fzerobased_ts.store(FPreviewParam.GetTimestamp());
    Flast_error.store(received_answer);
  }
  return status;
}

EDecoderStatus TMultimediaStream::decode_audio(AVPacket* packet, Tavstream_container* container) {
  AVCodecContext* context = container->current_context;
  Flast_error.store(AVERROR_INVALIDDATA);
  FPreviewParam.aud.sample_count = 0;
  int answer = 0;
  {
    THRChronoLap lap(Fdecoder_time);
    answer = avcodec_send_packet(context, packet);
  }
  Flast_error.store(answer);
  // A decoder drained before has nothing more to give.
  if (answer == AVERROR_EOF) return EDecoderStatus::DECSTAT_END;
  if (answer < 0) return EDecoderStatus::DECSTAT_ERROR;
  bool got = false;
  int64_t packet_time = AV_NOPTS_VALUE;
  if (packet) packet_time = timestamp_known(packet->dts) ? packet->dts : packet->pts;
  for (;;) {
    {
      THRChronoLap lap(Fdecoder_time);
      answer = avcodec_receive_frame(context, Fdecoded_frame);
    }
    Flast_error.store(answer);
    if (answer < 0) break;
    if (Fdecoded_frame->nb_samples > 0) got = true;
    THRChronoLap lap(Ffilter_time);
    FPreviewParam.Update(container, Fdecoded_frame, packet_time, true, Finternal_filtering.load());
    const double time = FPreviewParam.aud.timestamp;
    Fzerobased_ts.store(time);
    Fnext_audio_ts = time + FPreviewParam.aud.duration();
    Fnb_processed.fetch_add(1);
  }
  if (answer == AVERROR(EAGAIN)) return got ? EDecoderStatus::DECSTAT_DATA : EDecoderStatus::DECSTAT_READY;
  // The end of a drain: its last samples are delivered, then the end.
  if (answer == AVERROR_EOF) return got ? EDecoderStatus::DECSTAT_DATA : EDecoderStatus::DECSTAT_END;
  return EDecoderStatus::DECSTAT_ERROR;
}

EDecoderStatus TMultimediaStream::decode_internal() {
  TMultimediaStreamLock guard(*this);
  if (!FPreviewParam.s_pkt || FPreviewParam.pkt_decoded)
    return have_data() ? EDecoderStatus::DECSTAT_DATA : EDecoderStatus::DECSTAT_READY;
  return protected_decode(FPreviewParam.s_pkt->av_pkt(), FPreviewParam.container, false);
}

bool TMultimediaStream::store_packet(AVStream* stream, double time, void* data, int32_t data_size) {
  TMultimediaStreamLock guard(*this);
  bool answer = true;
  if (switch_current_locked(stream))
    notify_operation(mmso_current_changed, static_cast<int64_t>(reinterpret_cast<intptr_t>(stream)), answer);
  Fzerobased_ts.store(time);
  FSeek_pending.store(FSeek_pending.load() && std::isnan(time));
  FPreviewParam.buf_alloc = 0;
  switch (FPreviewParam.codec_type) {
    case AVMEDIA_TYPE_VIDEO:
    case AVMEDIA_TYPE_AUDIO:
      FPreviewParam.Update_from_avstream(stream, static_cast<AVFrame*>(data), AV_NOPTS_VALUE, true);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      FPreviewParam.Update_from_avstream(stream, static_cast<AVFrame*>(data), AV_NOPTS_VALUE, data_size > 0);
      break;
    default:
      FPreviewParam.dat_buffer = static_cast<uint8_t*>(data);
      FPreviewParam.dat_buffer_size = data ? data_size : 0;
      break;
  }
  return answer;
}

void TMultimediaStream::notify_seek_request() {
  TMultimediaStreamLock guard(*this);
  FSeek_pending.store(true);
  Fnb_submited.store(0);
  Fnb_processed.store(0);
  Fnext_audio_ts = kNaN;
  Flast_decoder_pts = AV_NOPTS_VALUE;
}

// --- the packet cache -------------------------------------------------------------

int32_t TMultimediaStream::cache_send(double from_time) {
  TMultimediaStreamLock guard(*this);
  if (!FMedia) return 0;
  int32_t accepted = 0;
  for (const IStored_AVpacketPtr& packet : Fpacket_cache)
    if (packet->pkt_timestamp() >= from_time && FMedia->insert_packet(packet)) ++accepted;
  return accepted;
}

int32_t TMultimediaStream::cache_get(const TCachedPacketProc& proc, double from_time) {
  TMultimediaStreamLock guard(*this);
  int32_t offered = 0;
  for (auto it = Fpacket_cache.begin(); it != Fpacket_cache.end();) {
    if ((*it)->pkt_timestamp() < from_time) {
      ++it;
      continue;
    }
    ++offered;
    bool remove = true;
    if (proc) proc(*it, remove);
    it = remove ? Fpacket_cache.erase(it) : it + 1;
  }
  return offered;
}

void TMultimediaStream::cache_clear() {
  TMultimediaStreamLock guard(*this);
  Fpacket_cache.clear();
  for (const auto& c : FAVStreams)
    if (c && c->current_stream && c->current_context && avcodec_is_open(c->current_context))
      avcodec_flush_buffers(c->current_context);
  if (Fsubtitle_track) Fsubtitle_track->clear_events();
}

// --- filters and audio levels -----------------------------------------------------

void TMultimediaStream::apply_video_filter(TGpImageFilter* filter) {
  if (!filter) return;
  const std::string config = filter->GetConfig();
  for (Tavstream_container* c : GetEnumerator())
    if (c) c->set_video_filter_config(config);
}

void TMultimediaStream::apply_audio_filter(TGpAudioFilter* filter) {
  if (!filter) return;
  const std::string config = filter->GetConfig();
  for (Tavstream_container* c : GetEnumerator())
    if (c) c->set_audio_filter_config(config);
}

bool TMultimediaStream::SetFilterOutPixelFormat(AVPixelFormat format) {
  bool done = false;
  for (Tavstream_container* c : GetEnumerator()) {
    TGpImageFilter* chain = c ? c->video_filter() : nullptr;
    if (!chain || !chain->Scale()) continue;
    chain->Scale()->set_out_pixel_format(format);
    done = true;
  }
  return done;
}

bool TMultimediaStream::needs_normalization(const IMultimediaStreamPtr& mandatory, bool ignore_raw_copy) {
  if (codec_type() != AVMEDIA_TYPE_AUDIO) return false;
  bool copies = false;
  {
    TMultimediaStreamLock guard(*this);
    copies = profile_wants_remux(Foutput_options.get());
  }
  return (ignore_raw_copy || !copies) && (!mandatory || mandatory.get() == static_cast<IMultimediaStream*>(this));
}

void TMultimediaStream::reset_audio_levels(const IMultimediaStreamPtr& mandatory) {
  if (!needs_normalization(mandatory, false)) return;
  set_internal_filtering(true);
  for (Tavstream_container* c : GetEnumerator()) {
    if (!c) continue;
    c->Faudio_level = std::numeric_limits<long double>::quiet_NaN();
    if (TGpAudioFilter* chain = c->audio_filter(); chain && chain->Volume()) {
      chain->Volume()->set_gaindB(0);
      chain->Volume()->set_get_levels(true);
    }
  }
}

}  // namespace qel
