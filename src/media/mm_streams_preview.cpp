// The preview record of a logical stream: filled from FFmpeg frames, packets
// and subtitles, read by previews, the encoder and thumbnails.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "ffmpeg/ffmpeg_compat.h"
#include "ffmpeg/ffmpeg_packets.h"
#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_stream_io.h"
#include "ffmpeg/ffmpeg_subtitles.h"
#include "media/mm_streams.h"

namespace qel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kPcmBlock = 16;  // PCM 16-bit frames are kept at multiples of this


double ticks_to_seconds(int64_t ticks, AVRational tb) {
  return static_cast<double>(ticks) * tb.num / tb.den;
}

std::string printf_text(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

double one_frame(AVRational rate) { return rational_is_valid(rate) ? double(rate.den) / rate.num : 0; }

bool subtitle_end_undefined(const AVSubtitle& s) { return s.end_display_time == UINT32_MAX; }

double subtitle_display_seconds(const AVSubtitle& s) {
  if (subtitle_end_undefined(s)) return std::numeric_limits<double>::infinity();
  return (static_cast<double>(s.end_display_time) - s.start_display_time) / 1000.0;
}

// The first known of the frame's own time, best effort, packet dts and the
// packet time, in ticks; AV_NOPTS_VALUE when none is.
int64_t audio_frame_ticks(const AVFrame* frame, int64_t packet_time) {
  for (int64_t t : {frame->pts, frame->best_effort_timestamp, frame->pkt_dts, packet_time})
    if (timestamp_known(t)) return t;
  return AV_NOPTS_VALUE;
}

}  // namespace

TPreviewParam::TPreviewParam() { Init(AVMEDIA_TYPE_VIDEO); }

TPreviewParam::~TPreviewParam() {
  frame_free();
  subtitle_clear(&stt);
  Fpcm_carry.free(true);
}

void TPreviewParam::Init(AVMediaType kind) {
  frame_free();
  subtitle_clear(&stt);
  container = nullptr;
  codec_type = kind;
  index = id = play_pos = time_section = 0;
  tag = 0;
  codec_id = AV_CODEC_ID_NONE;
  chapter_id = 0;
  discontinuous = changed = false;
  Discard = AVDISCARD_DEFAULT;
  duration_sec = 0;
  lang_rec.reset();
  codec_name = nullptr;
  title.clear();
  bitrate = profile = 0;
  disposition = 0;
  extradata = nullptr;
  extradata_size = 0;
  s_pkt.reset();
  pkt_decoded = false;
  buf_alloc = 0;
  pict = TQelPictureBase{};
  aud.free(true);
  stt = AVSubtitle{};
  stt_render_width = stt_render_height = 0;
  dat_timestamp = 0;
  dat_buffer = nullptr;
  dat_buffer_size = 0;
  Fpcm_carry.free(true);
}

void TPreviewParam::set_stream_fields(const AVStream* stream) {
  index = stream->index;
  id = stream->id;
  codec_id = stream->codecpar->codec_id;
  codec_type = stream->codecpar->codec_type;
  profile = stream->codecpar->profile;
  bitrate = static_cast<int32_t>(stream->codecpar->bit_rate);
  pkt_decoded = true;
}

