#include "filters/audio_filter_base.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_stream_io.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace qel {

namespace {

// Bytes every plane carries behind what it holds, zeroed at each allocation.
constexpr size_t kPlaneTail = 128;

// Round to nearest, halves to even; false when the value is not a number or
// does not fit a sample count.
bool round_count(double value, int64_t& out) {
  if (!std::isfinite(value) || std::fabs(value) > 2147483647.0) return false;
  out = static_cast<int64_t>(std::nearbyint(value));
  return true;
}

int16_t saturate16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

}  // namespace

TAudioSampleBase::~TAudioSampleBase() { free(true); }

TAudioSampleBase::TAudioSampleBase(TAudioSampleBase&& other) noexcept { *this = std::move(other); }

TAudioSampleBase& TAudioSampleBase::operator=(TAudioSampleBase&& other) noexcept {
  if (this == &other) return *this;
  free(true);
  timestamp = other.timestamp;
  sample_format = other.sample_format;
  sample_rate = other.sample_rate;
  frame_size = other.frame_size;
  ch_layout = other.ch_layout;  // takes a custom map over
  other.ch_layout = AVChannelLayout{};
  service = other.service;
  sample_count = other.sample_count;
  Changed = other.Changed;
  Fown_buffer = other.Fown_buffer;
  Fowned_planes = other.Fowned_planes;
  // A moved vector keeps its storage, so a view's table pointer stays valid.
  Fview_table = std::move(other.Fview_table);
  Fbuffers = other.Fbuffers;
  other.Fbuffers = nullptr;
  other.Fown_buffer = false;
  other.Fowned_planes = 0;
  other.Fview_table.clear();
  other.free(true);
  return *this;
}

void TAudioSampleBase::set_layout(const AVChannelLayout& layout) {
  if (&layout == &ch_layout) return;
  AVChannelLayout copy{};
  if (av_channel_layout_copy(&copy, &layout) < 0) copy = AVChannelLayout{};
  av_channel_layout_uninit(&ch_layout);
  ch_layout = copy;
}

int32_t TAudioSampleBase::bytes_per_sample() const { return sample_fmt_bytes(sample_format); }
bool TAudioSampleBase::is_planar() const { return sample_fmt_is_planar(sample_format); }
bool TAudioSampleBase::has_timestamp() const { return !std::isnan(timestamp); }

double TAudioSampleBase::duration() const {
  return sample_rate == 0 ? 0.0 : static_cast<double>(sample_count) / sample_rate;
}

double TAudioSampleBase::end_timestamp() const {
  return sample_rate == 0 ? timestamp : timestamp + static_cast<double>(sample_count) / sample_rate;
}

int64_t TAudioSampleBase::step_bytes() const { return is_planar() ? bytes_per_sample() : bytes_per_frame(); }

int64_t TAudioSampleBase::data_size() const { return static_cast<int64_t>(sample_count) * step_bytes(); }

void TAudioSampleBase::free(bool clean_all) {
  if (Fown_buffer && Fbuffers != nullptr) {
    for (int32_t i = 0; i < Fowned_planes; ++i) av_freep(&Fbuffers[i]);
    av_freep(&Fbuffers);
  }
  Fbuffers = nullptr;
  Fown_buffer = false;
  Fowned_planes = 0;
  Fview_table.clear();
  sample_count = 0;
  if (clean_all) {
    av_channel_layout_uninit(&ch_layout);
    ch_layout = AVChannelLayout{};
    timestamp = 0;
    sample_format = AV_SAMPLE_FMT_U8;
    sample_rate = 0;
    frame_size = 0;
    service = AV_AUDIO_SERVICE_TYPE_MAIN;
    Changed = false;
  }
}

bool TAudioSampleBase::compare(const TAudioSampleBase& src) const {
  return sample_format == src.sample_format && service == src.service && sample_rate == src.sample_rate &&
         channels() == src.channels() && ch_layout.order == src.ch_layout.order &&
         channel_layout_mask(ch_layout) == channel_layout_mask(src.ch_layout);
}

bool TAudioSampleBase::points_into_own_planes(const uint8_t* p) const {
  if (!Fown_buffer || Fbuffers == nullptr || p == nullptr) return false;
  const auto held = static_cast<size_t>(std::max<int64_t>(data_size(), 0)) + kPlaneTail;
  for (int32_t i = 0; i < Fowned_planes; ++i)
    if (Fbuffers[i] != nullptr && p >= Fbuffers[i] && p < Fbuffers[i] + held) return true;
  return false;
}

