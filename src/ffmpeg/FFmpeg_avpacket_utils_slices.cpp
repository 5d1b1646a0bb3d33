// Monotonic slices: per stream the counts and ranges of one time section, and
// the verdict a section gives on each packet.
#include <cmath>
#include <cstring>

#include "core/utils_streams.h"
#include "ffmpeg/FFmpeg_avpacket_utils.h"
#include "ffmpeg/ffmpeg_compat.h"
#include "ffmpeg/ffmpeg_records.h"

namespace qel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A time stamp beyond the largest 64-bit value divided by 10 is not used.
constexpr int64_t kUsableTimestampLimit = 0x0CCCCCCCCCCCCCCCLL;
constexpr double kReadySpan = 8.0;
constexpr double kKeyDistanceLimit = 16.0;
constexpr int32_t kDispositionAttachedPic = 0x400;

// Min and Max that give NaN when either side is NaN.
double min_nan(double a, double b) { return std::isnan(a) || std::isnan(b) ? kNaN : (a < b ? a : b); }
double max_nan(double a, double b) { return std::isnan(a) || std::isnan(b) ? kNaN : (a > b ? a : b); }

bool is_video(int32_t type) { return type == AVMEDIA_TYPE_VIDEO; }
bool is_audio(int32_t type) { return type == AVMEDIA_TYPE_AUDIO; }
bool is_subtitle(int32_t type) { return type == AVMEDIA_TYPE_SUBTITLE; }
bool is_timed(int32_t type) { return is_video(type) || is_audio(type) || is_subtitle(type); }

// Seconds per frame of a rate; 0 (unknown) when a term is zero.
double seconds_per_frame(AVRational rate) {
  if (rate.num == 0 || rate.den == 0) return 0;
  return static_cast<double>(rate.den) / static_cast<double>(rate.num);
}

int64_t bytes_left(TStream& s) {
  const int64_t size = s.GetSize();
  const int64_t position = s.GetPosition();
  return size > position && position >= 0 ? size - position : 0;
}

}  // namespace

bool TStreamSlice::is_other_media() const { return !is_timed(media_type); }

// ---------------------------------------------------------------------------
// TStreamTimeSlice

TStreamTimeSlice::TStreamTimeSlice(const AVStream* src) {
  infos.index = -1;
  infos.media_type = -1;
  FMin_ts_count = 1;
  Flast_key_ts = kNaN;
  if (!src) return;
  const AVCodecParameters* par = src->codecpar;
  infos.index = src->index;
  infos.media_type = par ? par->codec_type : AVMEDIA_TYPE_UNKNOWN;
  if (src->start_time != AV_NOPTS_VALUE) infos.timestamp_min = timestamp_to_seconds(src->start_time, src->time_base);
  if (is_video(infos.media_type)) {
    Fhave_delay = par->video_delay > 0;
    infos.frame_duration = seconds_per_frame(src->avg_frame_rate);
    infos.continuous = (src->disposition & kDispositionAttachedPic) == 0;
    FMin_ts_count = codec_id_is_image(par->codec_id) ? 1 : 3;
  } else if (is_audio(infos.media_type)) {
    Fhave_delay = false;
    if (par->sample_rate > 0) {
      const int32_t samples = par->frame_size > 0 ? par->frame_size : audio_frame_samples(par->codec_id);
      infos.frame_duration = static_cast<double>(samples) / par->sample_rate;
    }
    infos.continuous = 1;
  } else {
    infos.continuous = 0;
  }
}

std::unique_ptr<TStreamTimeSlice> TStreamTimeSlice::follow(const TStreamTimeSlice& prev) {
  auto s = std::make_unique<TStreamTimeSlice>();
  s->infos.index = prev.infos.index;
  s->infos.media_type = prev.infos.media_type;
  s->infos.continuous = prev.infos.continuous;
  s->infos.frame_duration = prev.infos.frame_duration;
  s->Flast_key_ts = kNaN;
  return s;
}

void TStreamTimeSlice::InitFromInfos() {
  Fpkt_ts = infos.timestamp_min;
  Flast_key_ts = kNaN;
  if (infos.nb_packet != 0 && Fpkt_duration == 0)
    Fpkt_duration = (infos.timestamp_max - infos.timestamp_min) / infos.nb_packet;
}

