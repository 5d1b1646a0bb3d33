// Audio samples as the audio stages hand them around, and the low-level
// routines every stage uses: scaled conversions between FFmpeg sample
// formats and 32-bit planar float, gain, level measurement (peak, RMS) and the
// channel-count to layout-mask table. Then the audio stage base, the audio
// chain that runs stages over one record, and the sample-format stage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/defs.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "filters/U_FilteringBase.h"

namespace qel {

// Typed plane pointers: one per plane (one for interleaved data).
template <class T>
using TBufferArray = std::vector<T*>;

// Reads nb_samples samples from the float planes of Src and writes them to
// the float planes of Dst with another channel count.
using TChannelCountConvertProc = void (*)(const float* const* Src, float* const* Dst, int32_t nb_samples,
                                          int32_t in_channels, int32_t out_channels);

// A block of audio samples with its format and time stamp. The record either
// owns its planes (allocated with av_malloc, each 128 bytes longer than it
// holds, the tail zeroed, for vector routines working in whole blocks) or is
// a view of someone else's planes (a decoded frame, another record). Growing
// a view copies what it holds into owned planes first; deleting samples from
// a view only advances its own plane pointers, never the viewed memory or the
// viewed table. Owning records are move-only and free their planes when
// destroyed; views come only from map and map_samples, and a view is valid
// while the memory it views lives.
struct TAudioSampleBase {
  double timestamp = 0;                          // seconds of the first sample; NaN when unknown
  AVSampleFormat sample_format = AV_SAMPLE_FMT_U8;  // a zeroed record holds format 0
  int32_t sample_rate = 0;                       // samples per second per channel
  int32_t frame_size = 0;                        // samples per codec frame of the source
  AVChannelLayout ch_layout{};                   // set through set_layout; nb_channels is the channel count
  AVAudioServiceType service = AV_AUDIO_SERVICE_TYPE_MAIN;
  int32_t sample_count = 0;                      // samples held per channel
  bool Changed = false;                          // for users of the record; no operation sets it

  TAudioSampleBase() = default;
  ~TAudioSampleBase();
  TAudioSampleBase(TAudioSampleBase&& other) noexcept;
  TAudioSampleBase& operator=(TAudioSampleBase&& other) noexcept;
  TAudioSampleBase(const TAudioSampleBase&) = delete;
  TAudioSampleBase& operator=(const TAudioSampleBase&) = delete;

  // The plane table (null-terminated), null when there is none.
  uint8_t* const* buffers() const { return Fbuffers; }
  bool own_buffer() const { return Fown_buffer; }

  // Copies a layout (a custom channel map included).
  void set_layout(const AVChannelLayout& layout);

  // Derived quantities.
  int32_t channels() const { return ch_layout.nb_channels; }
  int32_t bytes_per_sample() const;
  int64_t bytes_per_frame() const { return int64_t{bytes_per_sample()} * channels(); }
  bool is_planar() const;
  int32_t plane_count() const { return is_planar() ? channels() : 1; }
  bool has_timestamp() const;
  double duration() const;
  double end_timestamp() const;
  // Bytes held per plane.
  int64_t data_size() const;

  // Releases owned planes and zeroes every field.
  void init() { free(true); }
  // Releases owned planes (a view's are left alone); buffers null, count 0;
  // with clean_all every field is zeroed.
  void free(bool clean_all = false);
  // Same sample format, service, rate, channel count, layout order and mask.
  bool compare(const TAudioSampleBase& src) const;
  // The compare result before any change. With OnlyExtra the record drops its
  // samples and takes src's format, rate, layout, frame size and service
  // (time stamp 0); without, it frees what it owned and becomes a view of
  // src's planes with all of src's fields. Mapping a view of this record's
  // own planes changes nothing.
  bool map(const TAudioSampleBase& src, bool OnlyExtra);
  // Becomes a view of the plane table buf holding nb_samples samples; false
  // (and empty) unless rate, channels and frame size are positive and the
  // sample format is known.
  bool map_samples(uint8_t* const* buf, int32_t nb_samples);