void TPreviewParam::Init(AVStream* stream) {
  Init(stream && stream->codecpar ? stream->codecpar->codec_type : AVMEDIA_TYPE_UNKNOWN);
  if (!stream || !stream->codecpar) return;
  const AVCodecParameters* par = stream->codecpar;
  index = stream->index;
  id = stream->id;
  codec_id = par->codec_id;
  codec_type = par->codec_type;
  std::string language;
  if (stream->metadata) dict_get(stream->metadata, "language", language, 0);
  auto intl = get_international();
  lang_rec = intl->get_locale(language,
                              {EIntlSearchCriteria::sc_iso639_1, EIntlSearchCriteria::sc_iso639_2,
                               EIntlSearchCriteria::sc_lang_eng, EIntlSearchCriteria::sc_lang_usr,
                               EIntlSearchCriteria::sc_lang_loc},
                              nullptr);
  extradata = par->extradata;
  extradata_size = par->extradata_size;
  profile = par->profile;
  bitrate = static_cast<int32_t>(par->bit_rate);
  disposition = static_cast<uint32_t>(stream->disposition);
  if (stream->metadata) dict_get(stream->metadata, "title", title, 0);
  if (const int64_t flags = title_to_disposition(title)) {
    disposition |= static_cast<uint64_t>(flags);
    stream->disposition |= static_cast<int>(flags);
  }
  switch (codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      pict.init();
      pict.width = par->width;
      pict.height = par->height;
      pict.pixel_aspect_ratio = av_q2d(par->sample_aspect_ratio);
      pict.pixel_format = static_cast<AVPixelFormat>(par->format);
      pict.color_range = par->color_range;
      pict.color_primaries = par->color_primaries;
      pict.color_trc = par->color_trc;
      pict.colorspace = par->color_space;
      pict.chroma_location = par->chroma_location;
      // 5.1's codec parameters carry no frame rate: the compat header answers
      // with the stream's average rate there.
      for (AVRational rate : {stream->avg_frame_rate, ffcompat::codecpar_framerate(par, stream), stream->r_frame_rate})
        if (rational_is_valid(rate)) {
          duration_sec = one_frame(rate);
          break;
        }
      break;
    case AVMEDIA_TYPE_AUDIO:
      aud.sample_format = static_cast<AVSampleFormat>(par->format);
      aud.sample_rate = par->sample_rate;
      aud.set_layout(par->ch_layout);
      aud.frame_size = par->frame_size;
      aud.service = AV_AUDIO_SERVICE_TYPE_MAIN;
      if (par->frame_size > 0 && par->sample_rate > 0 && par->codec_id != AV_CODEC_ID_VORBIS)
        duration_sec = double(par->frame_size) / par->sample_rate;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      stt_render_width = par->width;
      stt_render_height = par->height;
      break;
    default:
      break;
  }
  SetTimestamp(kNaN);
}

void TPreviewParam::assign(const TPreviewParam& source) {
  if (&source == this) return;
  frame_free();
  subtitle_clear(&stt);
  container = source.container;
  codec_type = source.codec_type;
  index = source.index;
  id = source.id;
  play_pos = source.play_pos;
  time_section = source.time_section;
  tag = source.tag;
  codec_id = source.codec_id;
  chapter_id = source.chapter_id;
  discontinuous = source.discontinuous;
  changed = source.changed;
  Discard = source.Discard;
  duration_sec = source.duration_sec;
  lang_rec = source.lang_rec;
  codec_name = source.codec_name;
  title = source.title;
  bitrate = source.bitrate;
  profile = source.profile;
  disposition = source.disposition;
  extradata = source.extradata;
  extradata_size = source.extradata_size;
  s_pkt = source.s_pkt;
  pkt_decoded = source.pkt_decoded;
  buf_alloc = source.buf_alloc;
  // The copy shows the source's picture and samples but never frees them.
  pict = source.pict;
  pict.own_buffer = false;
  pict.extra_alpha = nullptr;
  aud.free(true);
  if (source.aud.buffers()) {
    aud.map(source.aud, false);
  } else {
    aud.map(source.aud, true);
    aud.timestamp = source.aud.timestamp;
  }
  // A subtitle's rectangles belong to one record: the copy gets its own.
  stt = AVSubtitle{};
  if (subtitle_copy(&source.stt, &stt) < 0) subtitle_clear(&stt);
  stt_render_width = source.stt_render_width;
  stt_render_height = source.stt_render_height;
  dat_timestamp = source.dat_timestamp;
  dat_buffer = source.dat_buffer;
  dat_buffer_size = source.dat_buffer_size;
}

void TPreviewParam::frame_free() {
  switch (codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      pict.free_data(true);
      break;
    case AVMEDIA_TYPE_AUDIO:
      aud.free(true);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      subtitle_clear(&stt);
      break;
    default:
      break;
  }
}

bool TPreviewParam::is_changed(const TPreviewParam& source) {
  switch (codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      changed = pict.width != source.pict.width || pict.height != source.pict.height ||
                pict.pixel_format != source.pict.pixel_format ||
                pict.pixel_aspect_ratio != source.pict.pixel_aspect_ratio;
      break;
    case AVMEDIA_TYPE_AUDIO:
      changed = aud.sample_format != source.aud.sample_format || aud.sample_rate != source.aud.sample_rate ||
                aud.channels() != source.aud.channels() ||
                channel_layout_mask(aud.ch_layout) != channel_layout_mask(source.aud.ch_layout);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      changed = stt_render_width != source.stt_render_width || stt_render_height != source.stt_render_height;
      break;
    default:
      changed = false;
      break;
  }
  return changed;
}

