// The stream container: binding to a live stream, writing into one, its text
// and its filters.
#include "media/mm_streams.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/utils_text.h"
#include "ffmpeg/ffmpeg_compat.h"
#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_stream_io.h"
#include "os/path_utils.h"

namespace qel {

namespace {

constexpr std::string_view kAudioBitrateSteps =
    "1@32000,1@40000,1@48000,1@56000,1@64000,1@80000,1@96000,1@112000,1@128000,1@160000,2@64000,2@80000,"
    "2@96000,2@112000,2@128000,2@160000,2@192000,2@224000,2@256000,2@320000,6@384000,6@448000,6@512000,"
    "6@576000,6@640000,6@768000,6@1509000,6@1536000,8@512000,8@576000,8@640000,8@1509000,8@1536000";

std::string printf_text(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string meta(const AVDictionary* dict, std::string_view key) {
  std::string value;
  if (!dict || !dict_get(dict, key, value, 0)) return {};
  return value;
}

EIntlSearchCriterias language_criteria() {
  return {EIntlSearchCriteria::sc_iso639_1, EIntlSearchCriteria::sc_iso639_2, EIntlSearchCriteria::sc_lang_eng,
          EIntlSearchCriteria::sc_lang_usr, EIntlSearchCriteria::sc_lang_loc};
}

bool defined(const ILocaleRef& locale) { return locale && locale->is_defined(); }

// The picture's turn from the stream's "rotate" tag, else the file's, else
// the stream's display matrix.
EImageRotation stream_rotation(const AVStream* stream, const AVFormatContext* file) {
  std::string text = meta(stream->metadata, "rotate");
  if (text.empty() && file) text = meta(file->metadata, "rotate");
  if (text.empty()) {
    const int turn = ffcompat::stream_display_rotation(stream);
    if (turn >= 0) text = std::to_string(turn);
  }
  if (text == "90") return ROTATE_RIGHT;
  if (text == "180") return ROTATE_HALF;
  if (text == "270") return ROTATE_LEFT;
  return ROTATE_NONE;
}

std::string audio_codec_text(AVCodecID id, int32_t profile, const std::string& codec) {
  switch (id) {
    case AV_CODEC_ID_DTS:
      switch (profile) {
        case 30: return "DTS-ES";
        case 40: return "DTS 96/24";
        case 50: return "DTS-HD HRA";
        case 60: return "DTS-HD MA";
        case 61: return "DTS-HD MA + DTS:X";
        case 62: return "DTS-HD MA + DTS:X IMAX";
        case 70: return "DTS Express";
        default: return "DTS";
      }
    case AV_CODEC_ID_EAC3:
      return profile == 30 ? "EAC3 Dolby Digital Plus + Dolby Atmos" : "EAC3";
    case AV_CODEC_ID_TRUEHD:
      return profile == 30 ? "TRUEHD Atmos" : "TRUEHD";
    case AV_CODEC_ID_AAC:
      switch (profile) {
        case 0: return "AAC Main";
        case 1: return "AAC-LC";
        case 2: return "AAC-SSR";
        case 3: return "AAC-LTP";
        case 4: return "HE-AAC";
        case 22: return "AAC-LD";
        case 28: return "HE-AACv2";
        case 38: return "AAC-ELD";
        default: return "AAC";
      }
    default:
      return codec;
  }
}

}  // namespace

std::string_view audio_bitrate_steps() { return kAudioBitrateSteps; }

bool profile_wants_remux(const TStringList* options) {
  if (!options) return false;
  const int remux = options->IndexOfName("remuxifpossible");
  return remux >= 0 && options->ValueFromIndex(remux) != "0" && options->IndexOfName("audio_normalize_peak") < 0;
}

int64_t title_to_disposition(std::string_view title) {
  const std::string text = upper(std::string(title));
  int64_t flags = 0;
  if (text.find("SDH") != std::string::npos) flags |= AV_DISPOSITION_HEARING_IMPAIRED;
  if (text.find("COMMENTARY") != std::string::npos) flags |= AV_DISPOSITION_COMMENT;
  if (text.find("FORCED") != std::string::npos) flags |= AV_DISPOSITION_FORCED;
  if (text.find("LYRICS") != std::string::npos) flags |= AV_DISPOSITION_LYRICS;
  return flags;
}

AVRational stream_frame_duration(const AVStream* stream, AVRational fallback) {
  AVRational rate = rational_is_valid(stream->avg_frame_rate) ? stream->avg_frame_rate : stream->r_frame_rate;
  if (rational_is_valid(rate)) {
    AVRational out{0, 1};
    av_reduce(&out.num, &out.den, rate.den, rate.num, 1000000);
    return out;
  }
  if (!rational_is_null(stream->time_base)) return stream->time_base;
  return fallback;
}

// --- the container ------------------------------------------------------------------

QEL_CLASS_PROPS(Tavstream_container) {
  return {QEL_PGS(offline_record, offline_record_bytes, set_offline_record_bytes),
          QEL_PGS(video_filter_config, stored_video_filter_config, set_stored_video_filter_config),
          QEL_PGS(audio_filter_config, stored_audio_filter_config, set_stored_audio_filter_config),
          QEL_PGS(audio_level, audio_level, set_audio_level)};
}

Tavstream_container::Tavstream_container() : Faudio_level(std::numeric_limits<long double>::quiet_NaN()) {}

Tavstream_container::~Tavstream_container() = default;

bool Tavstream_container::read_from_stream(AVStream* stream, const IMMSingletonPtr& owner) {
  if (!stream || !stream->codecpar) return false;
  const int32_t x = owner ? owner->play_position_X() : 0;
  const int32_t y = owner ? owner->play_position_Y() : 0;
  const AVCodecParameters* par = stream->codecpar;
  if (valid && (stream->index != off_rec.av_index || par->codec_type != off_rec.codec_type ||
                par->codec_id != off_rec.codec_id || x != off_rec.play_position_X || y != off_rec.play_position_Y))
    return false;

  valid = true;
  Fowner = owner;
  current_stream = stream;
  off_rec.play_position_X = x;
  off_rec.play_position_Y = y;
  off_rec.av_index = stream->index;
  off_rec.id = stream->id;
  off_rec.disposition = static_cast<int32_t>(stream->disposition);
  off_rec.discard = stream->discard;
  off_rec.codec_type = par->codec_type;
  off_rec.codec_id = par->codec_id;
  off_rec.profile = par->profile;
  off_rec.bit_depth = 16;

  off_rec.title = meta(stream->metadata, "title");
  const int64_t title_flags = title_to_disposition(off_rec.title);
  if (title_flags) {
    off_rec.disposition |= title_flags;
    stream->disposition = static_cast<int>(off_rec.disposition);
  }

  auto intl = get_international();
  lang_rec.reset();
  if (stream->metadata) {
    lang_rec = intl->get_locale(meta(stream->metadata, "language"), language_criteria(), nullptr);
    const std::string title = meta(stream->metadata, "title");
    if (!defined(lang_rec) && !title.empty()) {
      ILocaleRef from_title = intl->get_locale(title, language_criteria(), nullptr);
      if (defined(from_title)) {
        lang_rec = from_title;
        av_dict_set(&stream->metadata, "language", lang_rec->iso639_2_lang_code().c_str(), 0);
      }
    }
  }
  if (!lang_rec) lang_rec = intl->undefined_default();
  store_language();

  switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      read_video(stream);
      break;
    case AVMEDIA_TYPE_AUDIO:
      read_audio(stream);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      read_subtitle(stream);
      break;
    default:
      break;
  }
  return true;
}

void Tavstream_container::store_language() {
  std::memset(off_rec.lang, 0, sizeof off_rec.lang);
  if (!defined(lang_rec)) return;
  const std::string code = lang_rec->iso639_2_lang_code();
  std::memcpy(off_rec.lang, code.data(), std::min(code.size(), sizeof off_rec.lang));
}

void Tavstream_container::read_video(AVStream* stream) {
  const AVCodecParameters* par = stream->codecpar;
  off_rec.pixel_format = par->format;
  off_rec.bit_rate = static_cast<int32_t>(std::clamp<int64_t>(par->bit_rate, INT32_MIN, INT32_MAX));
  off_rec.sample_format = -1;
  off_rec.frame_time_base = stream_frame_duration(stream, off_rec.frame_time_base);

  Trotate_filter* rotate = rotate_filter();
  rotate->set_rotation(ROTATE_NONE);
  const EImageRotation turn = stream_rotation(stream, Fowner ? Fowner->AVcontext() : nullptr);
  rotate->set_rotation(turn);
  const bool quarter = turn == ROTATE_RIGHT || turn == ROTATE_LEFT;
  off_rec.width = quarter ? par->height : par->width;
  off_rec.height = quarter ? par->width : par->height;
  AVRational dar = codecpar_display_aspect(par);
  if (rational_is_valid(dar)) {
    if (quarter) dar = rational_invert(dar);
  } else {
    dar = picture_display_aspect(off_rec.width, off_rec.height, AVRational{1, 1});
  }
  off_rec.set_display_aspect(dar);

  if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) && stream->attached_pic.size > 0) {
    fextra.assign(stream->attached_pic.data, stream->attached_pic.data + stream->attached_pic.size);
    off_rec.extra_size = stream->attached_pic.size;
  }
}