bool TStreamTimeSlice::update(double aTimeStamp, double aDuration, int64_t aPosition, int64_t aSize, bool aKeyFrame) {
  const bool has_ts = !std::isnan(aTimeStamp);
  Fhave_ts = has_ts;
  if (!has_ts) {
    Fpkt_ts = pkt_next_ts();
  } else {
    if (Fseek_pending && !complete()) {
      infos.seeked = 1;
      infos.nb_key = 0;
    }
    Fseek_pending = false;
    Fpkt_ts = aTimeStamp;
  }
  if (!(aDuration <= 0)) {
    Fpkt_duration = Fpkt_duration == 0 ? aDuration : min_nan(Fpkt_duration, aDuration);
  } else if (infos.frame_duration != 0) {
    Fpkt_duration = infos.frame_duration;
  } else {
    Fpkt_duration = infos.continuous && !has_ts ? kNaN : 0;
  }
  if (!complete()) {
    if (aKeyFrame && infos.continuous) {
      if (Fseek_pending) {
        Flast_key_ts = kNaN;
        infos.key_distance_max = 0;
        infos.nb_key = 0;
      } else {
        if (infos.nb_key > 1 && !std::isnan(Flast_key_ts) && Fpkt_ts - Flast_key_ts <= kKeyDistanceLimit)
          infos.key_distance_max = max_nan(infos.key_distance_max, Fpkt_ts - Flast_key_ts);
        Flast_key_ts = Fpkt_ts;
        ++infos.nb_key;
      }
    }
    if (infos.nb_ts == 0) {
      infos.timestamp_min = Fpkt_ts;
      infos.timestamp_max = pkt_next_ts();
    } else {
      infos.timestamp_min = min_nan(infos.timestamp_min, Fpkt_ts);
      infos.timestamp_max = max_nan(infos.timestamp_max, pkt_next_ts());
    }
    if (has_ts) ++infos.nb_ts;
    if (aPosition > 0) {
      if (infos.nb_pos == 0) {
        infos.pos_min = aPosition;
        infos.pos_max = aPosition + aSize;
      } else {
        infos.pos_min = std::min(infos.pos_min, aPosition);
        infos.pos_max = std::max(infos.pos_max, aPosition + aSize);
      }
      infos.data_size += aSize;
      ++infos.nb_pos;
    }
    ++infos.nb_packet;
    return true;
  }
  const bool time_fits = infos.nb_ts == 0 || !has_ts ||
                         (infos.timestamp_min - 0.001 <= Fpkt_ts && Fpkt_ts <= infos.timestamp_max + 0.001);
  const bool position_fits =
      aPosition <= 0 || infos.nb_pos == 0 || (infos.pos_min <= aPosition && aPosition <= infos.pos_max);
  return time_fits || position_fits;
}

// ---------------------------------------------------------------------------
// TMonotonicSlice

TMonotonicSlice::TMonotonicSlice(TMonotonicSlice* aprev) {
  if (aprev) {
    FPrev = aprev;
    aprev->FNext = this;
    Findex = aprev->Findex + 1;
    for (const auto& s : aprev->streams_) streams_.push_back(TStreamTimeSlice::follow(*s));
  }
  Fname = "Section #" + std::to_string(Findex + 1);
}

TMonotonicSlice::~TMonotonicSlice() {
  if (FPrev && FPrev->FNext == this) FPrev->FNext = FNext;
  if (FNext && FNext->FPrev == this) FNext->FPrev = FPrev;
}

void TMonotonicSlice::forget(const TMonotonicSlice* gone) {
  if (FPrev == gone) FPrev = nullptr;
  if (FNext == gone) FNext = nullptr;
}

bool TMonotonicSlice::next(TMonotonicSlice*& s) const {
  if (!FNext) return false;
  s = FNext;
  return true;
}

bool TMonotonicSlice::prev(TMonotonicSlice*& s) const {
  if (!FPrev) return false;
  s = FPrev;
  return true;
}

void TMonotonicSlice::AvInit(const AVFormatContext* ctx) {
  streams_.clear();
  if (!ctx) return;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) streams_.push_back(std::make_unique<TStreamTimeSlice>(ctx->streams[i]));
}

bool TMonotonicSlice::complete() const {
  if (streams_.empty()) return false;
  for (const auto& s : streams_)
    if (!s->complete()) return false;
  return true;
}

bool TMonotonicSlice::empty() const {
  for (const auto& s : streams_)
    if (s->infos.nb_packet != 0) return false;
  return true;
}

