// The base of playable sources: creation, properties, opening and closing of
// the play blocks, the abandon hook, decoders, objects kept by class and the
// time spent.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include "core/core_interfaces.h"
#include "core/progress_base.h"
#include "media/mm_cluster_base.h"
#include "media/mm_singleton.h"
#include "media/mm_streams.h"
#include "media/mm_streams_list.h"

namespace qel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// close: how often and how far apart the monitor is tried again once the
// reader was asked to give up (about 5 s in all).
constexpr int kCloseTries = 500;
constexpr std::chrono::milliseconds kCloseTryPause{10};
// Writing DECSTAT_CLOSED into an open source gives its reader this long to
// see it.
constexpr std::chrono::milliseconds kClosedStatePause{50};
// Opening shows its progress only after this long.
constexpr uint32_t kOpenProgressDelayMs = 500;
// A video stream must be larger than this (both sides) to give the source's
// aspect and frame rate: smaller ones are cover pictures and placeholders.
constexpr int32_t kUsableVideoSide = 16;

bool usable_video(const IMultimediaStreamPtr& stream) {
  return stream->codec_type() == AVMEDIA_TYPE_VIDEO && stream->Discard() != AVDISCARD_ALL &&
         stream->vid_width() > kUsableVideoSide && stream->vid_height() > kUsableVideoSide;
}

}  // namespace

QEL_CLASS_PROPS(TMMSingletonItem) {
  return {QEL_PGS(control, control, set_control), QEL_PGS(offset_ts, offset_ts, set_offset_ts),
          QEL_PGS(options, options, set_options), QEL_PGS(AVstream_override, AVstream_override, set_AVstream_override),
          QEL_PGS(play_position_X, play_position_X, set_play_position_X),
          QEL_PGS(play_position_Y, play_position_Y, set_play_position_Y)};
}

QEL_CLASS_PROPS(TMMBaseCluster) {
  return {QEL_PGS(options, prop_options, prop_set_options), QEL_PGS(sections, prop_sections, prop_set_sections),
          QEL_PGS(streams, prop_streams, prop_set_streams)};
}

// ---------------------------------------------------------------------------
// Stream states

TStreamMicroState& TStreamMicroStateList::AddState(const IMultimediaStreamPtr& stream) {
  TStreamMicroState& state = FItems.emplace_back();
  if (stream) {
    state.NeedDecode = stream->need_decode();
    state.InternalFiltering = stream->internal_filtering();
  }
  state.mmStream = stream;
  return state;
}

void TStreamMicroStateList::Restore() const {
  for (const TStreamMicroState& state : FItems) {
    if (!state.mmStream) continue;
    state.mmStream->set_need_decode(state.NeedDecode);
    state.mmStream->set_internal_filtering(state.InternalFiltering);
  }
}

// ---------------------------------------------------------------------------
// Creation

TMMBaseCluster::TMMBaseCluster(const ILogGroupRef&, EFFmpeg_log_level) : Fseek_request(kNaN) {
  auto list = std::make_shared<TMultimediaStreamList>();
  list->set_auto_add(false);
  Fstreams = std::move(list);
  FPlayQueue = std::make_shared<TPlayQueue>();
  FOptions = std::make_unique<TStringList>();
  FSections = std::make_unique<TQelSectionCollection>(0, 0);
}

TMMBaseCluster::~TMMBaseCluster() {
  // Whatever closing or clearing raises stays here: a source going away
  // must not take its owner down with it.
  try {
    close(true);
  } catch (const std::exception& e) {
    log_exception(e, "TMMBaseCluster.Destroy: closing");
  } catch (...) {
  }
  try {
    TMMBaseCluster::Clear();
  } catch (...) {
  }
  {
    std::lock_guard lock(FFieldsLock);
    Fstreams.reset();
  }
  FPlayQueue->Clear();
  FPostQueue.Clear();
  Finstance_storage.Clear();
}

// ---------------------------------------------------------------------------
// Properties

IMultimediaStreamListPtr TMMBaseCluster::streams() const {
  std::lock_guard lock(FFieldsLock);
  return Fstreams;
}

void TMMBaseCluster::set_streams(const IMultimediaStreamListPtr& value) {
  std::lock_guard lock(FFieldsLock);
  if (value != Fstreams) Fstreams = value;
}

std::shared_ptr<TObject> TMMBaseCluster::prop_streams() const { return std::dynamic_pointer_cast<TObject>(streams()); }

