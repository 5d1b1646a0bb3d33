// The time-stamp monotonizer: slices of one input laid end to end, the queue
// that holds packets until their slice is ready, seeks, and the saved block.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/rtl_exceptions.h"
#include "core/utils_codecs.h"
#include "core/utils_streams.h"
#include "crypto/crypto_hashes.h"
#include "ffmpeg/FFmpeg_avpacket_utils.h"
#include "ffmpeg/ffmpeg_records.h"
#include "os/U_ThreadUtils.h"

namespace qel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kStreamOffsetGap = 30.0;  // seconds between stream starts that call for offsets
constexpr int64_t kHashSampleSize = 2048;
constexpr uint32_t kTrue32 = 0xFFFFFFFF;
// Smallest stream form of a slice: name length, record count, record size.
constexpr uint64_t kMinSliceForm = 12;

double max_nan(double a, double b) { return std::isnan(a) || std::isnan(b) ? kNaN : (a > b ? a : b); }

bool is_av(int32_t type) { return type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO; }
bool is_timed(int32_t type) { return is_av(type) || type == AVMEDIA_TYPE_SUBTITLE; }

double us_to_seconds(int64_t us) { return us == AV_NOPTS_VALUE ? kNaN : static_cast<double>(us) / 1000000.0; }

int64_t bytes_left(TStream& s) {
  const int64_t size = s.GetSize();
  const int64_t position = s.GetPosition();
  return size > position && position >= 0 ? size - position : 0;
}

// a + b held at the 64-bit limits: seek targets are built from positions and
// times that a damaged block may carry.
int64_t add_saturated(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// A stamp moved by a stream offset; no stamp when the result has no 64-bit value.
int64_t shifted_stamp(int64_t t, int64_t offset) {
  int64_t r;
  if (t == AV_NOPTS_VALUE || __builtin_add_overflow(t, offset, &r)) return AV_NOPTS_VALUE;
  return r;
}

// Reads exactly n bytes at offset through the raw callbacks.
bool read_sample(AVIOContext* io, int64_t offset, uint8_t* buffer, int n) {
  if (io->seek(io->opaque, offset, SEEK_SET) != offset) return false;
  int got = 0;
  while (got < n) {
    const int r = io->read_packet(io->opaque, buffer + got, n - got);
    if (r <= 0) return false;
    got += r;
  }
  return true;
}

}  // namespace

TMonotonizer::TMonotonizer() : Fstored_packet(std::make_unique<TStoredPacketQueue>()) { Clear(); }

TMonotonizer::~TMonotonizer() {
  Clear();
}

void TMonotonizer::Clear_packets() { Fstored_packet->Clear(); }

bool TMonotonizer::has_packet() const { return !Fstored_packet->empty(); }

int32_t TMonotonizer::queued_count() const { return Fstored_packet->Getcount(); }

void TMonotonizer::Clear() {
  for (const auto& s : Fslices) s->detach();
  Fslices.clear();
  FPatch.Clear();
  Clear_packets();
  FStream_slices.clear();
  Fpacket_Offset.clear();
  Fcurrent_slice = nullptr;
  std::memset(&FHeader, 0, sizeof FHeader);
  Fseek_issued = false;
}

void TMonotonizer::remove_slice(TMonotonicSlice* S) {
  auto it = std::find_if(Fslices.begin(), Fslices.end(), [S](const auto& p) { return p.get() == S; });
  if (it == Fslices.end()) return;
  Fslices.erase(it);  // relinks its neighbours
  for (const auto& o : Fslices) o->forget(S);
  if (Fcurrent_slice == S) Fcurrent_slice = nullptr;
  std::replace(FStream_slices.begin(), FStream_slices.end(), S, static_cast<TMonotonicSlice*>(nullptr));
}

// ---------------------------------------------------------------------------
// Binding to an input