bool TMonotonicSlice::full_discontinuous() const {
  for (const auto& s : streams_)
    if (!s->infos.is_discontinuous()) return false;
  return true;
}

bool TMonotonicSlice::get_ts_range(double& tsmin, double& tsmax) const {
  if (full_discontinuous()) return false;
  bool found = false;
  for (const auto& s : streams_) {
    if (!is_timed(s->infos.media_type) || s->infos.nb_ts == 0) continue;
    if (!found) {
      tsmin = s->infos.timestamp_min;
      tsmax = s->infos.timestamp_max;
      found = true;
    } else {
      tsmin = min_nan(tsmin, s->infos.timestamp_min);
      tsmax = max_nan(tsmax, s->infos.timestamp_max);
    }
  }
  return found;
}

double TMonotonicSlice::duration() const {
  double lo = 0, hi = 0;
  return get_ts_range(lo, hi) ? hi - lo : 0;
}

// A stream slice counts towards the slice's start and end once it has a time
// stamp: in a slice after the first, every stream has entered at once, and its
// zero range would otherwise pull the start to 0 until its first packet.
bool TMonotonicSlice::has_start(const TStreamTimeSlice& s) {
  return is_timed(s.infos.media_type) && s.entered() && s.infos.nb_ts != 0;
}

double TMonotonicSlice::ts_min() const {
  double r = full_discontinuous() ? 0 : kDblMax;
  for (const auto& s : streams_)
    if (has_start(*s)) r = min_nan(r, s->infos.timestamp_min);
  return r == kDblMax ? kNaN : r;
}

double TMonotonicSlice::ts_max() const {
  double r = full_discontinuous() ? 0 : -kDblMax;
  for (const auto& s : streams_)
    if (has_start(*s)) r = max_nan(r, s->infos.timestamp_max);
  return r == -kDblMax ? kNaN : r;
}

double TMonotonicSlice::offset() const {
  double sum = 0;
  for (const TMonotonicSlice* p = FPrev; p; p = p->FPrev) sum += p->duration();
  return sum;
}

bool TMonotonicSlice::ready() const {
  // An open continuous stream that has no time stamp yet may still move the
  // slice's start: its packets wait for it (or for 8 s of another stream).
  bool all_entered = true;
  for (const auto& s : streams_) {
    if (!s->infos.continuous) continue;
    if (s->infos.ts_span() >= kReadySpan) return true;
    if (!s->complete() && (!s->entered() || s->infos.nb_ts == 0)) all_entered = false;
  }
  return all_entered;
}

int64_t TMonotonicSlice::pos_min() const {
  int64_t lo = 0, hi = 0;
  return get_pos_bounds(lo, hi) ? lo : 0;
}

int64_t TMonotonicSlice::pos_max() const {
  int64_t lo = 0, hi = 0;
  return get_pos_bounds(lo, hi) ? hi : 0;
}

bool TMonotonicSlice::get_pos_bounds(int64_t& position_min, int64_t& position_max) const {
  bool found = false;
  for (const auto& s : streams_) {
    if (!s->infos.has_positions()) continue;
    position_min = found ? std::min(position_min, s->infos.pos_min) : s->infos.pos_min;
    position_max = found ? std::max(position_max, s->infos.pos_max) : s->infos.pos_max;
    found = true;
  }
  return found;
}

bool TMonotonicSlice::have_continuous_complete() const {
  for (const auto& s : streams_)
    if (s->infos.continuous && s->complete()) return true;
  return false;
}

bool TMonotonicSlice::have_continuous_empty() const {
  for (const auto& s : streams_)
    if (s->infos.continuous && s->infos.nb_packet == 0) return true;
  return false;
}

void TMonotonicSlice::signal_end() {
  for (TMonotonicSlice* p = this; p; p = p->FPrev)
    for (const auto& s : p->streams_) s->set_complete(true);
}

void TMonotonicSlice::signal_seek(double seek_pos) {
  for (const auto& s : streams_) {
    s->Fseek_pending = true;
    s->Flast_key_ts = kNaN;
    s->Fpkt_ts = seek_pos;
  }
}

bool TMonotonicSlice::can_enter(double pkt_pts, bool Discontinuous) const {
  double lo = 0, hi = 0;
  if (empty() || !get_ts_range(lo, hi)) return true;
  if (complete()) return lo - 0.001 <= pkt_pts && pkt_pts <= hi + 0.001;
  const double back = Discontinuous ? 0.5 : Fthresold_rev;
  return lo - back <= pkt_pts && pkt_pts <= hi + Fthresold_fwd;
}