  // Appends nb_samples samples from a plane table in the record's format (a
  // null plane of planar data appends zeroes). False when allocation fails.
  bool add_samples(const uint8_t* const* src_buffers, int32_t nb_samples);
  // Grows by nb_samples undefined samples; D receives a pointer per plane to
  // the first new sample.
  bool inc_samples(uint8_t** D, int32_t nb_samples);
  template <class T>
  TBufferArray<T> append_buffers(int32_t count);
  // Holds at least nb_samples samples (the new ones undefined).
  bool reserve_samples(int32_t nb_samples);

  // Writes the plane pointers advanced to at_sample into table (room for one
  // per plane); returns how many, 0 without buffers.
  int32_t get_samples_buffer_table(uint8_t** table, int32_t at_sample) const;
  // The plane of interleaved data; null without buffers or for planar data.
  uint8_t* get_samples_buffer_interleaved() const;
  template <class T>
  TBufferArray<T> get_buffers() const;
  // The planes advanced to index; empty when index is outside 0 .. sample_count.
  template <class T>
  TBufferArray<T> get_buffers_at(int32_t index) const;

  // Removes samples from the front (a negative count: all); returns how many.
  // With update_ts a known time stamp advances by the requested count.
  int32_t delete_samples(int32_t nb_samples, bool update_ts);
  // Appends all of src (same format, rate and channel count; else false).
  bool add(const TAudioSampleBase& src);
  // Appends src from time from_ts on; false when from_ts lies outside src or
  // src's format, rate or channel count differ.
  bool add(const TAudioSampleBase& src, double from_ts);
  // Multiplies S16, FLT and FLTP samples by 10^(dB/20), limited to the
  // format's range; false for other formats and for a gain that is not a
  // finite number.
  bool apply_gain(double dB);
  // Adds src times 10^(dB/20) into the time range both cover; the source
  // samples consumed up to the end of the mixed range, 0 when nothing
  // overlaps, -1 for another format, rate or channel count, a format other
  // than S16, S16P, FLT, FLTP, or a time stamp or gain that is not a finite
  // number.
  int32_t mix(const TAudioSampleBase& src, double dB);
  // Appends what src holds behind this record's end; 1 when something was
  // taken, 0 for an empty src, -1 for another format or a failed allocation.
  int32_t store(const TAudioSampleBase& src, double ts_offset);
  // Moves samples from src until the record lasts To_duration; the count
  // moved, -1 for another format.
  int32_t read_samples(TAudioSampleBase& src, double To_duration, bool fill_gaps);
  // Stretches to a longer duration by repeating samples.
  bool rescale(double aNewDuration);
  // Holds at least aduration seconds with the first that many samples zero;
  // the sample count made silent.
  int32_t fill_of_silence(double aduration);
  // Appends zero samples up to to_duration; how many.
  int32_t fill_silence(double to_duration);
  // Appends zero samples up to to_sample; the seconds added.
  double pad(int32_t to_sample);
  // "%.2fs: %s, %dHz, %dCh., %d, %s, %d samples".
  std::string desc() const;

 private:
  // Makes the planes hold total samples, keeping the held ones (copy on grow
  // for a view). sample_count is left to the caller.
  bool grow_to(int64_t total);
  // Bytes one sample position takes in a plane (a frame for interleaved data).
  int64_t step_bytes() const;
  bool alloc_owned(int32_t planes, size_t bytes);
  bool points_into_own_planes(const uint8_t* p) const;
  // Zeroes count samples of every plane from sample at.
  void zero_samples(int32_t at, int32_t count);
  void become_view(uint8_t* const* table, int32_t planes);