void Tavstream_container::read_audio(AVStream* stream) {
  const AVCodecParameters* par = stream->codecpar;
  if (off_rec.bit_rate <= 0) off_rec.bit_rate = static_cast<int32_t>(std::clamp<int64_t>(par->bit_rate, 0, INT32_MAX));
  if (off_rec.bit_rate > 0) {
    double snapped = off_rec.bit_rate;
    if (nearest_list_value(audio_bitrate_steps(), off_rec.bit_rate, snapped, true))
      off_rec.bit_rate = static_cast<int32_t>(snapped);
  }
  const int32_t depth = std::max(par->bits_per_coded_sample, par->bits_per_raw_sample);
  off_rec.bit_depth = depth == 8 || depth == 16 || depth == 24 || depth == 32 ? depth : 16;
  off_rec.pixel_format = -1;
  off_rec.set_layout(par->ch_layout);
  off_rec.sample_rate = par->sample_rate;
  off_rec.sample_format = par->format;
  off_rec.audio_service = codecpar_audio_service_type(stream);
  if (par->frame_size > 0 && par->sample_rate > 0) {
    AVRational tb{0, 1};
    av_reduce(&tb.num, &tb.den, par->frame_size, par->sample_rate, 1000000);
    off_rec.frame_time_base = tb;
  }
}

