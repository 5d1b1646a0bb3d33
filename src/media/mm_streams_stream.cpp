// The logical stream: construction, the stream lock, accessors, notifiers,
// instance storage and what the object store keeps of it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "core/utils_highres_time.h"
#include "ffmpeg/ffmpeg_records.h"
#include "media/mm_streams.h"
#include "text/ass_base.h"

namespace qel {

namespace {

constexpr int kLockTries = 501;
constexpr auto kLockPause = std::chrono::milliseconds(10);

}  // namespace

QEL_CLASS_PROPS(TMultimediaStream) {
  return {QEL_PGS(stt_voffset, stt_voffset, prop_set_stt_voffset),
          QEL_PGS(Discard_int, Discard_int, set_Discard_int),
          QEL_PGS(linked_to_output, linked_to_output, prop_set_linked_to_output),
          QEL_PGS(Tag, prop_Tag, prop_set_Tag),
          QEL_PGS(only_forced_sub, only_forced_sub, prop_set_only_forced_sub),
          QEL_PGS(discontinuous, prop_discontinuous, prop_set_discontinuous),
          QEL_PGS(offset_ts, offset_ts, prop_set_offset_ts),
          QEL_PGS(need_copy, need_copy, prop_set_need_copy),
          QEL_PGS(need_decode, need_decode, prop_set_need_decode),
          QEL_PGS(default_stream, default_stream, prop_set_default_stream),
          QEL_PGS(internal_filtering, internal_filtering, prop_set_internal_filtering),
          QEL_PGS(TypeSettings, TypeSettings, set_TypeSettings),
          QEL_PGS(input_options, input_options, prop_set_input_options),
          QEL_PGS(output_options, output_options, prop_set_output_options)};
}

// --- construction ---------------------------------------------------------------------

void TMultimediaStream::init_common() {
  Finput_options = std::make_unique<TStringList>();
  Finput_options->Duplicates = TDuplicates::dupIgnore;
  Foutput_options = std::make_unique<TStringList>();
  Foutput_options->Duplicates = TDuplicates::dupIgnore;
  FTypeSettings = std::make_unique<TTypeSettingList>();
  Fnext_audio_ts = std::numeric_limits<double>::quiet_NaN();
  Fzerobased_ts.store(0);
  FCloseStreamsWhenDone = true;
  FDiscard_int.store(FPreviewParam.Discard);
}

void TMultimediaStream::init_params_locked(AVStream* stream) {
  FPreviewParam.Init(stream);
  FDiscard_int.store(FPreviewParam.Discard);
}

void TMultimediaStream::init_from_container(std::unique_ptr<Tavstream_container> container) {
  if (!container) return;
  Tavstream_container* c = container.get();
  FAVStreams.push_back(std::move(container));
  if (c->current_stream) {
    init_params_locked(c->current_stream);
  } else {
    FPreviewParam.Init(static_cast<AVMediaType>(c->off_rec.codec_type));
    FPreviewParam.index = c->off_rec.av_index;
    FPreviewParam.id = c->off_rec.id;
    FPreviewParam.codec_id = static_cast<AVCodecID>(c->off_rec.codec_id);
  }
  FPreviewParam.container = c;
  FPreviewParam.lang_rec = c->lang_rec;
  // DTS decoders read the lossless extension only when told not to; the
  // core is what the outputs need.
  if (c->off_rec.codec_id == AV_CODEC_ID_DTS) Finput_options->SetValue("disable_xll", "1");
  if (c->off_rec.codec_type == AVMEDIA_TYPE_SUBTITLE) setup_subtitle_track(c->current_stream);
}

TMultimediaStream::TMultimediaStream() { init_common(); }

TMultimediaStream::TMultimediaStream(std::unique_ptr<Tavstream_container> container) {
  init_common();
  init_from_container(std::move(container));
}

TMultimediaStream::TMultimediaStream(const TPreviewParam& params) {
  init_common();
  FPreviewParam.assign(params);
  FPreviewParam.container = nullptr;
  FDiscard_int.store(FPreviewParam.Discard);
}

TMultimediaStream::TMultimediaStream(AVStream* stream) {
  init_common();
  auto container = std::make_unique<Tavstream_container>();
  container->read_from_stream(stream, nullptr);
  init_from_container(std::move(container));
  FCloseStreamsWhenDone = false;
}

TMultimediaStream::TMultimediaStream(const IMMSingletonPtr& file, AVStream* stream) {
  init_common();
  auto container = std::make_unique<Tavstream_container>();
  container->read_from_stream(stream, file);
  init_from_container(std::move(container));
}

TMultimediaStream::~TMultimediaStream() {
  // Nobody else holds the stream now. Closing frees the subtitle track too.
  close_decoders();
  // A stream on a bare AVStream keeps its decoders open while it lives; they
  // go with its containers.
  for (const auto& c : FAVStreams)
    if (c && c->current_context) avcodec_free_context(&c->current_context);
  FPreviewParam.container = nullptr;
  FAVStreams.clear();
  Fpacket_cache.clear();
  FNotifiers.clear();
  FPreviewParam.frame_free();
}

// --- the lock -------------------------------------------------------------------------

void TMultimediaStream::enter() {
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    if (FCs.try_lock()) {
      FInCriticalSection.fetch_add(1);
      return;
    }
    std::this_thread::sleep_for(kLockPause);
  }
  throw EMultimediaStreamError("Unable to enter in Multimedia Stream Critical section. Outstanding " +
                               std::to_string(FInCriticalSection.load()));
}