double TPreviewParam::GetTimestamp() const {
  switch (codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      return pict.timestamp;
    case AVMEDIA_TYPE_SUBTITLE:
      return stt.pts == AV_NOPTS_VALUE ? kNaN : static_cast<double>(stt.pts) / 1000000.0;
    case AVMEDIA_TYPE_AUDIO:
      return aud.timestamp;
    default:
      return dat_timestamp;
  }
}

void TPreviewParam::SetTimestamp(double seconds) {
  switch (codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      pict.timestamp = seconds;
      break;
    case AVMEDIA_TYPE_SUBTITLE: {
      const double us = std::trunc(seconds * 1000000.0);
      stt.pts = std::isfinite(us) && std::fabs(us) < 9.2e18 ? static_cast<int64_t>(us) : AV_NOPTS_VALUE;
      break;
    }
    case AVMEDIA_TYPE_AUDIO:
      aud.timestamp = seconds;
      break;
    default:
      dat_timestamp = seconds;
      break;
  }
}

// --- audio samples of a frame ------------------------------------------------------

bool TPreviewParam::frame_samples(const AVFrame* frame, TAudioSampleBase& samples) {
  samples.free(true);
  samples.sample_format = static_cast<AVSampleFormat>(frame->format);
  samples.sample_rate = frame->sample_rate;
  samples.set_layout(frame->ch_layout);
  samples.frame_size = frame->nb_samples;
  samples.service = static_cast<AVAudioServiceType>(frame_audio_service_type(frame));
  if (codec_id != AV_CODEC_ID_PCM_S16LE) return samples.add_samples(frame->extended_data, frame->nb_samples);
  // PCM 16-bit: whole blocks of 16 samples go on; the rest waits in front of
  // the next frame instead of being dropped.
  const bool carry_fits = Fpcm_carry.sample_count > 0 && Fpcm_carry.sample_format == samples.sample_format &&
                          Fpcm_carry.sample_rate == samples.sample_rate &&
                          Fpcm_carry.channels() == samples.channels();
  if (carry_fits && !samples.add(Fpcm_carry)) return false;
  if (!samples.add_samples(frame->extended_data, frame->nb_samples)) return false;
  const int32_t total = samples.sample_count;
  const int32_t keep = total - total % kPcmBlock;
  Fpcm_carry.free(true);
  if (total > keep) {
    Fpcm_carry.sample_format = samples.sample_format;
    Fpcm_carry.sample_rate = samples.sample_rate;
    Fpcm_carry.set_layout(samples.ch_layout);
    Fpcm_carry.frame_size = samples.frame_size;
    uint8_t* tail[AV_NUM_DATA_POINTERS * 8] = {};
    if (samples.plane_count() > static_cast<int32_t>(std::size(tail))) return false;
    samples.get_samples_buffer_table(tail, keep);
    if (!Fpcm_carry.add_samples(tail, total - keep)) return false;
    samples.sample_count = keep;
  }
  samples.frame_size = keep;
  return true;
}