void TAudioSampleBase::become_view(uint8_t* const* table, int32_t planes) {
  Fview_table.assign(table, table + planes);
  Fview_table.push_back(nullptr);
  Fbuffers = Fview_table.data();
  Fown_buffer = false;
  Fowned_planes = 0;
}

bool TAudioSampleBase::map(const TAudioSampleBase& src, bool OnlyExtra) {
  const bool same = compare(src);
  if (&src == this) {
    if (OnlyExtra) {
      AVChannelLayout layout{};
      av_channel_layout_copy(&layout, &ch_layout);
      const AVSampleFormat fmt = sample_format;
      const int32_t rate = sample_rate, fsize = frame_size;
      const AVAudioServiceType svc = service;
      free(true);
      sample_format = fmt;
      sample_rate = rate;
      frame_size = fsize;
      service = svc;
      ch_layout = layout;
    }
    return same;
  }
  if (OnlyExtra) {
    free(true);
    sample_format = src.sample_format;
    sample_rate = src.sample_rate;
    set_layout(src.ch_layout);
    frame_size = src.frame_size;
    service = src.service;
    return same;
  }
  const int32_t planes = src.Fbuffers != nullptr ? std::max(src.plane_count(), 0) : 0;
  std::vector<uint8_t*> table(src.Fbuffers, src.Fbuffers + planes);
  for (uint8_t* p : table)
    if (points_into_own_planes(p)) return same;  // freeing would pull the planes from under the view
  free(false);
  timestamp = src.timestamp;
  sample_format = src.sample_format;
  sample_rate = src.sample_rate;
  frame_size = src.frame_size;
  set_layout(src.ch_layout);
  service = src.service;
  sample_count = src.sample_count;
  Changed = src.Changed;
  if (src.Fbuffers != nullptr) become_view(table.data(), planes);
  return same;
}

bool TAudioSampleBase::map_samples(uint8_t* const* buf, int32_t nb_samples) {
  free(false);
  if (sample_rate <= 0 || channels() <= 0 || frame_size <= 0 || sample_format == AV_SAMPLE_FMT_NONE ||
      bytes_per_sample() <= 0 || buf == nullptr || nb_samples < 0)
    return false;
  become_view(buf, plane_count());
  sample_count = nb_samples;
  return true;
}

bool TAudioSampleBase::alloc_owned(int32_t planes, size_t bytes) {
  if (!Fown_buffer || Fbuffers == nullptr) {
    auto** table = static_cast<uint8_t**>(av_mallocz((static_cast<size_t>(planes) + 1) * sizeof(uint8_t*)));
    if (table == nullptr) return false;
    for (int32_t i = 0; i < planes; ++i) {
      table[i] = static_cast<uint8_t*>(av_malloc(bytes + kPlaneTail));
      if (table[i] == nullptr) {
        for (int32_t k = 0; k < i; ++k) av_freep(&table[k]);
        av_freep(&table);
        return false;
      }
      std::memset(table[i] + bytes, 0, kPlaneTail);
    }
    Fview_table.clear();
    Fbuffers = table;
    Fown_buffer = true;
    Fowned_planes = planes;
    return true;
  }
  if (planes > Fowned_planes) {
    auto** table = static_cast<uint8_t**>(av_realloc(Fbuffers, (static_cast<size_t>(planes) + 1) * sizeof(uint8_t*)));
    if (table == nullptr) return false;
    for (int32_t i = Fowned_planes; i <= planes; ++i) table[i] = nullptr;
    Fbuffers = table;
  }
  for (int32_t i = 0; i < planes; ++i) {
    auto* plane = static_cast<uint8_t*>(av_realloc(Fbuffers[i], bytes + kPlaneTail));
    if (plane == nullptr) return false;
    std::memset(plane + bytes, 0, kPlaneTail);
    Fbuffers[i] = plane;
    if (i >= Fowned_planes) Fowned_planes = i + 1;
  }
  for (int32_t i = planes; i < Fowned_planes; ++i) av_freep(&Fbuffers[i]);
  Fowned_planes = planes;
  Fbuffers[planes] = nullptr;
  return true;
}