TSliceCheckResult TMonotonicSlice::check_update(TMonotonicSlice*& pkt_slice, AVPacket* pkt, const AVStream* st) {
  const int32_t i = pkt->stream_index;
  if (i < 0 || i >= count()) return scr_discard_packet;
  TStreamTimeSlice& s = stream(i);
  double lo = 0, hi = 0;
  const bool have_range = get_ts_range(lo, hi);

  // Decoding order: a dts after its pts is taken back to the pts.
  const bool pts_known = pkt->pts != AV_NOPTS_VALUE;
  if (pts_known && pkt->dts != AV_NOPTS_VALUE && pkt->pts < pkt->dts) pkt->dts = pkt->pts;
  const bool pts_usable = pts_known && pkt->pts < kUsableTimestampLimit;
  const bool dts_usable = pkt->dts != AV_NOPTS_VALUE && pkt->dts < kUsableTimestampLimit;
  if (pts_usable && dts_usable && pkt->pts != pkt->dts && !s.Fhave_delay) s.Fhave_delay = true;

  double t = kNaN;
  if (dts_usable) {
    t = timestamp_to_seconds(pkt->dts, st->time_base);
  } else if (pts_usable && !s.Fhave_delay) {
    pkt->dts = pkt->pts;
    t = timestamp_to_seconds(pkt->dts, st->time_base);
  }

  double d = 0;
  if (pkt->duration != 0) {
    d = timestamp_to_seconds(pkt->duration, st->time_base);
  } else if (is_video(s.infos.media_type)) {
    // The codec parameters have no frame rate of their own with older FFmpeg:
    // the compatibility layer answers with the stream's average rate.
    const AVRational rates[] = {st->avg_frame_rate, ffcompat::codecpar_framerate(st->codecpar, st), st->r_frame_rate,
                                AVRational{st->time_base.den, st->time_base.num}};
    for (const AVRational& r : rates) {
      if (r.num == 0 || r.den == 0) continue;
      const double f = static_cast<double>(r.num) / r.den;
      if (f >= 0.9 && f <= 240) {
        d = 1 / f;
        break;
      }
    }
  } else if (is_audio(s.infos.media_type) && st->codecpar->sample_rate != 0) {
    d = static_cast<double>(st->codecpar->frame_size) / st->codecpar->sample_rate;
  }

  double wlo, whi;
  if (s.infos.continuous) {
    if (!std::isnan(s.Fpkt_ts)) {
      wlo = s.Fpkt_ts - max_nan(Fthresold_rev, s.infos.key_distance_max);
      whi = s.Fpkt_ts + Fthresold_fwd;
    } else if (!have_range) {
      wlo = kDblMinPos;
      whi = kDblMax;
    } else {
      wlo = lo - 0.001;
      whi = hi + 0.001;
    }
  } else if (!have_range) {
    wlo = kDblMinPos;
    whi = kDblMax;
  } else if (have_continuous_complete()) {
    wlo = lo - 0.1;
    whi = hi + 0.1;
  } else {
    wlo = lo - Fthresold_rev;
    whi = hi + Fthresold_fwd;
  }
  const bool in_window = wlo <= t && t <= whi;
  const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;

  const bool inside = s.infos.is_other_media() || s.infos.nb_packet == 0 || std::isnan(t) || s.Fseek_pending ||
                      in_window;
  if (inside) {
    pkt_slice = this;
    if (s.Fseek_pending && s.infos.nb_ts == 0 && is_timed(st->codecpar->codec_type)) {
      s.infos.nb_ts = 1;
      if (s.infos.nb_pos == 0) s.infos.nb_pos = 1;
      s.infos.timestamp_min = st->start_time != AV_NOPTS_VALUE ? timestamp_to_seconds(st->start_time, st->time_base) : 0;
    }
    const int32_t type = s.infos.media_type;
    if (is_video(type) || is_audio(type))
      return s.update(t, d, pkt->pos, pkt->size, key) ? scr_inside : scr_discard_packet;
    if (is_subtitle(type))
      return in_window && s.update(t, d, pkt->pos, pkt->size, key) ? scr_inside : scr_discard_packet;
    return scr_inside;
  }

  if (FPrev && have_continuous_empty()) {
    if (i < FPrev->count()) {
      const double end = FPrev->stream(i).infos.timestamp_max;
      if (end - Fthresold_rev <= t && t <= end + Fthresold_fwd) {
        for (const auto& ps : FPrev->streams_) ps->set_complete(false);
        pkt_slice = FPrev;
        return scr_discard_section;
      }
    }
    return search(pkt_slice, i, t, d, pkt);
  }

  if (!FPrev && s.infos.nb_ts == 1) {
    // The stream's first time stamp was bogus: its start is this packet.
    s.infos.timestamp_min = t - d;
    s.infos.timestamp_max = t;
    if (s.infos.nb_key != 0) s.Flast_key_ts = t - d;
    s.update(t, d, pkt->pos, pkt->size, key);
    pkt_slice = this;
    return scr_patch_timestamp;
  }
  return search(pkt_slice, i, t, d, pkt);
}