void TMonotonizer::avinit(AVFormatContext* aCtx, bool rtp_stream, int64_t source_mtime) {
  Clear();
  FCtx = aCtx;
  FRtp_Stream = rtp_stream;
  Fsource_mtime = source_mtime;
  if (!aCtx) return;

  // FLV inputs report the container's start, not the streams': move the
  // start to the earliest stream.
  if (aCtx->iformat && aCtx->iformat->name && std::strcmp(aCtx->iformat->name, "flv") == 0) {
    int64_t earliest = AV_NOPTS_VALUE;
    for (unsigned i = 0; i < aCtx->nb_streams; ++i) {
      const AVStream* st = aCtx->streams[i];
      if (!is_timed(st->codecpar->codec_type) || st->start_time == AV_NOPTS_VALUE) continue;
      const int64_t us = round_to_int64(static_cast<double>(st->start_time) * st->time_base.num * 1000000.0 /
                                        st->time_base.den);
      if (us != AV_NOPTS_VALUE && (earliest == AV_NOPTS_VALUE || us < earliest)) earliest = us;
    }
    if (earliest != AV_NOPTS_VALUE) {
      aCtx->start_time = earliest;
      if (aCtx->duration != AV_NOPTS_VALUE) aCtx->duration -= earliest;
    }
  }
  FHeader.av_start = aCtx->start_time;

  // A duration beyond a day or below a second is taken as unknown.
  const double seconds = us_to_seconds(aCtx->duration);
  if (!(seconds >= 1 && seconds <= 86400)) aCtx->duration = AV_NOPTS_VALUE;
  FHeader.av_duration = aCtx->duration;
  FUnknow_duration = aCtx->duration == 0 || aCtx->duration == AV_NOPTS_VALUE;

  FHeader.file_size = 0;
  if (!rtp_stream && aCtx->pb && aCtx->pb->seek)
    FHeader.file_size = std::max<int64_t>(0, aCtx->pb->seek(aCtx->pb->opaque, 0, AVSEEK_SIZE));

  FDiscontinuous = aCtx->duration == AV_NOPTS_VALUE || aCtx->duration < 1 ||
                   (aCtx->iformat && (aCtx->iformat->flags & AVFMT_TS_DISCONT));

  FStream_slices.assign(aCtx->nb_streams, nullptr);
  auto first = std::make_unique<TMonotonicSlice>(nullptr);
  first->Fthresold_fwd = Fthresold_fwd;
  first->Fthresold_rev = Fthresold_rev;
  Fcurrent_slice = first.get();
  Fslices.push_back(std::move(first));

  if (!rtp_stream) compute_hash(aCtx->pb);
  init_packet_offset(aCtx);
  for (const auto& s : Fslices) s->AvInit(aCtx);
  std::fill(FStream_slices.begin(), FStream_slices.end(), Fcurrent_slice);
}

bool TMonotonizer::compute_hash(AVIOContext* IoCtx) {
  FHeader.hash_type = 1;
  std::memset(FHeader.hash, 0, sizeof FHeader.hash);
  const int64_t size = FHeader.file_size;
  if (size <= 0 || !IoCtx || !IoCtx->read_packet || !IoCtx->seek) return false;
  const int n = static_cast<int>(std::min(size, kHashSampleSize));
  std::vector<int64_t> offsets{0};
  if (size >= 2 * n) offsets.push_back(size - n);
  if (size >= 4 * n) offsets.push_back(size / 2);

  const int64_t saved = IoCtx->seek(IoCtx->opaque, 0, SEEK_CUR);
  std::vector<uint8_t> sample(static_cast<size_t>(n));
  std::shared_ptr<THaval> h = THaval::create_buggy();
  h->Init();
  bool ok = true;
  for (const int64_t offset : offsets) {
    if (!read_sample(IoCtx, offset, sample.data(), n)) {
      ok = false;
      break;
    }
    h->Update(sample.data(), n);
  }
  if (saved >= 0) IoCtx->seek(IoCtx->opaque, saved, SEEK_SET);
  if (!ok) return false;
  // The size alone does not tell a file changed in place from its old self.
  h->Update(&Fsource_mtime, sizeof Fsource_mtime);
  h->Finish(FHeader.hash);
  return true;
}