bool TAudioSampleBase::grow_to(int64_t total) {
  const int32_t planes = plane_count();
  const int64_t unit = step_bytes();
  if (planes <= 0 || unit <= 0 || total < 0 || total > std::numeric_limits<int32_t>::max()) return false;
  if (total > static_cast<int64_t>((std::numeric_limits<size_t>::max() / 2) / static_cast<uint64_t>(unit)))
    return false;
  const auto bytes = static_cast<size_t>(total * unit);
  if (Fown_buffer) return alloc_owned(planes, bytes);
  // A view (or no table): new owned planes, then the held samples copied over.
  std::vector<uint8_t*> viewed;
  if (Fbuffers != nullptr && sample_count > 0) viewed.assign(Fbuffers, Fbuffers + planes);
  const auto held = static_cast<size_t>(std::min<int64_t>(data_size(), total * unit));
  if (!alloc_owned(planes, bytes)) return false;
  for (size_t i = 0; i < viewed.size(); ++i)
    if (viewed[i] != nullptr && held > 0) std::memcpy(Fbuffers[i], viewed[i], held);
  return true;
}

void TAudioSampleBase::zero_samples(int32_t at, int32_t count) {
  if (Fbuffers == nullptr || count <= 0) return;
  const int64_t unit = step_bytes();
  for (int32_t i = 0; i < plane_count(); ++i)
    if (Fbuffers[i] != nullptr)
      std::memset(Fbuffers[i] + static_cast<int64_t>(at) * unit, 0, static_cast<size_t>(count * unit));
}

bool TAudioSampleBase::add_samples(const uint8_t* const* src_buffers, int32_t nb_samples) {
  if (nb_samples <= 0) return true;
  if (src_buffers == nullptr) return false;
  const int32_t planes = plane_count();
  const int64_t unit = step_bytes();
  if (planes <= 0 || unit <= 0 || unit > std::numeric_limits<int32_t>::max()) return false;
  const auto bytes = static_cast<size_t>(nb_samples * unit);
  // Samples taken from this record's own planes are copied aside first: growing
  // may move the planes.
  std::vector<std::vector<uint8_t>> aside;
  std::vector<const uint8_t*> from(src_buffers, src_buffers + (is_planar() ? planes : 1));
  for (size_t i = 0; i < from.size(); ++i) {
    if (!points_into_own_planes(from[i])) continue;
    if (aside.empty()) aside.resize(from.size());
    aside[i].assign(from[i], from[i] + bytes);
    from[i] = aside[i].data();
  }
  if (!grow_to(static_cast<int64_t>(sample_count) + nb_samples)) return false;
  const auto offset = static_cast<size_t>(data_size());
  for (int32_t i = 0; i < planes; ++i) {
    const uint8_t* source = is_planar() ? from[static_cast<size_t>(i)] : from[0];
    if (source != nullptr)
      std::memcpy(Fbuffers[i] + offset, source, bytes);
    else
      std::memset(Fbuffers[i] + offset, 0, bytes);
  }
  sample_count += nb_samples;
  return true;
}

bool TAudioSampleBase::inc_samples(uint8_t** D, int32_t nb_samples) {
  if (nb_samples < 0) return false;
  if (nb_samples > 0 && !grow_to(static_cast<int64_t>(sample_count) + nb_samples)) return false;
  if (D != nullptr) get_samples_buffer_table(D, sample_count);
  sample_count += nb_samples;
  return true;
}

bool TAudioSampleBase::reserve_samples(int32_t nb_samples) {
  if (sample_count >= nb_samples) return true;
  if (!grow_to(nb_samples)) return false;
  sample_count = nb_samples;
  return true;
}

int32_t TAudioSampleBase::get_samples_buffer_table(uint8_t** table, int32_t at_sample) const {
  if (Fbuffers == nullptr || table == nullptr) return 0;
  const int64_t at = std::max(at_sample, 0);
  if (is_planar()) {
    for (int32_t i = 0; i < channels(); ++i)
      table[i] = Fbuffers[i] != nullptr ? Fbuffers[i] + at * bytes_per_sample() : nullptr;
    return channels();
  }
  table[0] = Fbuffers[0] != nullptr ? Fbuffers[0] + at * bytes_per_frame() : nullptr;
  return 1;
}

