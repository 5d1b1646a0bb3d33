// The offline record: its binary form, its layout helpers and how well a live
// stream fits it.
#include <algorithm>
#include <cstring>

#include "ffmpeg/ffmpeg_compat.h"
#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_stream_io.h"
#include "media/mm_streams.h"

namespace qel {

namespace {

// Field by field, little-endian, at the offsets of the 148-byte layout.
class TRecordWriter {
 public:
  explicit TRecordWriter(std::vector<uint8_t>& out) : out_(out) {}
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
  void bytes(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), p, p + n);
  }
  void zeros(size_t n) { out_.insert(out_.end(), n, 0); }

 private:
  std::vector<uint8_t>& out_;
};

// Reads fields while the body lasts; a field the body does not hold whole
// keeps its value.
class TRecordReader {
 public:
  TRecordReader(const uint8_t* data, size_t count) : data_(data), count_(count) {}
  bool take(size_t n, const uint8_t*& p) {
    if (pos_ + n > count_) {
      pos_ = count_;
      return false;
    }
    p = data_ + pos_;
    pos_ += n;
    return true;
  }
  void u32(uint32_t& v) {
    const uint8_t* p;
    if (!take(4, p)) return;
    v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }
  void i32(int32_t& v) {
    uint32_t u = static_cast<uint32_t>(v);
    u32(u);
    v = static_cast<int32_t>(u);
  }
  void u64(uint64_t& v) {
    const uint8_t* p;
    if (!take(8, p)) return;
    v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  }
  void i64(int64_t& v) {
    uint64_t u = static_cast<uint64_t>(v);
    u64(u);
    v = static_cast<int64_t>(u);
  }
  void boolean32(bool& v) {
    const uint8_t* p;
    if (take(4, p)) v = (p[0] | p[1] | p[2] | p[3]) != 0;
  }
  void boolean8(bool& v) {
    const uint8_t* p;
    if (take(1, p)) v = p[0] != 0;
  }
  void bytes(void* out, size_t n) {
    const uint8_t* p;
    if (take(n, p)) std::memcpy(out, p, n);
  }
  void skip(size_t n) {
    const uint8_t* p;
    take(n, p);
  }

 private:
  const uint8_t* data_;
  size_t count_;
  size_t pos_ = 0;
};

bool languages_agree(const TOfflineStreamData& rec, const AVStream* stream) {
  std::string text;
  const bool has = stream->metadata && (dict_get(stream->metadata, "language", text, 0) ||
                                        dict_get(stream->metadata, "title", text, 0));
  const std::string lang(rec.lang, strnlen(rec.lang, sizeof rec.lang));
  if (!has) return lang.empty() || lang == "und";
  auto intl = get_international();
  const EIntlSearchCriterias stream_criteria{EIntlSearchCriteria::sc_iso639_1, EIntlSearchCriteria::sc_iso639_2,
                                             EIntlSearchCriteria::sc_lang_eng, EIntlSearchCriteria::sc_lang_usr,
                                             EIntlSearchCriteria::sc_lang_loc};
  const EIntlSearchCriterias code_criteria{EIntlSearchCriteria::sc_iso639_1, EIntlSearchCriteria::sc_iso639_2};
  const ILocaleRef a = intl->get_locale(text, stream_criteria, intl->undefined_default());
  const ILocaleRef b = intl->get_locale(lang, code_criteria, intl->undefined_default());
  const bool a_defined = a && a->is_defined();
  const bool b_defined = b && b->is_defined();
  if (!a_defined && !b_defined) return true;
  return a_defined && b_defined && a->iso639_2_lang_code() == b->iso639_2_lang_code();
}

AVRational codecpar_dar(const AVCodecParameters* par) { return codecpar_display_aspect(par); }

}  // namespace

AVRational TOfflineStreamData::display_aspect() const {
  return picture_display_aspect(width, height, sample_aspect_ratio);
}

void TOfflineStreamData::set_display_aspect(AVRational dar) {
  if (width <= 0 || !rational_is_valid(dar)) {
    sample_aspect_ratio = AVRational{0, 1};
    return;
  }
  AVRational sar{0, 1};
  av_reduce(&sar.num, &sar.den, int64_t{dar.num} * height, int64_t{dar.den} * width, 1048576);
  sample_aspect_ratio = sar;
}

void TOfflineStreamData::set_layout(const AVChannelLayout& layout) {
  ch_layout.nb_channels = layout.nb_channels;
  if (layout.order == AV_CHANNEL_ORDER_CUSTOM) {
    ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    ch_layout.mask = 0;
  } else {
    ch_layout.order = layout.order;
    ch_layout.mask = layout.order == AV_CHANNEL_ORDER_UNSPEC ? 0 : layout.u.mask;
  }
}