  uint8_t** Fbuffers = nullptr;
  bool Fown_buffer = false;
  int32_t Fowned_planes = 0;           // planes in an owned table
  std::vector<uint8_t*> Fview_table;  // a view's own copy of the viewed table
};

template <class T>
TBufferArray<T> TAudioSampleBase::append_buffers(int32_t count) {
  std::vector<uint8_t*> planes(static_cast<size_t>(plane_count() > 0 ? plane_count() : 0));
  if (planes.empty() || !inc_samples(planes.data(), count)) return {};
  TBufferArray<T> out;
  for (uint8_t* p : planes) out.push_back(reinterpret_cast<T*>(p));
  return out;
}

template <class T>
TBufferArray<T> TAudioSampleBase::get_buffers() const {
  return get_buffers_at<T>(0);
}

template <class T>
TBufferArray<T> TAudioSampleBase::get_buffers_at(int32_t index) const {
  if (Fbuffers == nullptr || index < 0 || index > sample_count || plane_count() <= 0) return {};
  std::vector<uint8_t*> planes(static_cast<size_t>(plane_count()));
  get_samples_buffer_table(planes.data(), index);
  TBufferArray<T> out;
  for (uint8_t* p : planes) out.push_back(reinterpret_cast<T*>(p));
  return out;
}

using PAudioSampleBase = TAudioSampleBase*;

// ---------------------------------------------------------------------------
// Low-level routines over float planes (32-bit samples).

// dst[c][i] = src[c][i] x gain for the first channels planes.
void planes_apply_gain(const float* const* src, float* const* dst, int32_t count, int32_t channels, double gain);
// sqrt(sum of squares / (count x channels)) / reference^2; 0 for no samples.
double planes_rms(const float* const* planes, int32_t count, int32_t channels, double reference);
// The square of the largest magnitude; the scan stops once it reaches 1.0
// (with more than eight planes, only the current plane's scan stops).
double planes_peak_squared(const float* const* planes, int32_t count, int32_t channels);
// The native layout mask for a channel count: 1 0x4, 2 0x3, 3 0x103, 4 0x603,
// 5 0x607, 6 0x60F, 7 0x70F, 8 0x63F; any other count 0x2.
uint64_t channel_count_to_mask(int32_t channels);

// A sample conversion: nb_samples samples per channel from the planes of src
// to the planes of dst (one pointer for interleaved data). Routines made for
// one channel count ignore channels.
using TSampleConvertProc = void (*)(const uint8_t* const* src, uint8_t* const* dst, int32_t nb_samples,
                                    int32_t channels);

// The conversions the format stage picks from (round() halves to even):
//   s16p_to_fltp          S16P -> FLTP, any count     v / 32767
//   s16_to_fltp_mono/stereo/6ch  S16 -> FLTP          v / 32767 limited to -1..1
//   s32p_to_fltp          S32P -> FLTP, any count     v / 2147483647 (null planes skipped)
//   s32_to_fltp           S32 -> FLTP, any count      v / 2147483647
//   fltp_to_s16_stereo/6ch  FLTP -> S16               round(v x 32768) limited to -32768..32767
//   fltp_to_s32_stereo    FLTP -> S32                 round(v x 2147483647 limited to the int32 range)
//   interleave32_6ch, deinterleave32_stereo/6ch       32-bit copies
// The 32-bit integer scalings are computed in double, then rounded to float.
struct TSampleConversions {
  TSampleConvertProc s16p_to_fltp;
  TSampleConvertProc s16_to_fltp_mono;
  TSampleConvertProc s16_to_fltp_stereo;
  TSampleConvertProc s16_to_fltp_6ch;
  TSampleConvertProc s32p_to_fltp;
  TSampleConvertProc s32_to_fltp;
  TSampleConvertProc fltp_to_s16_stereo;
  TSampleConvertProc fltp_to_s16_6ch;
  TSampleConvertProc fltp_to_s32_stereo;
  TSampleConvertProc interleave32_6ch;
  TSampleConvertProc deinterleave32_stereo;
  TSampleConvertProc deinterleave32_6ch;
};

// The process-wide table, made on first use: the AVX2 forms where the
// processor has AVX2, else the SSE2 forms where it has SSE2, else the plain
// forms.
const TSampleConversions& sample_conversions();
// The plain forms of every routine (the reference of the vector forms).
const TSampleConversions& plain_sample_conversions();
// The plain table with SSE2 forms of the 16-bit conversions for two and six
// channels (s16_to_fltp_stereo/6ch, fltp_to_s16_stereo/6ch): 8 frames (stereo)
// or 4 frames (six channels) per step, the rest one by one, equal to the
// plain forms for every value. Null where the build has no SSE2.
const TSampleConversions* sse2_sample_conversions();
// The SSE2 table with the stereo 16-bit conversions on AVX2 (16 frames per
// step), equal to the plain forms for every value; for processors with AVX2
// only. Null where the build cannot make AVX2 code.
const TSampleConversions* avx2_sample_conversions();

// ---------------------------------------------------------------------------
// Audio stages.

// The base of every audio stage: an input view and an owned output record.
// process() runs setup() (does the stage apply to this record?) and, when it
// answers prOk, apply() (fill the output), under the stage's monitor; a
// stage that produced output makes its output the chain's current record.
class Taudio_filter_base : public Tfilter_base {
  QEL_CLASS(Taudio_filter_base, Tfilter_base)