int32_t TMonotonizer::init_packet_offset(const AVFormatContext* aCtx) {
  const unsigned n = aCtx ? aCtx->nb_streams : 0;
  FHeader.nb_streams = static_cast<int32_t>(n);
  double lo = kDblMax, hi = kDblMinPos;
  bool any = false;
  for (unsigned i = 0; i < n; ++i) {
    const AVStream* st = aCtx->streams[i];
    if (!is_av(st->codecpar->codec_type) || st->start_time == AV_NOPTS_VALUE) continue;
    const double start = timestamp_to_seconds(st->start_time, st->time_base);
    lo = std::min(lo, start);
    hi = std::max(hi, start);
    any = true;
  }
  if (!any || hi - lo < kStreamOffsetGap) {
    Fpacket_Offset.clear();
    FHeader.have_stream_offset = 0;
    return 0;
  }
  FHeader.have_stream_offset = kTrue32;
  Fpacket_Offset.assign(n, 0);
  int32_t moved = 0;
  for (unsigned i = 0; i < n; ++i) {
    const AVStream* st = aCtx->streams[i];
    // A stream whose start is not known keeps its time stamps.
    if (!is_av(st->codecpar->codec_type) || st->start_time == AV_NOPTS_VALUE) continue;
    if (timestamp_to_seconds(st->start_time, st->time_base) - lo < kStreamOffsetGap) continue;
    Fpacket_Offset[i] = add_saturated(seconds_to_timestamp(lo, st->time_base), -st->start_time);
    ++moved;
  }
  return moved;
}

// ---------------------------------------------------------------------------
// Packets

void TMonotonizer::handle_packet(AVPacket*& pkt, double time_offset, bool aSkipPktData) {
  if (!pkt) return;
  struct TConsume {
    AVPacket*& p;
    ~TConsume() { av_packet_free(&p); }
  } consume{pkt};
  // A packet handled again after a section was removed starts from its
  // stamps as read: the stream offset and the decoding-order fix are applied
  // once.
  const int64_t read_pts = pkt->pts, read_dts = pkt->dts;
  for (;;) {
    const TPacketPatch* pp = nullptr;
    if (FPatch.find_patch(pkt, pp) && !pp->Patch(pkt)) return;

    const int32_t i = pkt->stream_index;
    if (i < 0 || static_cast<size_t>(i) >= FStream_slices.size() || !FCtx ||
        static_cast<unsigned>(i) >= FCtx->nb_streams)
      return;
    TMonotonicSlice* S = FStream_slices[static_cast<size_t>(i)];
    if (S)
      Fcurrent_slice = S;
    else
      S = Fcurrent_slice;
    if (!S) return;

    if (FHeader.have_stream_offset && static_cast<size_t>(i) < Fpacket_Offset.size()) {
      const int64_t off = Fpacket_Offset[static_cast<size_t>(i)];
      pkt->pts = shifted_stamp(pkt->pts, off);
      pkt->dts = shifted_stamp(pkt->dts, off);
    }

    TMonotonicSlice* pkt_slice = nullptr;
    const TSliceCheckResult r = S->check_update(pkt_slice, pkt, FCtx->streams[i]);
    switch (r) {
      case scr_add:
        Fslices.emplace_back(pkt_slice);
        for (unsigned k = 0; k < FCtx->nb_streams && k < FStream_slices.size(); ++k) {
          const AVCodecParameters* par = FCtx->streams[k]->codecpar;
          if (par && !is_timed(par->codec_type)) FStream_slices[k] = pkt_slice;
        }
        break;
      case scr_discard_packet:
        return;
      case scr_discard_section:
        drop_section_packets(S);
        std::replace(FStream_slices.begin(), FStream_slices.end(), S, pkt_slice);
        if (Fcurrent_slice == S) Fcurrent_slice = pkt_slice;
        remove_slice(S);
        pkt->pts = read_pts;
        pkt->dts = read_dts;
        aSkipPktData = false;
        continue;
      case scr_patch_timestamp:
        restamp_section_packets(S, i);
        break;
      case scr_inside:
      case scr_next:
        break;
    }
    FStream_slices[static_cast<size_t>(i)] = pkt_slice;
    push_packet(pkt, pkt_slice, time_offset, aSkipPktData);
    return;
  }
}

void TMonotonizer::drop_section_packets(TMonotonicSlice* S) {
  Fstored_packet->Scan([this, S](IStored_AVpacketPtr& item, bool&) {
    if (item->section() != S) return;
    const TPacketPatch* pp = nullptr;
    if (!FPatch.find_patch(item->av_pkt(), pp)) FPatch.add().add_matcher(item->av_pkt(), kPatchMatchValues);
    item->clear_section();
  });
}