AVChannelLayout TOfflineStreamData::layout() const {
  AVChannelLayout out{};
  if (ch_layout.order == AV_CHANNEL_ORDER_NATIVE && ch_layout.mask != 0 &&
      av_channel_layout_from_mask(&out, ch_layout.mask) == 0)
    return out;
  if (ch_layout.order == AV_CHANNEL_ORDER_AMBISONIC && ch_layout.nb_channels > 0) {
    out.order = AV_CHANNEL_ORDER_AMBISONIC;
    out.nb_channels = ch_layout.nb_channels;
    out.u.mask = ch_layout.mask;
    if (av_channel_layout_check(&out)) return out;
    out = AVChannelLayout{};
  }
  if (ch_layout.nb_channels > 0) {
    out.order = AV_CHANNEL_ORDER_UNSPEC;
    out.nb_channels = ch_layout.nb_channels;
  }
  return out;
}

std::vector<uint8_t> TOfflineStreamData::to_bytes() const {
  std::vector<uint8_t> out;
  out.reserve(kRecordBytes);
  TRecordWriter w(out);
  w.i32(rec_size);
  w.i32(extra_size);
  w.i32(play_position_X);
  w.i32(play_position_Y);
  w.i32(av_index);
  w.i32(id);
  w.i32(profile);
  w.i32(bit_rate);
  w.i32(changing_stream ? 1 : 0);
  w.i32(codec_type);
  w.i32(codec_id);
  w.i64(disposition);
  w.zeros(8);  // title: reserved
  w.bytes(lang, 3);
  w.i32(width);
  w.i32(height);
  w.i32(pixel_format < 0 ? -1 : ffcompat::pix_fmt_to_stored(static_cast<AVPixelFormat>(pixel_format)));
  w.i32(sample_aspect_ratio.num);
  w.i32(sample_aspect_ratio.den);
  w.i32(frame_time_base.num);
  w.i32(frame_time_base.den);
  w.bytes(interlaced ? "\1" : "\0", 1);
  w.i32(sample_rate);
  w.i32(sample_format);
  w.i32(audio_service);
  w.i32(ch_layout.order);
  w.i32(ch_layout.nb_channels);
  w.u64(ch_layout.mask);
  w.zeros(8);  // the layout's opaque pointer in memory
  w.i32(bit_depth);
  w.i64(tag);
  w.i32(discard);
  w.i32(patched_bitrate);
  return out;
}

void TOfflineStreamData::body_from_bytes(const uint8_t* body, size_t count) {
  TRecordReader r(body, std::min<size_t>(count, kBodyBytes));
  r.i32(extra_size);
  r.i32(play_position_X);
  r.i32(play_position_Y);
  r.i32(av_index);
  r.i32(id);
  r.i32(profile);
  r.i32(bit_rate);
  r.boolean32(changing_stream);
  r.i32(codec_type);
  r.i32(codec_id);
  r.i64(disposition);
  r.skip(8);
  r.bytes(lang, 3);
  r.i32(width);
  r.i32(height);
  int32_t stored_format = pixel_format < 0 ? -1 : ffcompat::pix_fmt_to_stored(static_cast<AVPixelFormat>(pixel_format));
  r.i32(stored_format);
  pixel_format = stored_format < 0 ? -1 : ffcompat::pix_fmt_from_stored(stored_format);
  r.i32(sample_aspect_ratio.num);
  r.i32(sample_aspect_ratio.den);
  r.i32(frame_time_base.num);
  r.i32(frame_time_base.den);
  r.boolean8(interlaced);
  r.i32(sample_rate);
  r.i32(sample_format);
  r.i32(audio_service);
  r.i32(ch_layout.order);
  r.i32(ch_layout.nb_channels);
  r.u64(ch_layout.mask);
  r.skip(8);
  r.i32(bit_depth);
  r.i64(tag);
  r.i32(discard);
  r.i32(patched_bitrate);
}

AVstreamMatch TOfflineStreamData::match(const AVStream* stream) const {
  if (!stream || !stream->codecpar || stream->codecpar->codec_type != codec_type) return AVstreamMatch::incompatible;
  const AVCodecParameters* par = stream->codecpar;
  bool lang_ok = languages_agree(*this, stream);
  bool format_ok = false;
  switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      format_ok = par->width == width && par->height == height && par->format == pixel_format &&
                  rational_equal(codecpar_dar(par), display_aspect());
      break;
    case AVMEDIA_TYPE_AUDIO:
      format_ok = par->sample_rate == sample_rate && par->format == sample_format &&
                  par->ch_layout.nb_channels == ch_layout.nb_channels &&
                  channel_layout_mask(par->ch_layout) == ch_layout.mask;
      lang_ok = lang_ok && codecpar_audio_service_type(stream) == audio_service;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      format_ok = par->codec_id == codec_id && par->width == width && par->height == height;
      break;
    case AVMEDIA_TYPE_DATA:
      if (par->codec_id != codec_id) return AVstreamMatch::incompatible;
      return lang_ok ? AVstreamMatch::perfect_match : AVstreamMatch::lang_differ;
    default:
      return AVstreamMatch::incompatible;
  }
  if (format_ok) return lang_ok ? AVstreamMatch::perfect_match : AVstreamMatch::lang_differ;
  return lang_ok ? AVstreamMatch::compatible : AVstreamMatch::compatible_lang_differ;
}

