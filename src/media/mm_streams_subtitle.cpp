// The subtitle side of a logical stream: the libass track of text and ASS
// subtitles, decoding subtitle packets into the preview record and the track,
// and the stream's text styles.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "core/utils_text.h"
#include "ffmpeg/ffmpeg_packets.h"
#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_subtitles.h"
#include "media/mm_streams.h"
#include "media/scheme_base.h"
#include "os/path_utils.h"
#include "text/Freetype_render.h"
#include "text/ass_base.h"
#include "text/subtitle_srt.h"

namespace qel {

namespace {

// Plain-text subtitles are laid out on a DVD-sized frame.
constexpr int32_t kTextPlayWidth = 720;
constexpr int32_t kTextPlayHeight = 480;
// Bitmap subtitles of Blu-ray never exceed full HD.
constexpr int32_t kPgsMaxWidth = 1920;
constexpr int32_t kPgsMaxHeight = 1080;
// The extradata of a DVD subtitle stream that holds a 256-colour palette.
constexpr int kPaletteExtradataBytes = 1036;
constexpr int kPaletteColours = 256;

enum class ESubtitleGroup { other, bitmap, text, ass };

ESubtitleGroup subtitle_group(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_DVD_SUBTITLE:
    case AV_CODEC_ID_DVB_SUBTITLE:
    case AV_CODEC_ID_HDMV_PGS_SUBTITLE:
      return ESubtitleGroup::bitmap;
    case AV_CODEC_ID_TEXT:
    case AV_CODEC_ID_MOV_TEXT:
    case AV_CODEC_ID_SRT:
    case AV_CODEC_ID_MICRODVD:
    case AV_CODEC_ID_SUBVIEWER:
    case AV_CODEC_ID_SUBRIP:
      return ESubtitleGroup::text;
    case AV_CODEC_ID_SSA:
    case AV_CODEC_ID_SAMI:
    case AV_CODEC_ID_ASS:
      return ESubtitleGroup::ass;
    default:
      return ESubtitleGroup::other;
  }
}

// The 256 little-endian colours of the extradata, each as 8 upper-case
// hexadecimal digits and ", ".
std::string palette_text(const uint8_t* extradata) {
  std::string text;
  text.reserve(kPaletteColours * 10);
  for (int i = 0; i < kPaletteColours; ++i) {
    const uint8_t* p = extradata + 4 * i;
    const uint32_t value = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    text += int_to_hex_ansi(value, 8) + ", ";
  }
  return text;
}

// A script that names no play resolution was written for the one every ASS
// renderer assumes then: 384 x 288, or the missing side from the other at
// 4:3 (1280 wide pairs with 1024 lines). The track is given it explicitly, so
// whoever reads the track's size sees what libass will draw with.
void default_play_resolution(Tass_track& track) {
  const ASS_Track* t = track.track();
  if (!t || (t->PlayResX > 0 && t->PlayResY > 0)) return;
  int32_t x = t->PlayResX, y = t->PlayResY;
  if (x <= 0 && y <= 0) {
    x = 384;
    y = 288;
  } else if (y <= 0) {
    y = x == 1280 ? 1024 : x * 3 / 4;
  } else {
    x = y == 1024 ? 1280 : y * 4 / 3;
  }
  track.SetPlayResolution(x, y, false);
}

// The ASS text of a decoded rect for the track. FFmpeg's text decoders hand
// ASS already, their markup turned into override blocks ("{\i1}"), which the
// SRT converter would drop: the blocks pass through, the text between them
// is converted.
std::string rect_text_for_track(std::string_view ass) {
  std::string out;
  size_t pos = 0;
  while (pos < ass.size()) {
    const size_t open = ass.find("{\\", pos);
    const size_t close = open == std::string_view::npos ? open : ass.find('}', open);
    if (close == std::string_view::npos) {
      out += srt_html_to_ass(ass.substr(pos));
      break;
    }
    out += srt_html_to_ass(ass.substr(pos, open - pos));
    out.append(ass.substr(open, close + 1 - open));
    pos = close + 1;
  }
  return out;
}

}  // namespace