void TMonotonizer::restamp_section_packets(TMonotonicSlice* S, int32_t i) {
  if (i >= S->count()) return;
  const TStreamSlice& infos = S->stream(i).infos;
  int64_t k = 0;
  Fstored_packet->Scan([&](IStored_AVpacketPtr& item, bool&) {
    AVPacket* p = item->av_pkt();
    if (item->section() != S || !p || p->stream_index != i || !item->stream_ref()) return;
    const TPacketPatch* pp = nullptr;
    if (!FPatch.find_patch(p, pp)) {
      const double ts = infos.timestamp_min + static_cast<double>(k) * infos.frame_duration;
      item->set_pkt_timestamp(ts);
      ++k;
      TPacketPatch& patch = FPatch.add();
      patch.add_matcher(p, kPatchMatchValues);
      p->pts = seconds_to_timestamp(ts, item->stream_ref()->time_base);
      patch.add_patcher(p, kRestampValues);
    }
    item->clear_section();
  });
}

bool TMonotonizer::push_packet(AVPacket* pkt, TMonotonicSlice* section, double time_offset, bool aSkipData) {
  if (!pkt) return false;
  IStored_AVpacketPtr stored;
  if (aSkipData) {
    stored = std::make_shared<TStored_AVPacket>(pkt->pts, pkt->dts, pkt->stream_index,
                                                static_cast<uint32_t>(pkt->flags),
                                                static_cast<int32_t>(pkt->duration));
  } else {
    if (!pkt->data || pkt->size <= 0) return false;
    stored = std::make_shared<TStored_AVPacket>(pkt);
  }
  const int32_t i = pkt->stream_index;
  AVStream* st = FCtx && i >= 0 && static_cast<unsigned>(i) < FCtx->nb_streams ? FCtx->streams[i] : nullptr;
  const double ts = section && i >= 0 && i < section->count() ? section->stream(i).Fpkt_ts : kNaN;
  stored->set_extra(st, section, ts, time_offset);
  Fstored_packet->Enqueue(std::move(stored));
  return true;
}

bool TMonotonizer::pop_packet(AVPacket*& pkt, double& time_offset) {
  time_offset = 0;
  IStored_AVpacketPtr first;
  for (;;) {
    if (!Fstored_packet->Peek(first)) return false;
    if (first->section()) break;
    Fstored_packet->Dequeue();  // dropped from this pass
  }
  TMonotonicSlice* S = first->section();
  if (!S->ready()) return false;
  Fstored_packet->Dequeue();
  first->abandon_packet(pkt);
  Fcurrent_slice = S;
  time_offset = first->time_offset() + S->offset() - S->ts_min();
  return true;
}

void TMonotonizer::signal_end(AVFormatContext* aCtx) {
  if (Fseek_issued) return;
  if (!Fslices.empty()) Fslices.back()->signal_end();
  const double total = total_ts_duration();
  if (total > 0 && aCtx) aCtx->duration = round_to_int64(total * 1000000.0);
  FUnknow_duration = false;
}

// ---------------------------------------------------------------------------
// Seeking