 public:
  Taudio_filter_base() = default;
  ~Taudio_filter_base() override;

  // Runs the stage over *audio_io; on prOk *audio_io becomes audio_out().
  // extradata is handed down untouched.
  virtual Efilter_result process(PAudioSampleBase& audio_io, void* extradata);
  // Empties and releases both records.
  void UnInit() override;

  // The stage's output. The next stage (or the chain's caller) deletes what
  // it takes; the stage appends its next block behind what is left.
  TAudioSampleBase* audio_out() { return &Faudio_out; }

 protected:
  // Base form: prSkip for an input without samples; otherwise notes in
  // FChanged whether the input's format differs from the previous input's,
  // takes a view of it and answers prOk. Stages call it first.
  virtual Efilter_result setup(TAudioSampleBase& audio, void* extradata);
  // Base form: appends every input sample to the output.
  virtual Efilter_result apply(TAudioSampleBase& audio, void* extradata);

  // Marks the stage dirty when value differs from field (under the monitor).
  template <class T>
  void store_setting(T& field, const T& value) {
    std::lock_guard lock(monitor());
    if (field == value) return;
    field = value;
    FDirty = true;
  }

  TAudioSampleBase Faudio_in;   // a view of the record last given
  TAudioSampleBase Faudio_out;  // owned output
};

// The process-wide pool of audio stage classes. Nothing is registered in it,
// so a configuration text only reaches stages a chain already has.
Tfilter_pool& audio_filter_pool();

// A chain of audio stages run in order over one record.
class Taudio_filter_Chain : public Tfilter_chain {
  QEL_CLASS(Taudio_filter_Chain, Tfilter_chain)

 public:
  Tfilter_pool* pool() const override { return &audio_filter_pool(); }
  // Runs every audio stage under the list lock, stopping after prFail; the
  // output of the last stage that answered prOk, or audio_in when none did.
  // The caller takes what it needs from the result and deletes it there.
  PAudioSampleBase process(PAudioSampleBase audio_in, void* extradata);
};

// Converts samples between a format and 32-bit planar float (or copies).
// sample_fmt is the target; a value outside -1 .. 9 stores -1 (none).
class Taudioformat_filter : public Taudio_filter_base {
  QEL_CLASS(Taudioformat_filter, Taudio_filter_base)

 public:
  int32_t sample_fmt() const;
  void set_sample_fmt(int32_t value);
  bool do_copy() const;
  void set_do_copy(bool value);
  // The unchecked form the per-stream audio filter uses.
  void set_format(AVSampleFormat value);

 protected:
  Efilter_result setup(TAudioSampleBase& audio, void* extradata) override;
  Efilter_result apply(TAudioSampleBase& audio, void* extradata) override;

 private:
  AVSampleFormat FFormat = AV_SAMPLE_FMT_S16;
  bool Fdo_copy = false;
  // The conversion the last set-up chose: a routine, or a plain copy.
  TSampleConvertProc FConvert = nullptr;
  bool Fcopy = false;
};

// The routine converting from one format to another for a channel count
// (copy set for a plain copy); false when the pair is not supported.
bool select_format_convert(AVSampleFormat from, AVSampleFormat to, int32_t channels, TSampleConvertProc& proc,
                           bool& copy);

}  // namespace qel