// --- the track --------------------------------------------------------------------

void TMultimediaStream::free_subtitle_track_locked() {
  if (!Fsubtitle_track) return;
  remove_instance(typeid(Tass_track));
  Fsubtitle_track.reset();
}

void TMultimediaStream::setup_subtitle_track(AVStream* stream) {
  TMultimediaStreamLock guard(*this);
  Tavstream_container* c = stream ? container_of_locked(stream) : first_locked();
  if (!c) return;
  AVStream* st = c->current_stream;
  const AVCodecParameters* par = st ? st->codecpar : nullptr;
  const AVCodecID codec_id = par ? par->codec_id : static_cast<AVCodecID>(c->off_rec.codec_id);
  const bool have_extradata = par && par->extradata && par->extradata_size > 0;
  TTypeSettingList* styles = FTypeSettings.get();

  auto make_track = [&] {
    Fsubtitle_track = std::make_unique<Tass_track>();
    store_instance(typeid(Tass_track), Fsubtitle_track.get());
  };

  switch (subtitle_group(codec_id)) {
    case ESubtitleGroup::bitmap:
      styles->set_list_type(TYPESETTINGS_GRAPHIC);
      if (par && par->extradata && par->extradata_size == kPaletteExtradataBytes)
        Finput_options->SetValue("palette", palette_text(par->extradata));
      break;
    case ESubtitleGroup::text: {
      if (!Fsubtitle_track) {
        make_track();
        if (have_extradata) {
          Fsubtitle_track->process_extradata(reinterpret_cast<const char*>(par->extradata), par->extradata_size);
        } else {
          // An empty style list stays empty: the header then carries a
          // default style of its own.
          const std::string header = build_ass_script_header(
              styles->Count() > 0 ? styles : nullptr, {{"PlayResX", std::to_string(kTextPlayWidth)},
                                                        {"PlayResY", std::to_string(kTextPlayHeight)}});
          Fsubtitle_track->process_extradata(header.data(), static_cast<int>(header.size()));
        }
      }
      if (styles->Count() > 0 && styles->list_type() == TYPESETTINGS_SUBTITLE_TRACK) {
        Fsubtitle_track->get_from_typesettings(styles);
      } else if (styles->Count() > 0 && styles->list_type() == TYPESETTINGS_UNDEFINED) {
        std::string code_page = Finput_options->Values("encoding");
        if (code_page.empty() && st && st->metadata && dict_get(st->metadata, "encoding", code_page, 0) &&
            !code_page.empty())
          Finput_options->SetValue("encoding", code_page);
        // The styles carry their code page before the track takes them, so
        // the track converts the events with it from the first one on.
        if (!code_page.empty())
          for (TTypeSettingEntry* entry : styles->ToArray())
            if (entry->CharsetName().empty()) entry->SetCharsetName(code_page);
        Fsubtitle_track->get_from_typesettings(styles);
        styles->set_list_type(TYPESETTINGS_SUBTITLE_TRACK);
      }
      Fsubtitle_track->SetPlayResolution(kTextPlayWidth, kTextPlayHeight, false);
      break;
    }
    case ESubtitleGroup::ass:
      if (Fsubtitle_track) break;
      make_track();
      if (have_extradata)
        Fsubtitle_track->process_extradata(reinterpret_cast<const char*>(par->extradata), par->extradata_size);
      if (styles->Count() > 0) {
        Fsubtitle_track->get_from_typesettings(styles);
      } else {
        Fsubtitle_track->put_to_typesettings(styles);
        styles->set_list_type(TYPESETTINGS_SSA_TRACK);
      }
      default_play_resolution(*Fsubtitle_track);
      // Fonts that come with a script usually lie beside the source.
      if (c->owner()) {
        const std::string path = SchemeGetFilePath(c->owner()->control());
        if (!path.empty()) font_cache().parse_folder(path_extract_dir(path, true));
      }
      break;
    case ESubtitleGroup::other:
      break;
  }
  if (Fsubtitle_track && Foutput_options->Values("codec") == codec_id_name(AV_CODEC_ID_DVD_SUBTITLE))
    apply_dvd_colours_locked();
}