ESeekStyle TMonotonizer::perform_seek(double internal_ts, double zb_offset, bool BinSeek_allowed, int64_t& seek_value,
                                      float aPreload) {
  double T = ts_duration();
  if (FUnknow_duration) T = max_nan(T, internal_ts);

  if (Fslices.empty()) {
    // Before any analysis the position is the time line's plus the caller's
    // zero-based offset.
    seek_value = trunc_to_int64((internal_ts + zb_offset) * 1000000.0);
    if (seek_value == 0) return seek_restart;
    return BinSeek_allowed ? seek_binary : seek_timestamp;
  }

  TMonotonicSlice* S = nullptr;
  double rel, D;
  if (Fslices.size() == 1) {
    S = Fslices.front().get();
    rel = internal_ts;
    D = T;
  } else {
    if (internal_ts <= 0) {
      seek_value = 0;
      return seek_restart;
    }
    double sum = 0;
    for (const auto& sl : Fslices) {
      if (sum < internal_ts) S = sl.get();
      sum += sl->duration();
    }
    rel = internal_ts - S->offset();
    D = S->duration();
  }

  const int64_t start = FCtx && FCtx->start_time != AV_NOPTS_VALUE ? FCtx->start_time : 0;
  const double preload = aPreload;
  ESeekStyle style;
  double position;
  if (rel > D) {
    if (T < internal_ts) {
      seek_value = add_saturated(round_to_int64(T * 1000000.0), start);
      style = seek_outside;
      position = T;
    } else {
      const double p = rel - preload;
      seek_value = add_saturated(round_to_int64(p * 1000000.0), start);
      style = seek_timestamp;
      position = p;
    }
  } else {
    const double p = std::max(0.0, rel - preload);
    position = p;
    int64_t pmin = 0, pmax = 0;
    if (BinSeek_allowed && have_regressing_section() && S->get_pos_bounds(pmin, pmax)) {
      if (p > 0)
        seek_value = std::max<int64_t>(
            0, add_saturated(pmin, round_to_int64((static_cast<double>(pmax) - static_cast<double>(pmin)) * p / D)));
      else
        seek_value = std::max<int64_t>(pmin, 0);
      style = seek_binary;
    } else if (S == Fslices.front().get() && internal_ts <= 0) {
      const double tm = S->ts_min();
      seek_value = std::isnan(tm) ? 0 : round_to_int64(tm * 1000000.0);
      style = seek_restart;
      position = 0;
    } else {
      const double tm = S->ts_min();
      seek_value = std::isnan(tm) ? add_saturated(round_to_int64(p * 1000000.0), start)
                                  : round_to_int64((tm + p) * 1000000.0);
      style = seek_timestamp;
    }
  }

  if (S->index() == 0 && !S->complete() && FCtx) {
    for (int32_t k = 0; k < S->count() && static_cast<unsigned>(k) < FCtx->nb_streams; ++k) {
      const AVStream* st = FCtx->streams[k];
      TStreamSlice& infos = S->stream(k).infos;
      infos.nb_pos = std::max<uint32_t>(infos.nb_pos, 1);
      if (infos.nb_ts == 0) {
        infos.nb_ts = 1;
        infos.timestamp_min = st->start_time != AV_NOPTS_VALUE ? timestamp_to_seconds(st->start_time, st->time_base) : 0;
      }
      if (st->duration < 1 || st->duration == AV_NOPTS_VALUE) {
        // Neither the stream nor the input knowing its length leaves the end as it is.
        if (FCtx->duration != AV_NOPTS_VALUE) infos.timestamp_max = us_to_seconds(FCtx->duration);
      } else {
        infos.timestamp_max = max_nan(infos.timestamp_max, timestamp_to_seconds(st->duration, st->time_base));
      }
    }
  }

  S->signal_seek(position);
  std::fill(FStream_slices.begin(), FStream_slices.end(), S);
  Fcurrent_slice = S;
  Fseek_issued = true;
  return style;
}

// ---------------------------------------------------------------------------
// Whole-input figures

double TMonotonizer::total_ts_duration() const {
  double sum = 0;
  for (const auto& s : Fslices) sum += s->duration();
  return sum;
}

double TMonotonizer::total_ts_gaps() const {
  double sum = 0;
  for (size_t k = 1; k < Fslices.size(); ++k) sum += max_nan(0, Fslices[k]->ts_min() - Fslices[k - 1]->ts_max());
  return sum;
}

double TMonotonizer::ts_duration() const {
  const double total = total_ts_duration();
  const bool have_av = FHeader.av_duration != AV_NOPTS_VALUE;
  const double av_seconds = have_av ? static_cast<double>(FHeader.av_duration) / 1000000.0 - total_ts_gaps() : 0;
  if (Completed()) return total == 0 && have_av ? av_seconds : total;
  if (!have_av) return 0;
  return std::isnan(total) ? av_seconds : max_nan(total, av_seconds);
}

bool TMonotonizer::Completed() const {
  if (Fslices.empty()) return false;
  return std::all_of(Fslices.begin(), Fslices.end(), [](const auto& s) { return s->complete(); });
}

double TMonotonizer::start_ts() const {
  if (!Fslices.empty() && Fslices.front()->ready()) return Fslices.front()->ts_min();
  return us_to_seconds(FHeader.av_start);
}

double TMonotonizer::getstream_start_ts(int32_t index) const {
  if (Fslices.empty()) return us_to_seconds(FHeader.av_start);
  const TMonotonicSlice& first = *Fslices.front();
  if (index < 0 || index >= first.count()) throw EArgumentOutOfRangeException("Argument out of range");
  return first.stream(index).infos.timestamp_min;
}