void TMultimediaStream::leave() {
  FInCriticalSection.fetch_sub(1);
  FCs.unlock();
}

void TMultimediaStream::lock_do(const TPreviewParamProcessProc& proc) {
  TMultimediaStreamLock guard(*this);
  if (proc) proc(&FPreviewParam);
}

void TMultimediaStream::lock_params(TPreviewParam*& params) {
  enter();
  params = &FPreviewParam;
}

void TMultimediaStream::unlock_params() { leave(); }

void TMultimediaStream::read_params(TPreviewParam& params) {
  TMultimediaStreamLock guard(*this);
  params.assign(FPreviewParam);
}

void TMultimediaStream::clear() {
  TMultimediaStreamLock guard(*this);
  FPreviewParam.container = nullptr;
  FAVStreams.clear();
}

void TMultimediaStream::set_Cluster_list(const IMultimediaStreamListPtr& list) {
  std::lock_guard lock(FCs);
  FCluster_list = list;
}

bool TMultimediaStream::Cluster_list(IMultimediaStreamListPtr& list) {
  std::lock_guard lock(FCs);
  list = FCluster_list.lock();
  return list != nullptr;
}

// --- timings and instances ------------------------------------------------------------

double TMultimediaStream::decoder_time() const { return Fdecoder_time.Elapsed().ToSeconds(); }
double TMultimediaStream::filter_time() const { return Ffilter_time.Elapsed().ToSeconds(); }

void TMultimediaStream::store_instance(std::type_index cls, void* object) {
  Finstance_storage.Add_Ref(cls, object, {});
}

bool TMultimediaStream::retrieve_instance(std::type_index cls, void*& object) {
  return Finstance_storage.find_Ref(cls, object);
}

void TMultimediaStream::remove_instance(std::type_index cls) { Finstance_storage.RemoveRef(cls); }

bool TMultimediaStream::is_options_changed(bool reset) {
  if (reset) return Foptions_changed.exchange(0) != 0;
  return Foptions_changed.load() != 0;
}

bool TMultimediaStream::read_metadata(std::string_view key, std::string& value) {
  TMultimediaStreamLock guard(*this);
  for (const auto& c : FAVStreams) {
    if (!c || !c->current_stream || !c->current_stream->metadata) continue;
    if (dict_get_utf8(c->current_stream->metadata, key, value, 0)) return true;
  }
  return false;
}

// --- read accessors -------------------------------------------------------------------

Tavstream_container* TMultimediaStream::first_locked() const {
  return FAVStreams.empty() ? nullptr : FAVStreams.front().get();
}

int32_t TMultimediaStream::aud_service() {
  TMultimediaStreamLock guard(*this);
  if (FPreviewParam.codec_type != AVMEDIA_TYPE_AUDIO) return 0;
  if (const Tavstream_container* c = first_locked()) return c->off_rec.audio_service;
  return 0;  // the samples record carries no service type
}