void TMMBaseCluster::prop_set_streams(std::shared_ptr<TObject> value) {
  if (auto list = std::dynamic_pointer_cast<IMultimediaStreamList>(value)) set_streams(list);
}

TOnNewGroupAdded TMMBaseCluster::OnNewGroupAdded() const {
  std::lock_guard lock(FFieldsLock);
  return FOnNewGroupAdded;
}

void TMMBaseCluster::set_OnNewGroupAdded(TOnNewGroupAdded value) {
  std::lock_guard lock(FFieldsLock);
  FOnNewGroupAdded = std::move(value);
}

IFFmpegLogSessionPtr TMMBaseCluster::log_session() const {
  std::lock_guard lock(FFieldsLock);
  return Flog_session;
}

void TMMBaseCluster::set_log_session(const IFFmpegLogSessionPtr& value) {
  {
    std::lock_guard lock(FFieldsLock);
    if (value && Flog_session && value != Flog_session) value->merge(Flog_session);
    Flog_session = value;
  }
  for_each_file([&](const IMMGroupPtr&, const IMMSingletonPtr& file) { file->set_log_session(value); });
}

IFFmpegDecDictPtr TMMBaseCluster::dec_dict() const {
  std::lock_guard lock(FFieldsLock);
  return Fdec_dict;
}

void TMMBaseCluster::set_dec_dict(const IFFmpegDecDictPtr& value) {
  std::lock_guard lock(FFieldsLock);
  Fdec_dict = value;
}

void TMMBaseCluster::set_options(const TStringList* value) {
  FOptions->Clear();
  if (value == nullptr) return;
  for (int i = 0; i < value->Count(); ++i) FOptions->AddObject(value->Strings(i), value->Objects(i));
}

void TMMBaseCluster::set_sections(const TQelSectionCollection* value) {
  if (value == FSections.get()) return;
  if (value)
    FSections->Assign(*value);
  else
    FSections->Clear();
}

void TMMBaseCluster::set_state(EDecoderStatus value) {
  Fstate.store(value);
  if (value == DECSTAT_CLOSED && Fopened.load()) std::this_thread::sleep_for(kClosedStatePause);
}

void TMMBaseCluster::set_current_section(TQelSection* section) { FCurrentSection = section; }

bool TMMBaseCluster::log_group_assign(const IInterfacePtr& source, ELogGroupAssignMode mode) {
  const bool answer = TInterfacedObjectWithLog::log_group_assign(source, mode);
  for (const IMultimediaStreamPtr& stream : list_streams(streams()))
    if (auto with_log = std::dynamic_pointer_cast<IObjectWithLog>(stream)) with_log->log_group_assign(source, mode);
  return answer;
}

// ---------------------------------------------------------------------------
// The abandon hook

bool TMMBaseCluster::is_abandoned() {
  IAbandonPtr hook;
  {
    std::lock_guard lock(FFieldsLock);
    hook = FAbandoner;
  }
  return hook && hook->is_abandoned();
}

void TMMBaseCluster::set_abandoner(const IAbandonPtr& hook) {
  std::lock_guard lock(FFieldsLock);
  FAbandoner = hook;
}

// ---------------------------------------------------------------------------
// Files by URI

namespace {

// A file of a URI with what the source hands every file it makes.
std::shared_ptr<TMMSingleton> file_for_source(const TMMBaseCluster& source, const std::string& uri) {
  auto made = TMMSingleton::Create();
  made->set_allow_progress(source.allow_progress());
  made->set_options(source.options());
  made->set_control(uri);
  made->set_log_session(source.log_session());
  return made;
}

}  // namespace

int32_t TMMBaseCluster::AddFileFromUri(const std::string& uri, int32_t position, double time) {
  return Add_file(file_for_source(*this, uri), position, time);
}

int32_t TMMBaseCluster::AddFileFromUriEx(const std::string& uri, int32_t position, IMMSingletonPtr& file,
                                         double time) {
  auto made = file_for_source(*this, uri);
  made->set_dec_dict(dec_dict());
  file = made;
  return Add_file(file, position, time);
}

void TMMBaseCluster::for_each_file(
    const std::function<void(const IMMGroupPtr& group, const IMMSingletonPtr& file)>& proc) {
  TPlayQueue::TLocked queue(*FPlayQueue);
  if (!queue.locked()) return;
  for (const IMMGroupPtr& group : queue.list()) {
    if (!group) continue;
    auto files = group->GetEnumerator();
    while (files->MoveNext())
      if (IMMSingletonPtr file = files->GetCurrent()) proc(group, file);
  }
}

