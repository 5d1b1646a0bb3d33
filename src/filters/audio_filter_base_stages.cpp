// The audio stage base, the audio chain and the sample-format stage.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/utils_highres_time.h"
#include "filters/audio_filter_base.h"

namespace qel {

QEL_CLASS_PROPS(Taudio_filter_base) { return {}; }
QEL_CLASS_PROPS(Taudio_filter_Chain) { return {}; }
QEL_CLASS_PROPS(Taudioformat_filter) {
  return {QEL_PGS(sample_fmt, sample_fmt, set_sample_fmt), QEL_PGS(do_copy, do_copy, set_do_copy)};
}

// ---------------------------------------------------------------------------
// Taudio_filter_base

Taudio_filter_base::~Taudio_filter_base() {
  Faudio_in.free(true);
  Faudio_out.free(true);
}

Efilter_result Taudio_filter_base::process(PAudioSampleBase& audio_io, void* extradata) {
  std::lock_guard lock(monitor());
  if (!FEnabled) return prDisabled;
  Efilter_result result = setup(*audio_io, extradata);
  if (result == prOk) {
    FDirty = false;
    const THRTimeStamp start = THRTimeStamp::Now();
    result = apply(*audio_io, extradata);
    if (result == prOk) audio_io = &Faudio_out;
    FTicks += THRTimeStamp::Now().Ticks - start.Ticks;
  }
  ++FStats[result];
  return result;
}

void Taudio_filter_base::UnInit() {
  std::lock_guard lock(monitor());
  Faudio_in.free(true);
  Faudio_out.free(true);
}

Efilter_result Taudio_filter_base::setup(TAudioSampleBase& audio, void*) {
  if (audio.sample_count <= 0) return prSkip;
  FChanged = !Faudio_in.compare(audio);
  Faudio_in.map(audio, false);  // only its format is read later
  return prOk;
}

Efilter_result Taudio_filter_base::apply(TAudioSampleBase& audio, void*) {
  return Faudio_out.add(audio) ? prOk : prError;
}

// ---------------------------------------------------------------------------
// Taudio_filter_Chain

Tfilter_pool& audio_filter_pool() {
  static Tfilter_pool pool;
  return pool;
}

PAudioSampleBase Taudio_filter_Chain::process(PAudioSampleBase audio_in, void* extradata) {
  struct ListLock {
    const Taudio_filter_Chain& chain;
    const TFilterList& list;
    explicit ListLock(const Taudio_filter_Chain& c) : chain(c), list(c.lock_list()) {}
    ~ListLock() { chain.unlock_list(); }
  } lock(*this);
  PAudioSampleBase current = audio_in;
  for (const auto& f : lock.list) {
    auto* stage = dynamic_cast<Taudio_filter_base*>(f.get());
    if (stage != nullptr && stage->process(current, extradata) == prFail) break;
  }
  return current;
}

// ---------------------------------------------------------------------------
// Conversions the shared table does not have: any channel count.

namespace {

// Unsigned 8-bit samples are centred on 128.
float u8_scaled(uint8_t v) { return static_cast<float>((static_cast<int32_t>(v) - 128) / 128.0); }

void u8_to_fltp(const uint8_t* const* src, uint8_t* const* dst, int32_t n, int32_t channels) {
  const uint8_t* s = src[0];
  for (int32_t c = 0; c < channels; ++c) {
    auto* d = reinterpret_cast<float*>(dst[c]);
    for (int32_t i = 0; i < n; ++i) d[i] = u8_scaled(s[static_cast<int64_t>(i) * channels + c]);
  }
}

void u8p_to_fltp(const uint8_t* const* src, uint8_t* const* dst, int32_t n, int32_t channels) {
  for (int32_t c = 0; c < channels; ++c) {
    auto* d = reinterpret_cast<float*>(dst[c]);
    for (int32_t i = 0; i < n; ++i) d[i] = u8_scaled(src[c][i]);
  }
}

void s16_to_fltp_any(const uint8_t* const* src, uint8_t* const* dst, int32_t n, int32_t channels) {
  const auto* s = reinterpret_cast<const int16_t*>(src[0]);
  for (int32_t c = 0; c < channels; ++c) {
    auto* d = reinterpret_cast<float*>(dst[c]);
    for (int32_t i = 0; i < n; ++i) d[i] = static_cast<float>(s[static_cast<int64_t>(i) * channels + c]) / 32768.0f;
  }
}

// Interleaved 32-bit values to planes and back (a plain copy for one channel).
void deinterleave32_any(const uint8_t* const* src, uint8_t* const* dst, int32_t n, int32_t channels) {
  const auto* s = reinterpret_cast<const uint32_t*>(src[0]);
  for (int32_t c = 0; c < channels; ++c) {
    auto* d = reinterpret_cast<uint32_t*>(dst[c]);
    for (int32_t i = 0; i < n; ++i) d[i] = s[static_cast<int64_t>(i) * channels + c];
  }
}

void interleave32_any(const uint8_t* const* src, uint8_t* const* dst, int32_t n, int32_t channels) {
  auto* d = reinterpret_cast<uint32_t*>(dst[0]);
  for (int32_t c = 0; c < channels; ++c) {
    const auto* s = reinterpret_cast<const uint32_t*>(src[c]);
    for (int32_t i = 0; i < n; ++i) d[static_cast<int64_t>(i) * channels + c] = s[i];
  }
}

// Scaled, limited and truncated toward zero; a NaN sample gives silence.
void fltp_to_s16_any(const uint8_t* const* src, uint8_t* const* dst, int32_t n, int32_t channels) {
  auto* d = reinterpret_cast<int16_t*>(dst[0]);
  for (int32_t c = 0; c < channels; ++c) {
    const auto* s = reinterpret_cast<const float*>(src[c]);
    for (int32_t i = 0; i < n; ++i) {
      const float v = s[i] * 32768.0f;
      d[static_cast<int64_t>(i) * channels + c] =
          std::isnan(v) ? int16_t{0} : static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
    }
  }
}

void fltp_to_s32_any(const uint8_t* const* src, uint8_t* const* dst, int32_t n, int32_t channels) {
  auto* d = reinterpret_cast<int32_t*>(dst[0]);
  for (int32_t c = 0; c < channels; ++c) {
    const auto* s = reinterpret_cast<const float*>(src[c]);
    for (int32_t i = 0; i < n; ++i) {
      const double v = static_cast<double>(s[i]) * 2147483647.0;
      d[static_cast<int64_t>(i) * channels + c] =
          std::isnan(v) ? 0 : static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
    }
  }
}

}  // namespace

bool select_format_convert(AVSampleFormat from, AVSampleFormat to, int32_t channels, TSampleConvertProc& proc,
                           bool& copy) {
  proc = nullptr;
  copy = false;
  if (channels <= 0) return false;
  if (from == to) {
    copy = true;
    return true;
  }
  const TSampleConversions& t = sample_conversions();
  if (to == AV_SAMPLE_FMT_FLTP) {
    switch (from) {
      case AV_SAMPLE_FMT_U8: proc = u8_to_fltp; break;
      case AV_SAMPLE_FMT_U8P: proc = u8p_to_fltp; break;
      case AV_SAMPLE_FMT_S16:
        proc = channels == 1   ? t.s16_to_fltp_mono
               : channels == 2 ? t.s16_to_fltp_stereo
               : channels == 6 ? t.s16_to_fltp_6ch
                               : s16_to_fltp_any;
        break;
      case AV_SAMPLE_FMT_S16P: proc = t.s16p_to_fltp; break;
      case AV_SAMPLE_FMT_S32: proc = t.s32_to_fltp; break;
      case AV_SAMPLE_FMT_S32P: proc = t.s32p_to_fltp; break;
      case AV_SAMPLE_FMT_FLT:
        proc = channels == 2 ? t.deinterleave32_stereo : channels == 6 ? t.deinterleave32_6ch : deinterleave32_any;
        break;
      default: break;
    }
  } else if (from == AV_SAMPLE_FMT_FLTP) {
    switch (to) {
      case AV_SAMPLE_FMT_S16:
        proc = channels == 2 ? t.fltp_to_s16_stereo : channels == 6 ? t.fltp_to_s16_6ch : fltp_to_s16_any;
        break;
      // Six channels take the general routine too: the table has no six-channel form.
      case AV_SAMPLE_FMT_S32: proc = channels == 2 ? t.fltp_to_s32_stereo : fltp_to_s32_any; break;
      case AV_SAMPLE_FMT_FLT: proc = channels == 6 ? t.interleave32_6ch : interleave32_any; break;
      default: break;
    }
  }
  return proc != nullptr;
}

// ---------------------------------------------------------------------------
// Taudioformat_filter

int32_t Taudioformat_filter::sample_fmt() const {
  std::lock_guard lock(monitor());
  return FFormat;
}

void Taudioformat_filter::set_sample_fmt(int32_t value) {
  if (value < -1 || value > 9) value = -1;
  set_format(static_cast<AVSampleFormat>(value));
}

void Taudioformat_filter::set_format(AVSampleFormat value) { store_setting(FFormat, value); }

bool Taudioformat_filter::do_copy() const {
  std::lock_guard lock(monitor());
  return Fdo_copy;
}

void Taudioformat_filter::set_do_copy(bool value) { store_setting(Fdo_copy, value); }

Efilter_result Taudioformat_filter::setup(TAudioSampleBase& audio, void* extradata) {
  if (audio.sample_format == FFormat && !Fdo_copy) return prSkip;
  const Efilter_result base = Taudio_filter_base::setup(audio, extradata);
  if (base != prOk) return base;
  if (FChanged || FDirty) {
    Faudio_out.map(audio, true);
    Faudio_out.sample_format = FFormat;
    select_format_convert(audio.sample_format, FFormat, audio.channels(), FConvert, Fcopy);
  }
  return FConvert != nullptr || Fcopy ? prOk : prSkip;
}

Efilter_result Taudioformat_filter::apply(TAudioSampleBase& audio, void*) {
  if (audio.sample_count <= 0) return prOk;
  if (FConvert == nullptr && !Fcopy) return prSkip;
  // Samples the next stage left in the output keep the output's time stamp.
  if (Faudio_out.sample_count == 0) Faudio_out.timestamp = audio.timestamp;
  if (Fcopy) {
    if (!Faudio_out.add(audio)) return prError;
  } else {
    const int32_t n = audio.sample_count;
    std::vector<uint8_t*> src(static_cast<size_t>(std::max(audio.plane_count(), 1)));
    std::vector<uint8_t*> dst(static_cast<size_t>(std::max(Faudio_out.plane_count(), 1)));
    if (audio.get_samples_buffer_table(src.data(), 0) == 0) return prError;
    if (!Faudio_out.inc_samples(dst.data(), n)) return prError;
    FConvert(src.data(), dst.data(), n, audio.channels());
  }
  audio.delete_samples(-1, true);
  return prOk;
}

}  // namespace qel