int32_t TMultimediaStream::aud_channel_count() {
  TMultimediaStreamLock guard(*this);
  if (FPreviewParam.codec_type != AVMEDIA_TYPE_AUDIO) return 0;
  if (const Tavstream_container* c = first_locked()) return c->off_rec.ch_layout.nb_channels;
  return FPreviewParam.aud.channels();
}

uint64_t TMultimediaStream::aud_channel_layout() {
  TMultimediaStreamLock guard(*this);
  if (FPreviewParam.codec_type != AVMEDIA_TYPE_AUDIO) return 0;
  if (const Tavstream_container* c = first_locked()) return c->off_rec.ch_layout.mask;
  const AVChannelLayout& l = FPreviewParam.aud.ch_layout;
  return l.order == AV_CHANNEL_ORDER_NATIVE ? l.u.mask : 0;
}

int32_t TMultimediaStream::aud_sample_rate() {
  TMultimediaStreamLock guard(*this);
  if (FPreviewParam.codec_type != AVMEDIA_TYPE_AUDIO) return 0;
  if (const Tavstream_container* c = first_locked()) return c->off_rec.sample_rate;
  return FPreviewParam.aud.sample_rate;
}

int32_t TMultimediaStream::aud_sample_format() {
  TMultimediaStreamLock guard(*this);
  if (FPreviewParam.codec_type != AVMEDIA_TYPE_AUDIO) return -1;
  if (const Tavstream_container* c = first_locked()) return c->off_rec.sample_format;
  return FPreviewParam.aud.sample_format;
}

int32_t TMultimediaStream::aud_frame_size() {
  TMultimediaStreamLock guard(*this);
  return FPreviewParam.codec_type == AVMEDIA_TYPE_AUDIO ? FPreviewParam.aud.frame_size : 0;
}

int32_t TMultimediaStream::stt_format() {
  TMultimediaStreamLock guard(*this);
  return FPreviewParam.codec_type == AVMEDIA_TYPE_SUBTITLE ? FPreviewParam.stt.format : 0;
}

int32_t TMultimediaStream::stt_width() {
  TMultimediaStreamLock guard(*this);
  if (FPreviewParam.codec_type == AVMEDIA_TYPE_SUBTITLE) return FPreviewParam.stt_render_width;
  const Tavstream_container* c = first_locked();
  return c ? c->off_rec.width : 0;
}

int32_t TMultimediaStream::stt_height() {
  TMultimediaStreamLock guard(*this);
  if (FPreviewParam.codec_type == AVMEDIA_TYPE_SUBTITLE) return FPreviewParam.stt_render_height;
  const Tavstream_container* c = first_locked();
  return c ? c->off_rec.height : 0;
}

int32_t TMultimediaStream::vid_width() {
  TMultimediaStreamLock guard(*this);
  const Tavstream_container* c = first_locked();
  return FPreviewParam.codec_type == AVMEDIA_TYPE_VIDEO && c ? c->off_rec.width : 0;
}

int32_t TMultimediaStream::vid_height() {
  TMultimediaStreamLock guard(*this);
  const Tavstream_container* c = first_locked();
  return FPreviewParam.codec_type == AVMEDIA_TYPE_VIDEO && c ? c->off_rec.height : 0;
}

bool TMultimediaStream::vid_interlaced() {
  TMultimediaStreamLock guard(*this);
  const Tavstream_container* c = first_locked();
  return FPreviewParam.codec_type == AVMEDIA_TYPE_VIDEO && c && c->off_rec.interlaced;
}

int32_t TMultimediaStream::vid_pixel_format() {
  TMultimediaStreamLock guard(*this);
  const Tavstream_container* c = first_locked();
  return FPreviewParam.codec_type == AVMEDIA_TYPE_VIDEO && c ? c->off_rec.pixel_format : -1;
}

double TMultimediaStream::vid_display_aspect() {
  TMultimediaStreamLock guard(*this);
  const Tavstream_container* c = first_locked();
  return c ? rational_to_double(c->off_rec.display_aspect()) : 0;
}

double TMultimediaStream::vid_sample_aspect() {
  TMultimediaStreamLock guard(*this);
  const Tavstream_container* c = first_locked();
  return c ? rational_to_double(c->off_rec.sample_aspect_ratio) : 0;
}