uint8_t* TAudioSampleBase::get_samples_buffer_interleaved() const {
  if (Fbuffers == nullptr || is_planar()) return nullptr;
  return Fbuffers[0];
}

int32_t TAudioSampleBase::delete_samples(int32_t nb_samples, bool update_ts) {
  if (nb_samples == 0) return 0;
  const int32_t requested = nb_samples < 0 ? sample_count : nb_samples;
  const int32_t removed = std::min(requested, sample_count);
  if (update_ts && has_timestamp() && sample_rate > 0) timestamp += static_cast<double>(requested) / sample_rate;
  const int32_t left = sample_count - removed;
  if (left > 0 && removed > 0 && Fbuffers != nullptr) {
    const int64_t unit = step_bytes();
    for (int32_t i = 0; i < plane_count(); ++i) {
      if (Fbuffers[i] == nullptr) continue;
      if (Fown_buffer)
        std::memmove(Fbuffers[i], Fbuffers[i] + removed * unit, static_cast<size_t>(left * unit));
      else
        Fbuffers[i] += removed * unit;
    }
  }
  sample_count = left;
  return removed;
}

bool TAudioSampleBase::add(const TAudioSampleBase& src) {
  if (sample_format != src.sample_format || sample_rate != src.sample_rate || channels() != src.channels())
    return false;
  if (src.sample_count <= 0) return true;
  std::vector<uint8_t*> table(static_cast<size_t>(std::max(src.plane_count(), 1)));
  if (src.get_samples_buffer_table(table.data(), 0) == 0) return false;
  return add_samples(table.data(), src.sample_count);
}

bool TAudioSampleBase::add(const TAudioSampleBase& src, double from_ts) {
  if (sample_format != src.sample_format || sample_rate != src.sample_rate || channels() != src.channels())
    return false;
  const double offset = from_ts - src.timestamp;
  if (!(offset >= 0 && offset <= src.duration())) return false;
  int64_t k = 0;
  if (!round_count(offset * src.sample_rate, k)) return false;
  k = std::min<int64_t>(k, src.sample_count);
  if (src.sample_count - k <= 0) return true;
  std::vector<uint8_t*> table(static_cast<size_t>(std::max(src.plane_count(), 1)));
  if (src.get_samples_buffer_table(table.data(), static_cast<int32_t>(k)) == 0) return false;
  return add_samples(table.data(), src.sample_count - static_cast<int32_t>(k));
}

bool TAudioSampleBase::apply_gain(double dB) {
  if (dB == 0) return true;
  const double g = std::pow(10.0, dB / 20.0);
  if (!std::isfinite(g)) return false;  // a gain that is not a number leaves the samples alone
  if (Fbuffers == nullptr || sample_count <= 0) {
    return sample_format == AV_SAMPLE_FMT_S16 || sample_format == AV_SAMPLE_FMT_FLT ||
           sample_format == AV_SAMPLE_FMT_FLTP;
  }
  auto gain_floats = [&](float* p, int64_t n) {
    for (int64_t i = 0; i < n; ++i) p[i] = static_cast<float>(std::clamp(p[i] * g, -1.0, 1.0));
  };
  switch (sample_format) {
    case AV_SAMPLE_FMT_S16: {
      auto* p = reinterpret_cast<int16_t*>(Fbuffers[0]);
      const int64_t n = static_cast<int64_t>(sample_count) * channels();
      for (int64_t i = 0; i < n; ++i)
        p[i] = static_cast<int16_t>(std::clamp(std::nearbyint(p[i] * g), -32768.0, 32767.0));
      return true;
    }
    case AV_SAMPLE_FMT_FLT:
      gain_floats(reinterpret_cast<float*>(Fbuffers[0]), static_cast<int64_t>(sample_count) * channels());
      return true;
    case AV_SAMPLE_FMT_FLTP:
      for (int32_t c = 0; c < channels(); ++c) gain_floats(reinterpret_cast<float*>(Fbuffers[c]), sample_count);
      return true;
    default:
      return false;
  }
}