bool TMonotonizer::have_regressing_section() const {
  for (size_t k = 1; k < Fslices.size(); ++k)
    if (Fslices[k]->ts_min() < Fslices[k - 1]->ts_max()) return true;
  return false;
}

bool TMonotonizer::hash_is_zero() const {
  return std::all_of(std::begin(FHeader.hash), std::end(FHeader.hash), [](uint8_t b) { return b == 0; });
}

std::string TMonotonizer::hash_string() const {
  uint8_t folded[16];
  for (int k = 0; k < 16; ++k) folded[k] = FHeader.hash[k] ^ FHeader.hash[k + 16];
  return hex_encode(std::span<const uint8_t>(folded, 16), true);
}

// ---------------------------------------------------------------------------
// The block

bool TMonotonizer::SaveToStream(TStream& s) {
  // Without a digest (a live stream, a failed read) nothing identifies the
  // input: no block is written.
  if (FHeader.hash_type == 0 || hash_is_zero()) return false;
  std::memcpy(FHeader.hdr, kMonotonicSectionsTag, sizeof FHeader.hdr);
  FHeader.vmajor = 0;
  FHeader.vminor = 5;
  FHeader.nb_sections = static_cast<int32_t>(Fslices.size());
  if (!TStreamHelper::try_write(s, &FHeader, sizeof FHeader)) return false;
  if (FHeader.have_stream_offset) {
    std::vector<int64_t> offsets = Fpacket_Offset;
    offsets.resize(static_cast<size_t>(std::max(FHeader.nb_streams, 0)), 0);
    if (!offsets.empty() &&
        !TStreamHelper::try_write(s, offsets.data(), static_cast<int64_t>(offsets.size() * sizeof(int64_t))))
      return false;
  }
  for (const auto& sl : Fslices)
    if (!sl->SaveToStream(s)) return false;
  return FPatch.SaveToStream(s);
}

bool TMonotonizer::LoadFromStream(TStream& s) {
  TMonotonicSectionHeader h{};
  if (!TStreamHelper::try_read(s, &h, sizeof h)) return false;
  if (std::memcmp(h.hdr, kMonotonicSectionsTag, sizeof h.hdr) != 0 || h.vmajor != 0 || h.vminor != 5 ||
      h.file_size != FHeader.file_size)
    return false;
  // The block must name this very input: same digest, and a digest at all.
  const bool stored_zero = std::all_of(std::begin(h.hash), std::end(h.hash), [](uint8_t b) { return b == 0; });
  if (h.hash_type == 0 || h.hash_type != FHeader.hash_type || stored_zero || hash_is_zero() ||
      std::memcmp(h.hash, FHeader.hash, sizeof h.hash) != 0)
    return false;
  // Counts from the file are checked before anything is sized by them.
  const int32_t bound_streams = FCtx ? static_cast<int32_t>(FCtx->nb_streams) : FHeader.nb_streams;
  if (h.nb_sections <= 0 || h.nb_streams < 0 || h.nb_streams != bound_streams) return false;
  const uint64_t offsets_size = h.have_stream_offset ? uint64_t(h.nb_streams) * sizeof(int64_t) : 0;
  if (offsets_size + uint64_t(h.nb_sections) * kMinSliceForm > uint64_t(bytes_left(s))) return false;

  Clear();
  FHeader = h;
  bool ok = true;
  if (h.have_stream_offset) {
    Fpacket_Offset.assign(static_cast<size_t>(h.nb_streams), 0);
    ok = Fpacket_Offset.empty() || TStreamHelper::try_read(s, Fpacket_Offset.data(), static_cast<int64_t>(offsets_size));
  }
  TMonotonicSlice* prev = nullptr;
  for (int32_t k = 0; ok && k < h.nb_sections; ++k) {
    auto sl = std::make_unique<TMonotonicSlice>(prev);
    sl->Fthresold_fwd = Fthresold_fwd;
    sl->Fthresold_rev = Fthresold_rev;
    if (!sl->LoadFromStream(s)) {
      ok = false;
      break;
    }
    prev = sl.get();
    Fslices.push_back(std::move(sl));
  }
  if (ok) ok = FPatch.LoadFromStream(s);
  Fcurrent_slice = ok ? Fslices.front().get() : nullptr;
  FStream_slices.assign(FCtx ? FCtx->nb_streams : 0, Fcurrent_slice);
  return ok;
}

}  // namespace qel