void TPreviewParam::update_audio(Tavstream_container* source, AVStream* stream, AVFrame* frame, int64_t packet_time,
                                 bool have_data, bool apply_filter) {
  AVCodecParameters* par = stream->codecpar;
  AVRational tb = stream->time_base;
  const bool frame_data = frame && have_data && frame->nb_samples > 0;
  TAudioSampleBase samples;
  const int32_t carried_before = Fpcm_carry.sample_count;
  if (frame_data) {
    if (!frame_samples(frame, samples)) samples.free(true);
    if (par->frame_size == 0) par->frame_size = samples.sample_count;
  }
  auto set_frame_time = [&](const TAudioSampleBase& held) {
    const int64_t t = audio_frame_ticks(frame, packet_time);
    if (t == AV_NOPTS_VALUE || rational_is_null(tb)) return;
    double seconds = ticks_to_seconds(t, tb);
    // Samples carried from the previous frame start before this one.
    if (codec_id == AV_CODEC_ID_PCM_S16LE && held.sample_rate > 0) seconds -= double(carried_before) / held.sample_rate;
    aud.timestamp = seconds;
  };
  if (apply_filter) {
    if (frame_data) {
      if (rational_is_valid(frame->time_base))
        tb = frame->time_base;
      else
        frame->time_base = tb;
      TGpAudioFilter* chain = source->audio_filter();
      if (chain && samples.sample_count > 0) {
        try {
          samples.frame_size = par->frame_size > 0 ? par->frame_size : samples.sample_count;
          TAudioSampleBase* out = chain->process(&samples, nullptr);
          if (out) {
            changed = !out->compare(aud);
            if (changed) {
              aud.free(false);
              aud.sample_rate = out->sample_rate;
              aud.set_layout(out->ch_layout);
              aud.service = out->service;
              aud.sample_format = out->sample_format;
            }
            aud.frame_size = out->frame_size;
            aud.add(*out);
            out->delete_samples(-1, false);
          }
          set_frame_time(aud);
          duration_sec = aud.sample_rate > 0 ? double(aud.sample_count) / aud.sample_rate : 0;
        } catch (...) {
          // A failing chain leaves time stamp and duration as they were.
        }
      }
    } else if (timestamp_known(packet_time) && !rational_is_null(tb)) {
      aud.timestamp = ticks_to_seconds(packet_time, tb);
      duration_sec = 0;
    }
    return;
  }
  const int32_t rate = frame ? frame->sample_rate : par->sample_rate;
  const AVSampleFormat format = frame ? static_cast<AVSampleFormat>(frame->format) : static_cast<AVSampleFormat>(par->format);
  const AVChannelLayout& layout = frame ? frame->ch_layout : par->ch_layout;
  changed = aud.sample_format != format || aud.sample_rate != rate || aud.frame_size != par->frame_size ||
            aud.channels() != layout.nb_channels || channel_layout_mask(aud.ch_layout) != channel_layout_mask(layout);
  // Samples of another format cannot stay in front of the new ones.
  if (changed) aud.free(false);
  aud.sample_rate = rate;
  aud.sample_format = format;
  aud.frame_size = par->frame_size;
  aud.set_layout(par->ch_layout);
  aud.service = static_cast<AVAudioServiceType>(frame ? frame_audio_service_type(frame) : 0);
  if (frame_data) {
    if (samples.sample_count > 0 && !aud.add(samples)) changed = true;
    set_frame_time(aud);
    duration_sec = aud.sample_rate > 0 ? double(aud.sample_count) / aud.sample_rate : 0;
  } else if (timestamp_known(packet_time) && !rational_is_null(tb)) {
    aud.timestamp = ticks_to_seconds(packet_time, tb);
    duration_sec = 0;
  }
}

// --- updates -----------------------------------------------------------------------

void TPreviewParam::Update(Tavstream_container* source, AVFrame* frame, int64_t packet_time, bool have_data,
                           bool apply_filter) {
  if (!source || !source->current_stream) return;
  AVStream* stream = source->current_stream;
  container = source;
  set_stream_fields(stream);
  const AVCodecParameters* par = stream->codecpar;
  AVRational tb = stream->time_base;
  switch (codec_type) {
    case AVMEDIA_TYPE_VIDEO: {
      if (!frame) break;
      if (rational_is_valid(frame->time_base))
        tb = frame->time_base;
      else
        frame->time_base = tb;
      if (!have_data) break;
      source->off_rec.interlaced = (ffcompat::frame_flags(frame) & ffcompat::kFrameFlagInterlaced) != 0;
      const double frame_par = av_q2d(frame->sample_aspect_ratio);
      changed = !apply_filter &&
                !(pict.width == frame->width && pict.height == frame->height && pict.pixel_format == frame->format &&
                  std::fabs(pict.pixel_aspect_ratio - frame_par) <= 1.0 / 256 &&
                  pict.color_range == frame->color_range && pict.color_primaries == frame->color_primaries &&
                  pict.color_trc == frame->color_trc && pict.colorspace == frame->colorspace &&
                  pict.chroma_location == frame->chroma_location);
      double seconds = kNaN;
      if (rational_is_valid(tb)) {
        if (!timestamp_known(frame->pts)) {
          for (int64_t t : {frame->best_effort_timestamp, frame->pkt_dts, packet_time})
            if (timestamp_known(t)) {
              frame->pts = t;
              break;
            }
        } else if (timestamp_known(frame->best_effort_timestamp) && frame->best_effort_timestamp > frame->pts) {
          frame->pts = frame->best_effort_timestamp;
        }
        if (timestamp_known(frame->pts)) seconds = ticks_to_seconds(frame->pts, tb);
      }
      pict.free_data(true);
      TQelPictureBase view;
      view.init();
      view.MapFromAVFrame(frame);
      Trotate_filter* rotate = source->rotate_filter();
      if (rotate->rotation() != ROTATE_NONE && rotate->process(view, pict, frame) == prOk) {
        // pict is now a view of the rotation filter's output
      } else {
        pict = view;
      }
      pict.timestamp = seconds;
      if (apply_filter) {
        TGpImageFilter* chain = source->video_filter();
        chain->update_mastering_display(frame);
        chain->set_allow_multithread(true);
        pict = chain->process(pict, frame);
        pict.timestamp = seconds;
      }
      break;
    }
    case AVMEDIA_TYPE_AUDIO:
      update_audio(source, stream, frame, packet_time, have_data, apply_filter);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      changed = stt_render_width != par->width || stt_render_height != par->height;
      stt_render_width = par->width;
      stt_render_height = par->height;
      duration_sec = subtitle_display_seconds(stt);
      if (timestamp_known(packet_time) && (subtitle_end_undefined(stt) || codec_id != AV_CODEC_ID_HDMV_PGS_SUBTITLE) &&
          !rational_is_null(tb))
        SetTimestamp(ticks_to_seconds(packet_time, tb));
      break;
    default:
      break;
  }
  extradata = par->extradata;
  extradata_size = par->extradata_size;
}