int32_t TAudioSampleBase::mix(const TAudioSampleBase& src, double dB) {
  if (sample_format != src.sample_format || sample_rate != src.sample_rate || channels() != src.channels())
    return -1;
  const bool s16 = sample_format == AV_SAMPLE_FMT_S16 || sample_format == AV_SAMPLE_FMT_S16P;
  const bool flt = sample_format == AV_SAMPLE_FMT_FLT || sample_format == AV_SAMPLE_FMT_FLTP;
  if (!s16 && !flt) return -1;
  const double where = (src.timestamp - timestamp) * sample_rate;
  if (std::isnan(where)) return -1;
  const int64_t offset = std::fabs(where) > 4e18 ? (where < 0 ? -(int64_t{1} << 62) : (int64_t{1} << 62))
                                                  : static_cast<int64_t>(std::nearbyint(where));
  if (offset >= sample_count || offset + src.sample_count <= 0) return 0;
  int64_t n, dst_start, src_start;
  if (offset < 0) {
    n = std::min<int64_t>(sample_count, offset + src.sample_count);
    dst_start = 0;
    src_start = -offset;
  } else {
    n = std::min<int64_t>(sample_count - offset, src.sample_count);
    dst_start = offset;
    src_start = 0;
  }
  if (Fbuffers == nullptr || src.Fbuffers == nullptr) return 0;
  const auto g = static_cast<float>(std::pow(10.0, dB / 20.0));
  if (!std::isfinite(g)) return -1;
  const bool interleaved = !is_planar();
  const int32_t values_per_sample = interleaved ? channels() : 1;
  const int32_t planes = interleaved ? 1 : channels();
  const int64_t count = n * values_per_sample;
  for (int32_t c = 0; c < planes; ++c) {
    if (Fbuffers[c] == nullptr || src.Fbuffers[c] == nullptr) continue;
    if (s16) {
      auto* d = reinterpret_cast<int16_t*>(Fbuffers[c]) + dst_start * values_per_sample;
      const auto* s = reinterpret_cast<const int16_t*>(src.Fbuffers[c]) + src_start * values_per_sample;
      if (std::fabs(g - 1.0) <= 0.00003051850947599719) {
        for (int64_t i = 0; i < count; ++i) d[i] = saturate16(int32_t{d[i]} + int32_t{s[i]});
      } else {
        for (int64_t i = 0; i < count; ++i) {
          const auto v = static_cast<float>(static_cast<double>(d[i]) + static_cast<double>(s[i]) * g);
          d[i] = !(v >= -32768.0f) ? int16_t{-32768}
                 : v > 32767.0f    ? int16_t{32767}
                                   : static_cast<int16_t>(std::nearbyint(v));
        }
      }
    } else {
      auto* d = reinterpret_cast<float*>(Fbuffers[c]) + dst_start * values_per_sample;
      const auto* s = reinterpret_cast<const float*>(src.Fbuffers[c]) + src_start * values_per_sample;
      if (std::fabs(g - 1.0) <= 5.960464477539063e-8) {
        for (int64_t i = 0; i < count; ++i) d[i] = std::clamp(d[i] + s[i], -1.0f, 1.0f);
      } else {
        for (int64_t i = 0; i < count; ++i) d[i] = std::clamp(d[i] + s[i] * g, -1.0f, 1.0f);
      }
    }
  }
  return static_cast<int32_t>(src_start + n);
}

int32_t TAudioSampleBase::store(const TAudioSampleBase& src, double ts_offset) {
  if (sample_count == 0) {
    map(src, true);
  } else if (sample_format != src.sample_format || sample_rate != src.sample_rate || channels() != src.channels()) {
    return -1;
  }
  int64_t overlap = 0;
  const double ahead = sample_rate * (end_timestamp() - src.timestamp - ts_offset);
  if (ahead > 0 && !round_count(ahead, overlap)) overlap = std::numeric_limits<int32_t>::max();
  if (overlap > 0) {
    const int64_t rest = src.sample_count - overlap;
    if (rest > 0) {
      std::vector<uint8_t*> table(static_cast<size_t>(std::max(src.plane_count(), 1)));
      src.get_samples_buffer_table(table.data(), static_cast<int32_t>(overlap));
      if (!add_samples(table.data(), static_cast<int32_t>(rest))) return -1;
    }
    return 1;
  }
  if (src.sample_count <= 0) return 0;
  return add(src) ? 1 : -1;
}