int32_t TOfflineStreamData::match_score(const AVStream* stream) const {
  if (!stream || !stream->codecpar || stream->codecpar->codec_type != codec_type) return 0;
  const AVCodecParameters* par = stream->codecpar;
  int32_t score = languages_agree(*this, stream) ? 10 : 5;
  if (codec_id != 0 && par->codec_id == codec_id) score += 15;
  switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      score += (par->width == width ? 25 : 0) + (par->height == height ? 25 : 0) +
               (par->format == pixel_format ? 10 : 0) + (rational_equal(codecpar_dar(par), display_aspect()) ? 10 : 0);
      break;
    case AVMEDIA_TYPE_AUDIO: {
      const bool same_layout = par->ch_layout.nb_channels == ch_layout.nb_channels &&
                               channel_layout_mask(par->ch_layout) == ch_layout.mask;
      score += (par->sample_rate == sample_rate ? 25 : 0) + (same_layout ? 20 : 0) +
               (par->format == sample_format ? 15 : 0) +
               (codecpar_audio_service_type(stream) == audio_service ? 5 : 0);
      break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
      score += (par->codec_id == codec_id ? 20 : 0) + (par->width == width ? 20 : 0) +
               (par->height == height ? 20 : 0);
      break;
    default:
      break;
  }
  return score;
}

// --- the container's binary form ----------------------------------------------------

bool Tavstream_container::SaveToStream(TStream& stream) const {
  if (!valid) return true;
  TOfflineStreamData rec = off_rec;
  rec.rec_size = TOfflineStreamData::kBodyBytes;
  rec.extra_size = static_cast<int32_t>(fextra.size());
  const std::vector<uint8_t> bytes = rec.to_bytes();
  if (stream.Write(bytes.data(), static_cast<int64_t>(bytes.size())) != static_cast<int64_t>(bytes.size()))
    return false;
  if (fextra.empty()) return true;
  return stream.Write(fextra.data(), static_cast<int64_t>(fextra.size())) == static_cast<int64_t>(fextra.size());
}

bool Tavstream_container::LoadFromStream(TStream& stream) {
  valid = false;
  Fowner.reset();
  current_stream = nullptr;
  off_rec.title.clear();
  uint8_t size_bytes[4];
  if (stream.Read(size_bytes, 4) != 4) return false;
  const int32_t rec_size = static_cast<int32_t>(uint32_t{size_bytes[0]} | uint32_t{size_bytes[1]} << 8 |
                                                uint32_t{size_bytes[2]} << 16 | uint32_t{size_bytes[3]} << 24);
  if (rec_size < 0) return false;
  // What a seekable stream still holds; unknown (-1) for other streams.
  auto bytes_left = [&stream]() -> int64_t {
    const int64_t size = stream.GetSize();
    const int64_t pos = stream.GetPosition();
    return size < 0 || pos < 0 ? -1 : std::max<int64_t>(0, size - pos);
  };
  const int32_t body = std::min(rec_size, TOfflineStreamData::kBodyBytes);
  uint8_t body_bytes[TOfflineStreamData::kBodyBytes];
  if (stream.Read(body_bytes, body) != body) return false;
  TOfflineStreamData rec = off_rec;
  rec.rec_size = rec_size;
  rec.body_from_bytes(body_bytes, static_cast<size_t>(body));
  rec.title.clear();
  // The rest of a longer record, then the extra bytes: each checked against
  // what the stream holds before it is skipped or allocated.
  int64_t rest = int64_t{rec_size} - body;
  if (rest > 0) {
    const int64_t left = bytes_left();
    if (left >= 0) {
      if (rest > left || stream.Seek(rest, TSeekOrigin::soCurrent) < 0) return false;
    } else {
      uint8_t sink[4096];
      while (rest > 0) {
        const int64_t n = std::min<int64_t>(rest, sizeof sink);
        if (stream.Read(sink, n) != n) return false;
        rest -= n;
      }
    }
  }
  std::vector<uint8_t> extra;
  if (rec.extra_size > 0) {
    const int64_t left = bytes_left();
    if (left >= 0 && rec.extra_size > left) return false;
    // Grown as bytes arrive, so a stream of unknown size cannot make a huge block appear.
    constexpr int64_t kChunk = 65536;
    for (int64_t done = 0; done < rec.extra_size;) {
      const int64_t n = std::min<int64_t>(kChunk, rec.extra_size - done);
      extra.resize(static_cast<size_t>(done + n));
      if (stream.Read(extra.data() + done, n) != n) return false;
      done += n;
    }
  } else {
    rec.extra_size = 0;
  }
  off_rec = std::move(rec);
  fextra = std::move(extra);
  valid = true;
  return true;
}

}  // namespace qel