void TMultimediaStream::apply_dvd_colours_locked() {
  // DVD subpictures hold four colours: every style is drawn in those of the
  // default style, and override tags may not bring others in.
  Tass_track& track = *Fsubtitle_track;
  track.SetIgnoreColorsOverrides(true);
  ASS_Track* t = track.track();
  if (!t || t->n_styles <= 1) return;
  std::lock_guard lock(track.protect());
  const int def = std::clamp(t->default_style, 0, t->n_styles - 1);
  const ASS_Style& source = t->styles[def];
  for (int i = 0; i < t->n_styles; ++i) {
    if (i == def) continue;
    ASS_Style& style = t->styles[i];
    style.PrimaryColour = source.PrimaryColour;
    style.SecondaryColour = source.SecondaryColour;
    style.OutlineColour = source.OutlineColour;
    style.BackColour = source.BackColour;
  }
}

// --- decoding ---------------------------------------------------------------------

EDecoderStatus TMultimediaStream::decode_subtitle(AVPacket* packet, Tavstream_container* container) {
  AVCodecContext* context = container->current_context;
  AVStream* stream = container->current_stream;
  AVCodecParameters* par = stream->codecpar;
  const AVRational tb = stream->time_base;
  const AVCodecID codec_id = par->codec_id;
  const ESubtitleGroup group = subtitle_group(codec_id);
  EDecoderStatus status = EDecoderStatus::DECSTAT_READY;
  Flast_error.store(AVERROR_INVALIDDATA);

  AVSubtitle subtitle{};
  int produced = 0;
  struct TSubtitleRelease {
    AVSubtitle* s;
    ~TSubtitleRelease() { avsubtitle_free(s); }
  } release{&subtitle};

  Fdecoder_time.start();
  const int answer = avcodec_decode_subtitle2(context, &subtitle, &produced, packet);
  Fdecoder_time.stop();
  Flast_error.store(answer);

  Ffilter_time.start();
  struct TStopwatchStop {
    THRChrono& chrono;
    ~TStopwatchStop() { chrono.stop(); }
  } stop_filter{Ffilter_time};

  if (answer < 0) {
    status = EDecoderStatus::DECSTAT_ERROR;
  } else if (produced) {
    if (subtitle.pts == AV_NOPTS_VALUE && packet && timestamp_known(packet->pts))
      subtitle.pts = av_rescale_q(packet->pts, tb, AVRational{1, 1000000});
    if (subtitle.num_rects == 0) {
      subtitle.end_display_time = subtitle.start_display_time;
      if (packet) packet->duration = 0;
    } else if (subtitle.end_display_time == subtitle.start_display_time) {
      if (packet && packet->duration > 0)
        subtitle_set_duration_seconds(&subtitle, static_cast<double>(packet->duration) * av_q2d(tb));
      else
        subtitle_set_duration_seconds(&subtitle, std::numeric_limits<double>::infinity());
    }
    if (group == ESubtitleGroup::bitmap && Fonly_forced_sub.load() && !subtitle_has_forced_rect(&subtitle)) {
      subtitle_clear(&subtitle);
      return EDecoderStatus::DECSTAT_READY;
    }
    int32_t width = 0, height = 0;
    switch (codec_id) {
      case AV_CODEC_ID_DVB_SUBTITLE:
        // Shown until the next one replaces it.
        if (subtitle.num_rects > 0 && !subtitle_has_no_end(&subtitle)) subtitle.end_display_time = kSubtitleNoEnd;
        break;
      case AV_CODEC_ID_HDMV_PGS_SUBTITLE:
        if ((par->width == 0 || par->height == 0) && list_video_resolution(width, height)) {
          par->width = std::min(width, kPgsMaxWidth);
          par->height = std::min(height, kPgsMaxHeight);
        }
        break;
      default:
        break;
    }
    if (group == ESubtitleGroup::text || group == ESubtitleGroup::ass) {
      for (unsigned i = 0; i < subtitle.num_rects; ++i) {
        const AVSubtitleRect* rect = subtitle.rects[i];
        if (!rect) continue;
        if (rect->type == SUBTITLE_TEXT && rect->text && Fsubtitle_track) {
          const double start_ms = (subtitle.pts == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(subtitle.pts) / 1000.0) +
                                  subtitle.start_display_time;
          Fsubtitle_track->process_text(rect->text, static_cast<int64_t>(std::nearbyint(start_ms)),
                                        static_cast<int64_t>(subtitle.end_display_time), -1);
        } else if (rect->type == SUBTITLE_ASS) {
          if (codec_id == AV_CODEC_ID_TEXT || codec_id == AV_CODEC_ID_SRT || codec_id == AV_CODEC_ID_SUBRIP) {
            par->width = FPreviewParam.stt_render_width = kTextPlayWidth;
            par->height = FPreviewParam.stt_render_height = kTextPlayHeight;
          } else if (list_video_resolution(width, height)) {
            par->width = FPreviewParam.stt_render_width = width;
            par->height = FPreviewParam.stt_render_height = height;
          }
          if (Fsubtitle_track && rect->ass) {
            const AVRational ms{1, 1000};
            int64_t start = 0;
            if (packet && timestamp_known(packet->pts))
              start = av_rescale_q(packet->pts, tb, ms);
            else if (subtitle.pts != AV_NOPTS_VALUE)
              start = subtitle.pts / 1000;
            const int64_t duration = packet && packet->duration > 0 ? av_rescale_q(packet->duration, tb, ms) : 0;
            // A chunk the track refuses is dropped.
            Fsubtitle_track->process_chunk(rect_text_for_track(rect->ass).c_str(), start, duration);
          }
        }
      }
    }
    status = EDecoderStatus::DECSTAT_DATA;
    Fnb_processed.fetch_add(1);
  }

  int64_t packet_time = AV_NOPTS_VALUE;
  if (packet) packet_time = timestamp_known(packet->pts) ? packet->pts : packet->dts;
  FPreviewParam.update_subtitle(container, produced ? &subtitle : nullptr, packet_time, produced != 0);
  Fzerobased_ts.store(FPreviewParam.GetTimestamp());
  return status;
}