TSliceCheckResult TMonotonicSlice::search(TMonotonicSlice*& pkt_slice, int32_t i, double t, double d,
                                          const AVPacket* pkt) {
  const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
  pkt_slice = this;
  TStreamTimeSlice* c = &stream(i);
  while (pkt_slice->FNext) {
    c->set_complete(true);
    pkt_slice = pkt_slice->FNext;
    if (i >= pkt_slice->count()) return scr_discard_packet;
    c = &pkt_slice->stream(i);
    if (pkt_slice->can_enter(t, c->infos.is_discontinuous()))
      return c->update(t, d, pkt->pos, pkt->size, key) ? scr_next : scr_discard_packet;
  }
  for (const auto& s : streams_)
    if (s->infos.is_other_media()) s->set_complete(true);
  auto n = std::make_unique<TMonotonicSlice>(this);
  n->stream(i).update(t, d, pkt->pos, pkt->size, key);
  const int32_t type = n->stream(i).infos.media_type;
  if (is_video(type) || is_audio(type)) {
    pkt_slice = n.release();
    return scr_add;
  }
  n.reset();
  pkt_slice = this;
  return scr_discard_packet;
}

bool TMonotonicSlice::SaveToStream(TStream& s) const {
  const int32_t length = static_cast<int32_t>(Fname.size());
  if (!TStreamHelper::try_write(s, &length, 4)) return false;
  if (length > 0 && !TStreamHelper::try_write(s, Fname.data(), length)) return false;
  const int32_t c = count();
  const int32_t r = sizeof(TStreamSlice);
  if (!TStreamHelper::try_write(s, &c, 4) || !TStreamHelper::try_write(s, &r, 4)) return false;
  for (const auto& st : streams_)
    if (!TStreamHelper::try_write(s, &st->infos, sizeof(TStreamSlice))) return false;
  return true;
}

bool TMonotonicSlice::LoadFromStream(TStream& s) {
  streams_.clear();
  int32_t length = 0;
  if (!TStreamHelper::try_read(s, &length, 4)) return false;
  if (length < 0 || length > bytes_left(s)) return false;
  std::string name(static_cast<size_t>(length), '\0');
  if (length > 0 && !TStreamHelper::try_read(s, name.data(), length)) return false;
  Fname = std::move(name);
  int32_t c = 0, r = 0;
  if (!TStreamHelper::try_read(s, &c, 4) || !TStreamHelper::try_read(s, &r, 4)) return false;
  // A record takes at least one byte; the count is bounded by what is left.
  if (c < 0 || r <= 0 || uint64_t(c) * uint64_t(r) > uint64_t(bytes_left(s))) return false;
  for (int32_t k = 0; k < c; ++k) {
    if (r == int32_t{sizeof(TStreamSlice)}) {
      auto st = std::make_unique<TStreamTimeSlice>(nullptr);
      if (!TStreamHelper::try_read(s, &st->infos, sizeof(TStreamSlice))) return false;
      st->InitFromInfos();
      streams_.push_back(std::move(st));
    } else {
      auto st = std::make_unique<TStreamTimeSlice>();
      const int32_t part = std::min<int32_t>(r, sizeof(TStreamSlice));
      if (!TStreamHelper::try_read(s, &st->infos, part)) return false;
      st->Fpkt_ts = st->infos.timestamp_min;
      streams_.push_back(std::move(st));
      if (r > part && !TStreamHelper::skip(s, r - part)) return false;
    }
  }
  return true;
}

}  // namespace qel