double TMultimediaStream::vid_frame_rate() {
  TMultimediaStreamLock guard(*this);
  const Tavstream_container* c = first_locked();
  if (FPreviewParam.codec_type != AVMEDIA_TYPE_VIDEO || !c) return 0;
  const double frame = rational_to_double(c->off_rec.frame_time_base) * vid_ticks_per_frame();
  return frame != 0 ? 1.0 / frame : 0;
}

AVRational TMultimediaStream::vid_frame_rate_rational() {
  TMultimediaStreamLock guard(*this);
  const Tavstream_container* c = first_locked();
  if (FPreviewParam.codec_type != AVMEDIA_TYPE_VIDEO || !c) return AVRational{0, 1};
  return AVRational{c->off_rec.frame_time_base.den, c->off_rec.frame_time_base.num};
}

AVMediaType TMultimediaStream::codec_type() {
  TMultimediaStreamLock guard(*this);
  if (const Tavstream_container* c = first_locked()) return static_cast<AVMediaType>(c->off_rec.codec_type);
  return FPreviewParam.codec_type;
}

AVCodecID TMultimediaStream::codec_id() {
  TMultimediaStreamLock guard(*this);
  if (const Tavstream_container* c = first_locked()) return static_cast<AVCodecID>(c->off_rec.codec_id);
  return FPreviewParam.codec_id;
}

std::string TMultimediaStream::desc() {
  TMultimediaStreamLock guard(*this);
  if (const Tavstream_container* c = first_locked()) return c->description(false);
  return FPreviewParam.GetDescription();
}

ILocaleRef TMultimediaStream::locale() {
  ILocaleRef rec;
  {
    TMultimediaStreamLock guard(*this);
    rec = FPreviewParam.lang_rec;
  }
  return rec ? rec : get_international()->undefined_default();
}