// --- text styles ------------------------------------------------------------------

bool TMultimediaStream::have_typesettings() {
  TMultimediaStreamLock guard(*this);
  return FTypeSettings->Count() > 0;
}

bool TMultimediaStream::have_typesettings(TTypeSettingList*& list) {
  TMultimediaStreamLock guard(*this);
  list = FTypeSettings.get();
  return FTypeSettings->Count() > 0;
}

bool TMultimediaStream::apply_typesetting(const TTypeSettingEntry* entry) {
  TMultimediaStreamLock guard(*this);
  if (entry) {
    TTypeSettingEntry* own = nullptr;
    FTypeSettings->FindOrAddByAss(entry->AssStyleName(), own);
    entry->AssignTo(*own);
  }
  if (FTypeSettings->Count() > 0 && Fsubtitle_track) Fsubtitle_track->get_from_typesettings(FTypeSettings.get());
  return true;
}

int32_t TMultimediaStream::apply_typesettings(const TTypeSettingList& list) {
  if (list.list_type() == TYPESETTINGS_GRAPHIC) {
    TMultimediaStreamLock guard(*this);
    FTypeSettings->Assign(list);
    return 0;
  }
  for (int i = 0; i < list.Count(); ++i) apply_typesetting(list.GetSettings(i));
  return list.Count();
}

}  // namespace qel