void TPreviewParam::Update_from_avstream(AVStream* stream, AVFrame* frame, int64_t packet_time, bool have_data) {
  if (!stream || !stream->codecpar) return;
  set_stream_fields(stream);
  const AVCodecParameters* par = stream->codecpar;
  const double f = av_q2d(stream->time_base);
  switch (codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
      const AVChannelLayout& layout = frame ? frame->ch_layout : par->ch_layout;
      changed = aud.sample_format != par->format || aud.sample_rate != par->sample_rate ||
                aud.frame_size != par->frame_size || aud.channels() != layout.nb_channels ||
                channel_layout_mask(aud.ch_layout) != channel_layout_mask(layout);
      if (changed) aud.free(false);
      aud.sample_rate = par->sample_rate;
      aud.set_layout(par->ch_layout);
      aud.frame_size = par->frame_size;
      aud.service = static_cast<AVAudioServiceType>(frame ? frame_audio_service_type(frame) : 0);
      aud.sample_format = static_cast<AVSampleFormat>(par->format);
      if (frame && have_data && frame->nb_samples > 0) {
        TAudioSampleBase samples;
        const int32_t carried_before = Fpcm_carry.sample_count;
        if (frame_samples(frame, samples) && samples.sample_count > 0) aud.add(samples);
        if (timestamp_known(frame->pts))
          aud.timestamp = f * static_cast<double>(frame->pts) -
                          (codec_id == AV_CODEC_ID_PCM_S16LE && aud.sample_rate > 0
                               ? double(carried_before) / aud.sample_rate
                               : 0.0);
        else if (std::isnan(aud.timestamp))
          aud.timestamp = 0;
        duration_sec = aud.sample_rate > 0 ? double(aud.sample_count) / aud.sample_rate : 0;
      } else {
        aud.free(false);
        if (timestamp_known(packet_time)) {
          aud.timestamp = f * static_cast<double>(packet_time);
          duration_sec = 0;
        }
      }
      break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
      changed = stt_render_width != par->width || stt_render_height != par->height;
      stt_render_width = par->width;
      stt_render_height = par->height;
      duration_sec = static_cast<double>(stt.end_display_time) / 1000.0;
      if (stt.pts == AV_NOPTS_VALUE && timestamp_known(packet_time)) {
        const double us = std::trunc(f * static_cast<double>(packet_time) * 1000000.0);
        if (std::isfinite(us) && std::fabs(us) < 9.2e18) stt.pts = static_cast<int64_t>(us);
      }
      break;
    case AVMEDIA_TYPE_VIDEO:
      if (!frame) {
        changed = pict.width != par->width || pict.height != par->height || pict.pixel_format != par->format ||
                  pict.pixel_aspect_ratio != av_q2d(par->sample_aspect_ratio);
        pict.pixel_format = static_cast<AVPixelFormat>(par->format);
        pict.width = par->width;
        pict.height = par->height;
        pict.pixel_aspect_ratio = av_q2d(par->sample_aspect_ratio);
      } else if (have_data) {
        const AVRational frame_dar = frame_display_aspect(frame);
        const AVRational pict_dar = picture_display_aspect(pict.width, pict.height,
                                                           av_d2q(pict.pixel_aspect_ratio, 1048576));
        changed = pict.width != frame->width || pict.height != frame->height || pict.pixel_format != frame->format ||
                  !rational_equal(frame_dar, pict_dar);
        const AVRational ftb = rational_is_valid(frame->time_base) ? frame->time_base : stream->time_base;
        duration_sec = rational_is_valid(frame->time_base)
                           ? ticks_to_seconds(ffcompat::frame_duration(frame), frame->time_base)
                           : 0;
        if (duration_sec < 0.008) duration_sec = f;
        if (duration_sec < 0.008) duration_sec = one_frame(stream->r_frame_rate);
        double seconds = kNaN;
        for (int64_t t : {frame->pts, frame->pkt_dts, packet_time, frame->best_effort_timestamp})
          if (timestamp_known(t) && rational_is_valid(ftb)) {
            seconds = ticks_to_seconds(t, ftb);
            break;
          }
        pict.free_data(true);
        pict.init();
        pict.MapFromAVFrame(frame);
        pict.timestamp = seconds;
      }
      break;
    default:
      break;
  }
  extradata = par->extradata;
  extradata_size = par->extradata_size;
}