AVStream* TMultimediaStream::av_stream() {
  TMultimediaStreamLock guard(*this);
  if (FPreviewParam.container) return FPreviewParam.container->current_stream;
  for (const auto& c : FAVStreams)
    if (c && c->current_stream && c->current_stream->codecpar &&
        c->current_stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
      return c->current_stream;
  const Tavstream_container* first = first_locked();
  return first ? first->current_stream : nullptr;
}

int32_t TMultimediaStream::av_stream_count() {
  TMultimediaStreamLock guard(*this);
  return static_cast<int32_t>(FAVStreams.size());
}

Tavstream_container* TMultimediaStream::first_input_stream() {
  TMultimediaStreamLock guard(*this);
  return first_locked();
}

Tavstream_container* TMultimediaStream::last_input_stream() {
  TMultimediaStreamLock guard(*this);
  return FAVStreams.empty() ? nullptr : FAVStreams.back().get();
}

Tavstream_container* TMultimediaStream::input_stream(int index) {
  TMultimediaStreamLock guard(*this);
  if (index < 0 || static_cast<size_t>(index) >= FAVStreams.size()) return nullptr;
  return FAVStreams[static_cast<size_t>(index)].get();
}

std::vector<Tavstream_container*> TMultimediaStream::GetEnumerator() {
  TMultimediaStreamLock guard(*this);
  std::vector<Tavstream_container*> out;
  out.reserve(FAVStreams.size());
  for (const auto& c : FAVStreams) out.push_back(c.get());
  return out;
}

bool TMultimediaStream::have_data() {
  TMultimediaStreamLock guard(*this);
  switch (FPreviewParam.codec_type) {
    case AVMEDIA_TYPE_VIDEO: return !FPreviewParam.pict.is_empty();
    case AVMEDIA_TYPE_AUDIO: return FPreviewParam.aud.sample_count > 0;
    case AVMEDIA_TYPE_SUBTITLE: return FPreviewParam.stt.num_rects > 0 && FPreviewParam.stt.rects != nullptr;
    default: return FPreviewParam.dat_buffer_size > 0;
  }
}

double TMultimediaStream::start_ts() {
  TMultimediaStreamLock guard(*this);
  const Tavstream_container* c = first_locked();
  if (!c) return std::numeric_limits<double>::quiet_NaN();
  if (c->owner() && c->owner()->monotonizer())
    return c->owner()->monotonizer()->getstream_start_ts(c->off_rec.av_index) + Foffset_ts.load() +
           c->owner()->offset_ts();
  const AVStream* st = c->current_stream;
  if (!st || st->start_time == AV_NOPTS_VALUE) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(st->start_time) * rational_to_double(st->time_base);
}

AVDiscard TMultimediaStream::Discard() { return static_cast<AVDiscard>(FDiscard_int.load()); }

int32_t TMultimediaStream::stream_id() {
  TMultimediaStreamLock guard(*this);
  return FPreviewParam.id;
}
int32_t TMultimediaStream::stream_index() {
  TMultimediaStreamLock guard(*this);
  return FPreviewParam.index;
}
int64_t TMultimediaStream::Tag() {
  TMultimediaStreamLock guard(*this);
  return FPreviewParam.tag;
}
int64_t TMultimediaStream::prop_Tag() const { return const_cast<TMultimediaStream*>(this)->Tag(); }
int32_t TMultimediaStream::bitrate() {
  TMultimediaStreamLock guard(*this);
  return FPreviewParam.bitrate;
}
int32_t TMultimediaStream::profile() {
  TMultimediaStreamLock guard(*this);
  return FPreviewParam.profile;
}
double TMultimediaStream::frame_duration() {
  TMultimediaStreamLock guard(*this);
  return FPreviewParam.duration_sec;
}
bool TMultimediaStream::discontinuous() {
  TMultimediaStreamLock guard(*this);
  return FPreviewParam.discontinuous;
}
bool TMultimediaStream::prop_discontinuous() const { return const_cast<TMultimediaStream*>(this)->discontinuous(); }
bool TMultimediaStream::stream_changed() {
  TMultimediaStreamLock guard(*this);
  return FPreviewParam.changed;
}
uint64_t TMultimediaStream::disposition() {
  TMultimediaStreamLock guard(*this);
  return FPreviewParam.disposition;
}

bool TMultimediaStream::hw_decoding() const {
  std::lock_guard lock(FCs);
  return Fhw_token != nullptr;
}

IMMClusterPtr TMultimediaStream::media() {
  std::lock_guard lock(FCs);
  return FMedia;
}

IFFmpegLogSessionPtr TMultimediaStream::log_session() {
  std::lock_guard lock(FCs);
  return Flog_session;
}

// --- write accessors ------------------------------------------------------------------

void TMultimediaStream::set_media(IMMClusterPtr value) {
  std::lock_guard lock(FCs);
  FMedia = std::move(value);
}

void TMultimediaStream::set_need_copy(bool value) {
  TMultimediaStreamLock guard(*this);
  Fneed_copy.store(value);
}

void TMultimediaStream::set_need_decode(bool value) {
  TMultimediaStreamLock guard(*this);
  Fneed_decode.store(value);
}

void TMultimediaStream::set_offset_ts(double value) {
  TMultimediaStreamLock guard(*this);
  Foffset_ts.store(value);
}

void TMultimediaStream::set_Tag(int64_t value) {
  TMultimediaStreamLock guard(*this);
  FPreviewParam.tag = value;
}

void TMultimediaStream::set_stt_voffset(int32_t value) {
  TMultimediaStreamLock guard(*this);
  Fstt_voffset.store(value);
}

void TMultimediaStream::set_codec_id(AVCodecID value) {
  TMultimediaStreamLock guard(*this);
  FPreviewParam.codec_id = value;
}

void TMultimediaStream::set_Discard(AVDiscard value) {
  TMultimediaStreamLock guard(*this);
  FPreviewParam.Discard = value;
  FDiscard_int.store(value);
  for (const auto& c : FAVStreams)
    if (c && c->current_stream) c->current_stream->discard = value;
}

void TMultimediaStream::set_Discard_int(const int32_t& value) {
  std::lock_guard lock(FCs);
  FPreviewParam.Discard = static_cast<AVDiscard>(value);
  FDiscard_int.store(value);
}

void TMultimediaStream::set_selected(bool value) {
  if (FSelected.load() == value) return;
  {
    TMultimediaStreamLock guard(*this);
    FSelected.store(value);
  }
  bool flag = value;
  notify_operation(mmso_selected, Findex.load(), flag);
  FSelected.store(flag);
}

void TMultimediaStream::set_linked_to_output(bool value) {
  if (Flinked_to_output.load() != value) Flinked_to_output.store(value);
}

void TMultimediaStream::set_locale(ILocaleRef value) {
  if (!value) return;
  TMultimediaStreamLock guard(*this);
  FPreviewParam.lang_rec = std::move(value);
}

void TMultimediaStream::set_discontinuous(bool value) {
  TMultimediaStreamLock guard(*this);
  FPreviewParam.discontinuous = value;
}

void TMultimediaStream::set_input_options(const TStringList* value) {
  TMultimediaStreamLock guard(*this);
  if (value == Finput_options.get()) return;
  Finput_options->Clear();
  if (value)
    for (int i = 0; i < value->Count(); ++i) Finput_options->Add(value->Strings(i));
}

void TMultimediaStream::set_output_options(const TStringList* value) {
  TMultimediaStreamLock guard(*this);
  if (value == Foutput_options.get()) return;
  Foutput_options->Clear();
  if (value)
    for (int i = 0; i < value->Count(); ++i) Foutput_options->Add(value->Strings(i));
}

void TMultimediaStream::set_log_session(IFFmpegLogSessionPtr value) {
  std::lock_guard lock(FCs);
  if (value && Flog_session && value != Flog_session) value->merge(Flog_session);
  Flog_session = std::move(value);
}

void TMultimediaStream::set_TypeSettings(TTypeSettingList* const& value) {
  if (value && value != FTypeSettings.get() && value->Count() > 0) FTypeSettings->Assign(*value);
}

// --- notifiers ------------------------------------------------------------------------

bool TMultimediaStream::register_streamop_notifier(const IMMStreamOperationNotifyPtr& notifier) {
  if (!notifier) return false;
  {
    std::lock_guard lock(FNotifiers_lock);
    if (std::find(FNotifiers.begin(), FNotifiers.end(), notifier) != FNotifiers.end()) return false;
    FNotifiers.push_back(notifier);
  }
  bool flag = true;
  notifier->stream_operation(*this, mmso_registered, Findex.load(), &flag);
  return true;
}

bool TMultimediaStream::revoke_streamop_notifier(const IMMStreamOperationNotifyPtr& notifier) {
  if (!notifier) return false;
  {
    std::lock_guard lock(FNotifiers_lock);
    auto it = std::find(FNotifiers.begin(), FNotifiers.end(), notifier);
    if (it == FNotifiers.end()) return false;
    FNotifiers.erase(it);
  }
  bool flag = false;
  notifier->stream_operation(*this, mmso_revoked, Findex.load(), &flag);
  return true;
}

void TMultimediaStream::notify_operation(int32_t code, int64_t value, bool& flag) {
  // A snapshot: notifiers may register or revoke others while being called.
  std::vector<IMMStreamOperationNotifyPtr> notifiers;
  {
    std::lock_guard lock(FNotifiers_lock);
    notifiers = FNotifiers;
  }
  for (const auto& n : notifiers) n->stream_operation(*this, code, value, &flag);
}

// --- the object store -----------------------------------------------------------------

int TMultimediaStream::enum_count() {
  TMultimediaStreamLock guard(*this);
  return static_cast<int>(FAVStreams.size());
}

void TMultimediaStream::enum_clear() { clear(); }

void TMultimediaStream::enum_add(TsavedClass&, const std::string&, int32_t, TObject*& item) {
  TMultimediaStreamLock guard(*this);
  FAVStreams.push_back(std::make_unique<Tavstream_container>());
  item = FAVStreams.back().get();
}

void TMultimediaStream::enum_get(TsavedClass&, int index, std::string& name, int32_t& id, TObject*& item) {
  TMultimediaStreamLock guard(*this);
  name = "avsc";
  id = index;
  item = index >= 0 && static_cast<size_t>(index) < FAVStreams.size() ? FAVStreams[static_cast<size_t>(index)].get()
                                                                       : nullptr;
}

void TMultimediaStream::enum_set(TsavedClass&, int index, TObject* item) {
  auto* c = dynamic_cast<Tavstream_container*>(item);
  TMultimediaStreamLock guard(*this);
  if (!c || index < 0 || static_cast<size_t>(index) >= FAVStreams.size()) return;
  if (FAVStreams[static_cast<size_t>(index)].get() == c) return;
  if (FPreviewParam.container == FAVStreams[static_cast<size_t>(index)].get()) FPreviewParam.container = nullptr;
  FAVStreams[static_cast<size_t>(index)].reset(c);
}

}  // namespace qel
