// Small audio records for the audio-stage tests.
#pragma once

#include <cstdint>
#include <vector>

#include "filters/audio_filter_base.h"

namespace qel::test {

// An empty record of a format: default layout for the channel count,
// frame size 1024, time stamp ts.
inline TAudioSampleBase audio_format(AVSampleFormat fmt, int channels, int rate, double ts = 0) {
  TAudioSampleBase r;
  r.sample_format = fmt;
  r.sample_rate = rate;
  r.frame_size = 1024;
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels);
  r.set_layout(layout);
  r.timestamp = ts;
  return r;
}

// Planar float samples, one vector per channel.
inline TAudioSampleBase planar_float(const std::vector<std::vector<float>>& planes, int rate, double ts = 0) {
  TAudioSampleBase r = audio_format(AV_SAMPLE_FMT_FLTP, static_cast<int>(planes.size()), rate, ts);
  std::vector<const uint8_t*> table;
  for (const auto& p : planes) table.push_back(reinterpret_cast<const uint8_t*>(p.data()));
  r.add_samples(table.data(), static_cast<int32_t>(planes[0].size()));
  return r;
}

// Interleaved samples of type T, frames one after another.
template <class T>
TAudioSampleBase interleaved(AVSampleFormat fmt, int channels, int rate, const std::vector<T>& values, double ts = 0) {
  TAudioSampleBase r = audio_format(fmt, channels, rate, ts);
  const uint8_t* table[] = {reinterpret_cast<const uint8_t*>(values.data())};
  r.add_samples(table, static_cast<int32_t>(values.size() / channels));
  return r;
}

// Sample i of a channel of a planar float record.
inline float plane_at(const TAudioSampleBase& r, int channel, int i) {
  return reinterpret_cast<const float*>(r.buffers()[channel])[i];
}

template <class T>
T interleaved_at(const TAudioSampleBase& r, int channel, int frame) {
  return reinterpret_cast<const T*>(r.buffers()[0])[frame * r.channels() + channel];
}

}  // namespace qel::test