// A PAL-sized subtitle is drawn over the source's picture: the size of its
// first video stream that feeds the output, else of its first video stream.
bool Tavstream_container::take_source_video_size() {
  const IMultimediaStreamListPtr list = Fowner->streams();
  if (!list) return false;
  IMultimediaStreamPtr video = list->stream_by_type(AVMEDIA_TYPE_VIDEO, 0, true);
  if (!video) video = list->stream_by_type(AVMEDIA_TYPE_VIDEO, 0, false);
  if (!video || video->vid_width() <= 0 || video->vid_height() <= 0) return false;
  off_rec.width = video->vid_width();
  off_rec.height = video->vid_height();
  return true;
}

void Tavstream_container::read_subtitle(AVStream* stream) {
  const AVCodecParameters* par = stream->codecpar;
  AVFormatContext* file = Fowner ? Fowner->AVcontext() : nullptr;
  if (!defined(lang_rec) && file && file->nb_streams == 1) {
    std::string name = Fowner->control();
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.erase(dot);
    ILocaleRef found;
    if (get_international()->contains_lang(name, found) && defined(found)) {
      lang_rec = found;
      av_dict_set(&stream->metadata, "language", found->iso639_2_lang_code().c_str(), 0);
      store_language();
    }
  }
  off_rec.width = par->width;
  off_rec.height = par->height;
  const bool pal_sized = off_rec.width == 720 && off_rec.height == 576;
  if (pal_sized && !(Fowner && take_source_video_size()) && file) {
    // The source has no video stream yet: the first video picture of the
    // file (not a cover picture), as coded.
    for (unsigned i = 0; i < file->nb_streams; ++i) {
      const AVStream* other = file->streams[i];
      if (other->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (other->disposition & AV_DISPOSITION_ATTACHED_PIC))
        continue;
      if (other->codecpar->width > 0 && other->codecpar->height > 0) {
        off_rec.width = other->codecpar->width;
        off_rec.height = other->codecpar->height;
      }
      break;
    }
  }
  off_rec.pixel_format = par->format;
  off_rec.sample_aspect_ratio = AVRational{1, 1};
  off_rec.set_layout(par->ch_layout);
  off_rec.sample_rate = par->sample_rate;
  off_rec.sample_format = par->format;
  off_rec.audio_service = codecpar_audio_service_type(stream);
  if (par->extradata_size > 0 && par->extradata) {
    fextra.assign(par->extradata, par->extradata + par->extradata_size);
    off_rec.extra_size = par->extradata_size;
  }
}

