// The logical stream: which of its containers a stream of an opened file is,
// how well a stream fits it, adding and removing containers, and the ranking
// of two streams of one kind.
#include <algorithm>

#include "ffmpeg/ffmpeg_records.h"
#include "media/mm_streams.h"

namespace qel {

namespace {

int32_t position_X(const IMMSingletonPtr& file) { return file ? file->play_position_X() : 0; }
int32_t position_Y(const IMMSingletonPtr& file) { return file ? file->play_position_Y() : 0; }

// Still pictures and the codecs that carry one picture per frame rank below
// real video codecs.
bool is_picture_codec(AVCodecID id) {
  return codec_id_is_image(id) || id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MJPEG ||
         id == AV_CODEC_ID_RAWVIDEO;
}

// The container's file: it has none, or its source URI is the given file's.
// URIs of Linux paths are compared exactly: two names that differ only in case
// are two files.
bool same_file(const Tavstream_container& c, const IMMSingletonPtr& file) {
  return !c.owner() || c.owner() == file || c.owner()->control() == file->control();
}

}  // namespace

// --- membership -----------------------------------------------------------------------

bool TMultimediaStream::contains(const AVStream* stream) {
  Tavstream_container* unused = nullptr;
  return contains(stream, unused);
}

bool TMultimediaStream::contains(const AVStream* stream, Tavstream_container*& container) {
  TMultimediaStreamLock guard(*this);
  container = nullptr;
  for (const auto& c : FAVStreams)
    if (c && c->current_stream == stream) {
      container = c.get();
      return true;
    }
  return false;
}

bool TMultimediaStream::contains(const IMMSingletonPtr& file) {
  TMultimediaStreamLock guard(*this);
  return std::any_of(FAVStreams.begin(), FAVStreams.end(), [&](const auto& c) { return c && c->owner() == file; });
}

bool TMultimediaStream::contains(const Tavstream_container* container) {
  TMultimediaStreamLock guard(*this);
  return std::any_of(FAVStreams.begin(), FAVStreams.end(), [&](const auto& c) { return c && c.get() == container; });
}

EMMStreamResult TMultimediaStream::contains(const IMMSingletonPtr& file, AVStream* stream,
                                            Tavstream_container*& container) {
  if (stream && stream->discard == AVDISCARD_ALL) return EMMStreamResult::mmstream_notmatching;
  const int32_t x = position_X(file);
  const int32_t y = position_Y(file);
  container = nullptr;
  TMultimediaStreamLock guard(*this);
  for (const auto& c : FAVStreams) {
    if (!c) continue;
    if (c->online()) {
      if (c->current_stream == stream && c->owner() == file) {
        container = c.get();
        return EMMStreamResult::mmstream_embedded;
      }
      if (c->off_rec.play_position_X == x) return EMMStreamResult::mmstream_notfound;
    } else if (stream && c->off_rec.av_index == stream->index && c->off_rec.play_position_X == x &&
               c->off_rec.play_position_Y == y) {
      if (!c->read_from_stream(stream, file)) return EMMStreamResult::mmstream_notmatching;
      container = c.get();
      init_params_locked(stream);
      FPreviewParam.container = c.get();
      return EMMStreamResult::mmstream_embedded;
    }
  }
  return EMMStreamResult::mmstream_notfound;
}

// --- matching -------------------------------------------------------------------------

AVstreamMatch TMultimediaStream::is_matching(const Tavstream_container* container) {
  return is_matching(container ? container->current_stream : nullptr);
}

AVstreamMatch TMultimediaStream::is_matching(const AVStream* stream) {
  TMultimediaStreamLock guard(*this);
  if (FAVStreams.empty()) return AVstreamMatch::perfect_match;
  return stream_match(FAVStreams.back()->current_stream, stream);
}

AVstreamMatch TMultimediaStream::is_matching(const IMMSingletonPtr& file, const AVStream* stream) {
  TMultimediaStreamLock guard(*this);
  if (FAVStreams.empty()) return AVstreamMatch::perfect_match;
  const int32_t x = position_X(file);
  const Tavstream_container& last = *FAVStreams.back();
  for (const auto& c : FAVStreams) {
    if (!c) continue;
    if (!c->online() && last.off_rec.match(stream) == AVstreamMatch::perfect_match)
      return AVstreamMatch::already_exists;
    if (c->online() && c->off_rec.play_position_X == x) return AVstreamMatch::incompatible;
    if (file && c->owner() == file) return AVstreamMatch::incompatible;
  }
  return last.off_rec.match(stream);
}

AVstreamMatch TMultimediaStream::is_matching(const IMMSingletonPtr& file, const AVStream* stream,
                                             Tavstream_container*& container) {
  container = nullptr;
  TMultimediaStreamLock guard(*this);
  if (FAVStreams.empty()) return AVstreamMatch::perfect_match;
  const int32_t x = position_X(file);
  for (const auto& c : FAVStreams) {
    if (!c) continue;
    if (!c->online() && c->off_rec.match(stream) == AVstreamMatch::perfect_match) {
      container = c.get();
      return AVstreamMatch::already_exists;
    }
    if (c->online() && c->off_rec.play_position_X == x) return AVstreamMatch::incompatible;
  }
  return FAVStreams.back()->off_rec.match(stream);
}

int32_t TMultimediaStream::match_score(const IMMSingletonPtr& file, const AVStream* stream,
                                       Tavstream_container*& container) {
  container = nullptr;
  TMultimediaStreamLock guard(*this);
  if (FAVStreams.empty()) return 100;
  const int32_t x = position_X(file);
  int32_t score = 0;
  for (const auto& c : FAVStreams) {
    if (!c) continue;
    if (file && stream && same_file(*c, file) && c->off_rec.play_position_X == x &&
        c->off_rec.play_position_Y == file->play_position_Y() && c->off_rec.av_index == stream->index) {
      container = c.get();
      return 100;
    }
    if (stream && c->current_stream == stream) {
      container = c.get();
      return 100;
    }
    if (c->off_rec.play_position_X != x) {
      score = std::max(score, c->off_rec.match_score(stream));
      continue;
    }
    return 0;
  }
  return score;
}

AVstreamMatch TMultimediaStream::current_match() {
  TMultimediaStreamLock guard(*this);
  bool compatible = false;
  bool lang = false;
  for (size_t i = 1; i < FAVStreams.size(); ++i) {
    switch (stream_match(FAVStreams[i - 1]->current_stream, FAVStreams[i]->current_stream)) {
      case AVstreamMatch::incompatible: return AVstreamMatch::incompatible;
      case AVstreamMatch::compatible: compatible = true; break;
      case AVstreamMatch::lang_differ:
      case AVstreamMatch::compatible_lang_differ: lang = true; break;
      default: break;
    }
  }
  if (compatible && lang) return AVstreamMatch::compatible_lang_differ;
  if (compatible) return AVstreamMatch::compatible;
  if (lang) return AVstreamMatch::lang_differ;
  return AVstreamMatch::perfect_match;
}

// --- adding and removing --------------------------------------------------------------

Tavstream_container* TMultimediaStream::add(std::unique_ptr<Tavstream_container> container, AVstreamMatch required) {
  if (!container) return nullptr;
  if (required != AVstreamMatch::incompatible &&
      static_cast<int>(is_matching(container.get())) > static_cast<int>(required))
    return nullptr;
  TMultimediaStreamLock guard(*this);
  FAVStreams.push_back(std::move(container));
  return FAVStreams.back().get();
}

Tavstream_container* TMultimediaStream::add(const IMMSingletonPtr& file, AVStream* stream) {
  Tavstream_container* found = nullptr;
  if (contains(stream, found)) return found;
  auto fresh = std::make_unique<Tavstream_container>();
  fresh->read_from_stream(stream, file);
  TMultimediaStreamLock guard(*this);
  Tavstream_container* added = fresh.get();
  FAVStreams.push_back(std::move(fresh));
  if (FAVStreams.size() > 1) {
    // Every file of the stream goes through the same filters.
    Tavstream_container& first = *FAVStreams.front();
    if (added->off_rec.codec_type == AVMEDIA_TYPE_VIDEO)
      added->set_video_filter_config(first.video_filter_config());
    else if (added->off_rec.codec_type == AVMEDIA_TYPE_AUDIO && first.audio_filter())
      added->set_audio_filter_config(first.audio_filter_config());
  }
  return added;
}

void TMultimediaStream::delete_container_locked(size_t position) {
  if (FPreviewParam.container == FAVStreams[position].get()) FPreviewParam.container = nullptr;
  FAVStreams.erase(FAVStreams.begin() + static_cast<std::ptrdiff_t>(position));
}

bool TMultimediaStream::remove(const AVStream* stream) {
  TMultimediaStreamLock guard(*this);
  for (size_t i = 0; i < FAVStreams.size(); ++i) {
    if (!FAVStreams[i] || FAVStreams[i]->current_stream != stream) continue;
    close_avstream_decoder(stream);
    delete_container_locked(i);
    return true;
  }
  return false;
}

bool TMultimediaStream::remove(const IMMSingletonPtr& file) {
  TMultimediaStreamLock guard(*this);
  for (size_t i = 0; i < FAVStreams.size(); ++i) {
    if (!FAVStreams[i] || FAVStreams[i]->owner() != file) continue;
    delete_container_locked(i);
    return true;
  }
  return false;
}

bool TMultimediaStream::remove(const IMMSingletonPtr& file, const AVStream* stream) {
  TMultimediaStreamLock guard(*this);
  for (size_t i = 0; i < FAVStreams.size(); ++i) {
    if (!FAVStreams[i] || FAVStreams[i]->owner() != file || FAVStreams[i]->current_stream != stream) continue;
    delete_container_locked(i);
    return true;
  }
  return false;
}

bool TMultimediaStream::remove(const Tavstream_container* container) {
  TMultimediaStreamLock guard(*this);
  for (size_t i = 0; i < FAVStreams.size(); ++i) {
    if (FAVStreams[i].get() != container) continue;
    delete_container_locked(i);
    return true;
  }
  return false;
}

// --- ranking --------------------------------------------------------------------------

EMMStreamCompareResult TMultimediaStream::Better_Than(const IMultimediaStreamPtr& other) {
  using R = EMMStreamCompareResult;
  if (!other) return R::mmscrBetter;
  const AVMediaType kind = codec_type();
  if (kind != other->codec_type()) return R::mmscrDifferentType;
  if (kind == AVMEDIA_TYPE_AUDIO) {
    const int32_t c = aud_channel_count(), c2 = other->aud_channel_count();
    const int32_t r = aud_sample_rate(), r2 = other->aud_sample_rate();
    const int32_t b = bitrate(), b2 = other->bitrate();
    if (c2 == c && r2 == r && b2 == b) return R::mmscrEqual;
    if (b2 == b || (b2 != 0 && b != 0)) return c2 >= c && r2 >= r && b2 >= b ? R::mmscrWorst : R::mmscrBetter;
    if (c2 != c || r2 != r) return c2 >= c && r2 >= r ? R::mmscrWorst : R::mmscrBetter;
    const bool other_dts = other->codec_id() == AV_CODEC_ID_DTS;
    const bool this_ac3 = codec_id() == AV_CODEC_ID_AC3;
    if (other_dts && !this_ac3) return R::mmscrWorst;
    if (!other_dts && this_ac3) return R::mmscrBetter;
    return R::mmscrEqual;
  }
  if (kind == AVMEDIA_TYPE_VIDEO) {
    const bool picture = is_picture_codec(codec_id());
    const bool other_picture = is_picture_codec(other->codec_id());
    if (!other_picture && picture) return R::mmscrWorst;
    if (other_picture && !picture) return R::mmscrBetter;
    const int64_t w = vid_width(), h = vid_height(), w2 = other->vid_width(), h2 = other->vid_height();
    const int32_t b = bitrate(), b2 = other->bitrate();
    const int32_t pf = vid_pixel_format(), pf2 = other->vid_pixel_format();
    if (w == w2 && h == h2 && b == b2 && pf == pf2) return R::mmscrEqual;
    if (w2 * h2 < w * h) return R::mmscrBetter;
    if (w2 * h2 == w * h && b2 < b) return R::mmscrBetter;
    if (pf != pf2 && pf == AV_PIX_FMT_YUV420P) return R::mmscrBetter;
    return R::mmscrWorst;
  }
  return R::mmscrEqual;
}

}  // namespace qel