// ---------------------------------------------------------------------------
// Opening and closing

bool TMMBaseCluster::open(bool quick_parse) {
  std::lock_guard work(FMonitor);
  if (FSections->Count() > 0) {
    TQelSection* first = FSections->GetSectionKindNumber(skKeep, 0);
    set_current_section(first ? first : FSections->GetItem(0));
  } else {
    set_current_section(nullptr);
  }

  bool answer = true;
  if (!Fopened.load()) {
    FAtLeastOnePacketHasBeenRead.store(false);
    FSectionState = SS_ENTERING;
    TPlayQueue::TLocked queue(*FPlayQueue);
    if (!queue.locked() || queue.list().empty()) return false;
    const std::vector<IMMGroupPtr>& groups = queue.list();

    IProgressInstancePtr progress;
    if (allow_progress())
      progress = new_progress(translate("Opening file..."),
                              SProgressDisplayOptions{EProgressDisplayOption::pdoFormCaption,
                                                      EProgressDisplayOption::pdoMainProgress,
                                                      EProgressDisplayOption::pdoCancel,
                                                      EProgressDisplayOption::pdoDisableParentWhenShowing},
                              kOpenProgressDelayMs);
    struct TProgressEnd {
      const IProgressInstancePtr& progress;
      ~TProgressEnd() {
        if (progress) progress->terminate_progress();
      }
    } end{progress};

    const IMultimediaStreamListPtr list = streams();
    const size_t n = groups.size();
    for (size_t i = 0; i < n; ++i) {
      if (is_abandoned() || (progress && progress->is_cancelled())) return false;
      if (progress) {
        const double done = static_cast<double>(i) / static_cast<double>(n);
        progress->set_total_progress(translate_fmt("Opening file... %.2f%%", {done * 100}),
                                     static_cast<float>(done));
      }
      // After the first failure the remaining blocks stay closed.
      if (answer && groups[i]) answer = groups[i]->open(list, quick_parse);
    }
  }

  if (answer) {
    const IMultimediaStreamListPtr list = streams();
    if (list && list->count_by_type(AVMEDIA_TYPE_SUBTITLE, false) > 0) fix_microdvd_timing();
    Fstate.store(DECSTAT_READY);
  }
  Fopened.store(answer);
  Fseek_request.store(kNaN);
  if (FAtLeastOnePacketHasBeenRead.load()) {
    if (FCurrentSection && FCurrentSection->TimeIn() > 0)
      seek(FCurrentSection->GetOffset(skKeep));
    else
      seek(0);
  }
  return answer;
}

bool TMMBaseCluster::close(bool clear_streams) {
  IAbandonPtr hook;
  {
    std::lock_guard lock(FFieldsLock);
    hook = FAbandoner;
  }
  std::unique_lock<std::recursive_mutex> work(FMonitor, std::defer_lock);
  if (hook) {
    hook->do_abandon();
    bool taken = work.try_lock();
    for (int i = 0; !taken && i < kCloseTries; ++i) {
      std::this_thread::sleep_for(kCloseTryPause);
      taken = work.try_lock();
    }
    if (!taken) {
      hook->reset_abandon();
      throw EMMClusterError("Closing cluster while reading it");
    }
  } else if (!work.try_lock()) {
    throw EMMClusterError("Closing cluster while reading it");
  }
  struct THookReset {
    const IAbandonPtr& hook;
    ~THookReset() {
      if (hook) hook->reset_abandon();
    }
  } reset{hook};

  bool answer = false;
  TPlayQueue::TLocked queue(*FPlayQueue);
  // A queue held elsewhere leaves the source open: its files are still open,
  // and a later close must find them to close them.
  if (!queue.locked()) return false;
  try {
    if (!queue.list().empty()) {
      answer = true;
      clear_caches();
      // Every block is closed: a block whose files had no decoder to close
      // answers false, and stopping there left the later blocks' files open.
      for (const IMMGroupPtr& group : queue.list())
        if (group && !group->close(clear_streams)) answer = false;
    }
  } catch (...) {
    Fopened.store(false);
    throw;
  }
  Fopened.store(false);
  set_current_section(nullptr);
  set_state(DECSTAT_CLOSED);
  return answer;
}

void TMMBaseCluster::clear_caches() {
  for (const IMultimediaStreamPtr& stream : list_streams(streams())) stream->cache_clear();
  FPostQueue.Clear();
}