bool Tavstream_container::write_to_stream(AVStream* stream, const IMMSingletonPtr& owner) {
  if (!stream || !stream->codecpar) return false;
  AVCodecParameters* par = stream->codecpar;
  off_rec.av_index = stream->index;
  valid = par->codec_type == off_rec.codec_type && par->codec_id == off_rec.codec_id;
  stream->index = off_rec.av_index;
  stream->id = off_rec.id;
  stream->disposition = static_cast<int>(off_rec.disposition);
  stream->discard = static_cast<AVDiscard>(off_rec.discard);
  par->codec_type = static_cast<AVMediaType>(off_rec.codec_type);
  par->codec_id = static_cast<AVCodecID>(off_rec.codec_id);
  par->profile = off_rec.profile;
  current_stream = stream;
  Fowner = owner;
  if (stream->metadata && lang_rec)
    av_dict_set(&stream->metadata, "language", lang_rec->iso639_2_lang_code().c_str(), 0);
  if (!off_rec.title.empty()) av_dict_set(&stream->metadata, "title", off_rec.title.c_str(), 0);
  const bool video = off_rec.codec_type == AVMEDIA_TYPE_VIDEO || off_rec.codec_type == AVMEDIA_TYPE_SUBTITLE;
  const bool audio = off_rec.codec_type == AVMEDIA_TYPE_AUDIO || off_rec.codec_type == AVMEDIA_TYPE_SUBTITLE;
  if (video) {
    par->width = off_rec.width;
    par->height = off_rec.height;
    par->format = off_rec.pixel_format;
  }
  if (audio) {
    if (off_rec.codec_type == AVMEDIA_TYPE_AUDIO) off_rec.pixel_format = -1;
    AVChannelLayout layout = off_rec.layout();
    av_channel_layout_uninit(&par->ch_layout);
    par->ch_layout = layout;
    ffcompat::codecpar_sync_old_channel_fields(par);
    par->sample_rate = off_rec.sample_rate;
    par->format = off_rec.sample_format;
    codecpar_set_audio_service_type(stream, off_rec.audio_service);
  }
  return true;
}

std::string Tavstream_container::description(bool with_play_positions) const {
  std::string codec = upper(codec_id_name(static_cast<AVCodecID>(off_rec.codec_id)));
  const std::string prefix = with_play_positions ? printf_text("%d:%d:%d - ", off_rec.play_position_X,
                                                               off_rec.play_position_Y, off_rec.av_index)
                                                 : std::string();
  std::string text;
  switch (off_rec.codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      if (off_rec.disposition & AV_DISPOSITION_ATTACHED_PIC) {
        text = printf_text("%s %dx%d", codec.c_str(), off_rec.width, off_rec.height);
      } else {
        std::string rate = "?";
        if (!rational_is_null(off_rec.frame_time_base)) {
          rate = printf_text("%.2fFps", 1.0 / rational_to_double(off_rec.frame_time_base));
          if (off_rec.interlaced) rate += " " + translate("(interlaced)");
        }
        const std::string dar = ratio_to_string(off_rec.display_aspect(), ":", 256);
        text = prefix + printf_text("%s %dx%d %s %s, %s, %dKbps ", codec.c_str(), off_rec.width, off_rec.height,
                                    dar.c_str(), pix_fmt_name(static_cast<AVPixelFormat>(off_rec.pixel_format)).c_str(),
                                    rate.c_str(), off_rec.bit_rate / 1000);
      }
      break;
    case AVMEDIA_TYPE_AUDIO: {
      static constexpr const char* kServices[] = {"main audio", "effects", "audio for the visually impaired",
                                                   "audio for the hearing impaired", "audio dialogue", "commentary",
                                                   "emergency", "voice over", "karaoke"};
      const std::string service = off_rec.audio_service >= 0 && off_rec.audio_service <= 8
                                      ? translate(kServices[off_rec.audio_service])
                                      : translate("audio");
      const std::string codec_text =
          audio_codec_text(static_cast<AVCodecID>(off_rec.codec_id), off_rec.profile, codec);
      const AVChannelLayout layout = off_rec.layout();
      const std::string rate = off_rec.bit_rate < 1 ? std::string() : printf_text(", %d Kbps", off_rec.bit_rate / 1000);
      text = prefix + printf_text("%s %s %s %s %dHz %s", codec_text.c_str(), service.c_str(),
                                  disposition_to_string(off_rec.disposition, true, ",").c_str(),
                                  channel_layout_text(layout).c_str(), off_rec.sample_rate, rate.c_str());
      break;
    }
    case AVMEDIA_TYPE_SUBTITLE: {
      const std::string kind =
          codec_is_text_subtitle(static_cast<AVCodecID>(off_rec.codec_id)) ? translate("text") : translate("bitmap");
      text = prefix + ansi_trim(printf_text("%s (%s) %s", codec.c_str(), kind.c_str(),
                                            disposition_to_string(off_rec.disposition, true, ",").c_str()));
      break;
    }
    case AVMEDIA_TYPE_ATTACHMENT:
      text = codec;
      break;
    default:
      break;
  }
  if (lang_rec && lang_rec->windows_lcid() != 0) text = "[" + lang_rec->lang_loc() + "] " + text;
  return text;
}