void TPreviewParam::update_subtitle(Tavstream_container* source, const AVSubtitle* subtitle, int64_t packet_time,
                                    bool have_data) {
  if (!source || !source->current_stream) return;
  AVStream* stream = source->current_stream;
  container = source;
  set_stream_fields(stream);
  const AVCodecParameters* par = stream->codecpar;
  const AVRational tb = stream->time_base;
  changed = stt_render_width != par->width || stt_render_height != par->height;
  if (changed) {
    stt_render_width = par->width;
    stt_render_height = par->height;
  }
  // A subtitle without end lasts until the next subtitle packet of the stream.
  if (timestamp_known(packet_time) && subtitle_end_undefined(stt) && !rational_is_null(tb)) {
    subtitle_set_end_seconds(&stt, ticks_to_seconds(packet_time, tb));
    duration_sec = subtitle_display_seconds(stt);
  }
  if (subtitle && have_data && subtitle->num_rects > 0) {
    subtitle_clear(&stt);
    stt = AVSubtitle{};
    if (subtitle_copy(subtitle, &stt) < 0) subtitle_clear(&stt);
    duration_sec = subtitle_display_seconds(stt);
  }
  if (timestamp_known(packet_time) && stt.pts == AV_NOPTS_VALUE)
    stt.pts = av_rescale_q(packet_time, tb, AVRational{1, 1000000});
  extradata = par->extradata;
  extradata_size = par->extradata_size;
}

std::string TPreviewParam::GetDescription() const {
  const std::string codec = codec_name ? std::string(codec_name) : codec_id_name(codec_id);
  const int n = index + 1;
  std::string text;
  switch (codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      if (container && container->current_stream) {
        const AVRational ftb = container->off_rec.frame_time_base;
        text = printf_text("#%d - %s video, %dx%d, %.2fFps, %s", n, codec.c_str(), pict.width, pict.height,
                           rational_is_null(ftb) ? 0.0 : 1.0 / av_q2d(ftb), pix_fmt_name(pict.pixel_format).c_str());
        const double dar = pict.display_aspect_ratio();
        if (dar != 0) text += printf_text(", [DAR] %.2f", dar);
        if (pict.pixel_aspect_ratio != 0) text += printf_text(", [PAR] %.2f", pict.pixel_aspect_ratio);
      }
      break;
    case AVMEDIA_TYPE_AUDIO: {
      static constexpr const char* kServices[] = {"main",       "effects",   "visually impaired",
                                                   "hearing impaired", "dialogue", "commentary",
                                                   "emergency",  "voice over", "karaoke"};
      std::string codec_text = codec;
      if (aud.service >= 0 && aud.service <= 8) codec_text += std::string(" ") + kServices[aud.service];
      const std::string channels = printf_text("%d Ch.", aud.channels());
      text = printf_text("#%d - %s audio, %d kHz, %s", n, codec_text.c_str(), aud.sample_rate / 1000,
                         channels.c_str());
      if (bitrate > 0) text = printf_text("%s, %d kbps", text.c_str(), bitrate / 1000);
      break;
    }
    case AVMEDIA_TYPE_DATA:
      text = printf_text("#%d - %s data", n, codec.c_str());
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      text = printf_text("#%d - %s subtitle", n, codec.c_str());
      if (stt_render_width != 0 && stt_render_height != 0)
        text += printf_text(", %dx%d", stt_render_width, stt_render_height);
      break;
    case AVMEDIA_TYPE_ATTACHMENT:
      text = printf_text("#%d - %s attachment, %d bytes", n, codec.c_str(), extradata_size);
      break;
    default:
      break;
  }
  return text + " [" + (lang_rec ? lang_rec->lang_loc() : std::string("Undefined")) + "]";
}

}  // namespace qel