int32_t TAudioSampleBase::read_samples(TAudioSampleBase& src, double To_duration, bool fill_gaps) {
  if (src.sample_count <= 0) return 0;
  if (sample_count == 0) {
    sample_format = src.sample_format;
    sample_rate = src.sample_rate;
    set_layout(src.ch_layout);
    frame_size = src.frame_size;
    service = src.service;
    timestamp = src.timestamp;
  } else if (!compare(src)) {
    return -1;
  }
  if (fill_gaps && has_timestamp() && src.has_timestamp()) {
    const double gap = src.timestamp - (timestamp + duration());
    const double room = To_duration - duration();
    const double d = std::min(gap, room);
    int64_t k = 0;
    if (d > 0) {
      if (round_count(d * sample_rate, k) && k > 0) {
        const int32_t at = sample_count;
        if (!inc_samples(nullptr, static_cast<int32_t>(k))) return -1;
        zero_samples(at, static_cast<int32_t>(k));
      }
      if (duration() >= To_duration) return 0;
    } else if (d < 0 && round_count(-d * src.sample_rate, k) && k > 0) {
      src.delete_samples(static_cast<int32_t>(std::min<int64_t>(k, std::numeric_limits<int32_t>::max())), true);
    }
  }
  int64_t room = 0;
  if (!round_count((To_duration - duration()) * sample_rate, room)) room = 0;
  const int64_t n = std::min<int64_t>(src.sample_count, room);
  if (n > 0) {
    std::vector<uint8_t*> table(static_cast<size_t>(std::max(src.plane_count(), 1)));
    src.get_samples_buffer_table(table.data(), 0);
    if (!add_samples(table.data(), static_cast<int32_t>(n))) return -1;
    src.delete_samples(static_cast<int32_t>(n), true);
  }
  return static_cast<int32_t>(n);
}

bool TAudioSampleBase::rescale(double aNewDuration) {
  if (sample_count <= 0) return false;
  if (aNewDuration == duration()) return true;
  int64_t wanted = 0;
  if (!round_count(sample_rate * aNewDuration, wanted) || wanted <= sample_count) return false;
  switch (sample_format) {
    case AV_SAMPLE_FMT_S16: case AV_SAMPLE_FMT_S16P: case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P: case AV_SAMPLE_FMT_FLT: case AV_SAMPLE_FMT_FLTP:
      break;
    default:
      return false;
  }
  const int32_t old_count = sample_count;
  if (!reserve_samples(static_cast<int32_t>(wanted))) return false;
  const double c = static_cast<double>(wanted) / old_count;
  const int64_t unit = step_bytes();
  for (int32_t p = 0; p < plane_count(); ++p) {
    uint8_t* plane = Fbuffers[p];
    if (plane == nullptr) continue;
    for (int64_t j = wanted - 1; j >= 1; --j) {
      const auto from = static_cast<int64_t>(static_cast<double>(j) / c);
      std::memmove(plane + j * unit, plane + from * unit, static_cast<size_t>(unit));
    }
  }
  return true;
}

int32_t TAudioSampleBase::fill_of_silence(double aduration) {
  int64_t n = 0;
  if (!round_count(aduration * sample_rate, n) || n <= 0) return 0;
  if (!reserve_samples(static_cast<int32_t>(n))) return 0;
  zero_samples(0, static_cast<int32_t>(n));
  return static_cast<int32_t>(n);
}

int32_t TAudioSampleBase::fill_silence(double to_duration) {
  int64_t n = 0;
  if (!round_count((to_duration - duration()) * sample_rate, n) || n <= 0) return 0;
  const int32_t at = sample_count;
  if (!inc_samples(nullptr, static_cast<int32_t>(n))) return 0;
  zero_samples(at, static_cast<int32_t>(n));
  return static_cast<int32_t>(n);
}

double TAudioSampleBase::pad(int32_t to_sample) {
  const int32_t added = to_sample - sample_count;
  if (added <= 0) return 0;
  const int32_t at = sample_count;
  if (!inc_samples(nullptr, added)) return 0;
  zero_samples(at, added);
  return sample_rate == 0 ? 0.0 : static_cast<double>(added) / sample_rate;
}

std::string TAudioSampleBase::desc() const {
  char text[1536];
  std::snprintf(text, sizeof text, "%.2fs: %s, %dHz, %dCh., %d, %s, %d samples", timestamp,
                sample_fmt_name(sample_format).c_str(), sample_rate, channels(), frame_size,
                channel_layout_text(ch_layout).c_str(), sample_count);
  return text;
}

}  // namespace qel