bool Tavstream_container::get_parent_MMStream(IMultimediaStreamPtr& stream) const {
  stream.reset();
  if (!Fowner) return false;
  const IMultimediaStreamListPtr list = Fowner->streams();
  return list && list->find_stream(this, stream);
}

Trotate_filter* Tavstream_container::rotate_filter() {
  if (!FRotate_filter) FRotate_filter = std::make_unique<Trotate_filter>();
  return FRotate_filter.get();
}

TGpImageFilter* Tavstream_container::video_filter() {
  if (off_rec.codec_type != AVMEDIA_TYPE_VIDEO) return nullptr;
  if (!Fvideo_filter) Fvideo_filter = std::make_unique<TGpImageFilter>();
  return Fvideo_filter.get();
}

TGpAudioFilter* Tavstream_container::audio_filter() {
  if (off_rec.codec_type != AVMEDIA_TYPE_AUDIO) return nullptr;
  if (!Faudio_filter) Faudio_filter = std::make_unique<TGpAudioFilter>();
  return Faudio_filter.get();
}

std::string Tavstream_container::video_filter_config() {
  TGpImageFilter* chain = video_filter();
  return chain ? chain->GetConfig() : std::string();
}

void Tavstream_container::set_video_filter_config(std::string_view text) {
  if (TGpImageFilter* chain = video_filter()) chain->SetConfig(text);
}

std::string Tavstream_container::audio_filter_config() const {
  if (off_rec.codec_type != AVMEDIA_TYPE_AUDIO || !Faudio_filter) return {};
  return Faudio_filter->GetConfig();
}

void Tavstream_container::set_audio_filter_config(std::string_view text) {
  if (TGpAudioFilter* chain = audio_filter()) chain->SetConfig(text);
}

std::string Tavstream_container::stored_video_filter_config() const {
  if (off_rec.codec_type != AVMEDIA_TYPE_VIDEO || !Fvideo_filter) return {};
  return Fvideo_filter->GetConfig();
}

std::vector<uint8_t> Tavstream_container::offline_record_bytes() const {
  TMemoryStream out;
  SaveToStream(out);
  return out.Bytes();
}

void Tavstream_container::set_offline_record_bytes(const std::vector<uint8_t>& bytes) {
  TMemoryStream in;
  if (!bytes.empty()) in.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  in.Seek(0, TSeekOrigin::soBeginning);
  LoadFromStream(in);
}

void Tavstream_container::clean_filter_chain() {
  if (off_rec.codec_type == AVMEDIA_TYPE_VIDEO && Fvideo_filter) Fvideo_filter->UnInit();
  if (off_rec.codec_type == AVMEDIA_TYPE_AUDIO && Faudio_filter) Faudio_filter->UnInit();
}

void Tavstream_container::store_instance(std::type_index cls, void* object) { Finstance_storage.Add_Ref(cls, object); }

bool Tavstream_container::retrieve_instance(std::type_index cls, void*& object) const {
  return Finstance_storage.find_Ref(cls, object);
}

void Tavstream_container::remove_instance(std::type_index cls) { Finstance_storage.RemoveRef(cls); }

int Tavstream_container::Compare(const Tavstream_container& other) const {
  if (off_rec.play_position_X != other.off_rec.play_position_X)
    return off_rec.play_position_X < other.off_rec.play_position_X ? -1 : 1;
  if (off_rec.av_index != other.off_rec.av_index) return off_rec.av_index < other.off_rec.av_index ? -1 : 1;
  return 0;
}

}  // namespace qel