void TMMBaseCluster::Clear() {
  clear_caches();
  FSections->Clear();
  std::vector<IMMGroupPtr> gone;
  TPlayQueue::TLocked queue(*FPlayQueue);
  if (queue.locked()) gone.swap(queue.list());
}

// ---------------------------------------------------------------------------
// Decoders

int32_t TMMBaseCluster::open_decoders() {
  FDecoders_opened.store(0);
  int32_t opened = 0;
  for (const IMultimediaStreamPtr& stream : list_streams(streams())) {
    if (is_abandoned()) break;
    if (stream->open_decoders(nullptr)) {
      ++opened;
      FDecoders_opened.fetch_add(stream->decoders_opened());
    }
  }
  return opened;
}

int32_t TMMBaseCluster::close_decoders() {
  const IMultimediaStreamListPtr list = streams();
  const int32_t answer = list ? list->close_decoders() : 0;
  FPostQueue.Clear();
  return answer;
}

// ---------------------------------------------------------------------------
// What the streams tell

double TMMBaseCluster::video_audio_gap() {
  double video = -1, audio = -1;
  for (const IMultimediaStreamPtr& stream : list_streams(streams())) {
    if (stream->seek_pending()) continue;
    if (stream->codec_type() == AVMEDIA_TYPE_VIDEO) video = std::max(video, stream->zerobased_ts());
    if (stream->codec_type() == AVMEDIA_TYPE_AUDIO) audio = std::max(audio, stream->zerobased_ts());
  }
  return video >= 0 && audio >= 0 ? video - audio : 0;
}

double TMMBaseCluster::aspect_ratio() {
  for (const IMultimediaStreamPtr& stream : list_streams(streams())) {
    if (!usable_video(stream)) continue;
    const double aspect = stream->vid_display_aspect();
    if (aspect == 0 && stream->vid_height() > 0)
      return static_cast<double>(stream->vid_width()) / static_cast<double>(stream->vid_height());
    return aspect;
  }
  return 0;
}

double TMMBaseCluster::frame_rate() {
  for (const IMultimediaStreamPtr& stream : list_streams(streams()))
    if (usable_video(stream) && stream->vid_frame_rate() != 0) return stream->vid_frame_rate();
  return 0;
}

// ---------------------------------------------------------------------------
// Objects kept by class

void TMMBaseCluster::store_instance(std::type_index cls, void* object) { Finstance_storage.Add_Ref(cls, object); }

bool TMMBaseCluster::retrieve_instance(std::type_index cls, void*& object) {
  return Finstance_storage.find_Ref(cls, object);
}

void TMMBaseCluster::remove_instance(std::type_index cls) { Finstance_storage.RemoveRef(cls); }

// ---------------------------------------------------------------------------
// Time spent

double TMMBaseCluster::decode_time() const { return Fdecode_time.Elapsed().ToSeconds(); }
double TMMBaseCluster::read_time() const { return Fread_time.Elapsed().ToSeconds(); }
double TMMBaseCluster::av_read_frame_time() const { return FAVReadFrame_time.Elapsed().ToSeconds(); }

double TMMBaseCluster::decoder_time() {
  double total = 0;
  for (const IMultimediaStreamPtr& stream : list_streams(streams()))
    if (auto timings = std::dynamic_pointer_cast<IMultimediaStreamTimings>(stream)) total += timings->decoder_time();
  return total;
}

double TMMBaseCluster::filter_time() {
  double total = 0;
  for (const IMultimediaStreamPtr& stream : list_streams(streams()))
    if (auto timings = std::dynamic_pointer_cast<IMultimediaStreamTimings>(stream)) total += timings->filter_time();
  return total;
}

std::string TMMBaseCluster::timing_report() {
  const double read = static_cast<float>(read_time());
  const double decode = static_cast<float>(decode_time());
  const double filter = static_cast<float>(filter_time());
  const double decoder = static_cast<float>(decoder_time());
  const double total = read + decode;
  if (!(total > 0)) return "unknown";
  char text[256];
  std::snprintf(text, sizeof text,
                "Read: %.2f (%.1f%%), Decode: %.2f (%.1f%%), decoder: %.2f (%.1f%%), filter: %.2f (%.1f%%)", read,
                read / total * 100, decode, decode / total * 100, decoder, decoder / total * 100, filter,
                filter / total * 100);
  return text;
}

}  // namespace qel
