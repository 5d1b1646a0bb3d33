// The time-line source: files added at a place (companions of the files
// already there get the room left on the time line), the stream
// registration of its files, removal, lengths, the current group, the object
// store's items, copies, and companion files found by name.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "media/mm_singleton.h"
#include "media/mm_streams.h"
#include "media/mm_streams_list.h"
#include "media/mm_timeline.h"
#include "media/scheme_base.h"
#include "os/path_utils.h"
#include "os/U_WinUtils.h"
#include "platform/ascii_case.h"

namespace qel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A kept section and the time line differ in length when further apart
// than this (seconds).
constexpr double kLengthTolerance = 1e-6;

TTimelineGroupPtr as_group(const IMMGroupPtr& group) { return std::dynamic_pointer_cast<TTimelineGroup>(group); }

// A video stream that is more than a cover picture: its first container's
// disposition is anything but exactly the attached-picture flag.
bool has_moving_video(const IMultimediaStreamListPtr& list) {
  for (const IMultimediaStreamPtr& s : list_streams(list)) {
    if (s->codec_type() != AVMEDIA_TYPE_VIDEO) continue;
    const Tavstream_container* first = s->first_input_stream();
    if (first && first->offline_record().disposition != AV_DISPOSITION_ATTACHED_PIC) return true;
  }
  return false;
}

// A file that goes with the time line's material: one without streams, or
// with audio or subtitles and no moving video.
bool is_companion(const IMMSingleton& file) {
  const IMultimediaStreamListPtr list = file.streams();
  if (!list) return true;
  if (has_moving_video(list)) return false;
  return list->count_by_type(AVMEDIA_TYPE_AUDIO, false) + list->count_by_type(AVMEDIA_TYPE_SUBTITLE, false) > 0;
}

// Whether the name is stem, anything, then the extension (its case aside).
bool named_like(const std::string& name, const std::string& stem, const std::string& ext) {
  if (name.size() < stem.size() + ext.size() || name.compare(0, stem.size(), stem) != 0) return false;
  return ascii_equal_ci(std::string_view(name).substr(name.size() - ext.size()), ext);
}

// The files of the folder named stem + anything + ext, in name order.
std::vector<std::string> files_named_like(const std::vector<std::string>& folder_files, const std::string& stem,
                                          const std::string& ext) {
  std::vector<std::string> out;
  for (const std::string& path : folder_files)
    if (named_like(path_extract_name(path), stem, ext)) out.push_back(path);
  return out;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

}  // namespace

QEL_CLASS_PROPS(TTimelineCluster) { return {QEL_PGS(title_name, title_name, set_title_name)}; }

TTimelineCluster::TTimelineCluster(const ILogGroupRef& log_group, EFFmpeg_log_level log_level)
    : TMMBaseCluster(log_group, log_level) {}

std::shared_ptr<TTimelineCluster> TTimelineCluster::Create(const ILogGroupRef& log_group,
                                                           EFFmpeg_log_level log_level) {
  return std::make_shared<TTimelineCluster>(log_group, log_level);
}

TTimelineCluster::~TTimelineCluster() {
  // The base's destructor cannot reach this class's Clear: the groups go
  // here, after the files were closed. Nothing may leave a destructor.
  try {
    close(true);
  } catch (const std::exception& e) {
    log_exception(e, "TTimelineCluster.Destroy: closing");
  } catch (...) {
  }
  try {
    Clear();
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// Properties and the current group

std::string TTimelineCluster::title_name() const {
  std::lock_guard lock(FBlockLock);
  return Ftitle_name;
}

void TTimelineCluster::set_title_name(const std::string& value) {
  std::lock_guard lock(FBlockLock);
  Ftitle_name = value;
}

TTimelineGroupPtr TTimelineCluster::current_or_null() {
  std::lock_guard lock(FBlockLock);
  return Fcurrent_Block;
}

void TTimelineCluster::set_current_block(TTimelineGroupPtr group) {
  std::lock_guard lock(FBlockLock);
  Fcurrent_Block = std::move(group);
}

TTimelineGroupPtr TTimelineCluster::current_block() {
  if (TTimelineGroupPtr current = current_or_null()) return current;
  TTimelineGroupPtr first;
  {
    TPlayQueue::TLocked queue(play_queue());
    if (!queue.locked() || queue.list().empty()) return nullptr;
    first = as_group(queue.list().front());
  }
  set_current_block(first);
  return first;
}

void TTimelineCluster::set_current_section(TQelSection* section) {
  TMMBaseCluster::set_current_section(section);
  FCurrent_Section_ofs.store(section ? section->GetOffset(skKeep) - section->TimeIn() : 0);
}

int32_t TTimelineCluster::play_position_X() {
  const TTimelineGroupPtr current = current_or_null();
  return current ? current->play_position_X() : -1;
}

IMMSingletonPtr TTimelineCluster::first_MM_Singleton() {
  TPlayQueue::TLocked queue(play_queue());
  if (!queue.locked()) throw EMMClusterError("Unable to lock the singleton list. Who own it ?");
  if (queue.list().empty()) return nullptr;
  const TTimelineGroupPtr first = as_group(queue.list().front());
  return first ? first->InFile() : nullptr;
}

bool TTimelineCluster::GetAvStreams(const IMultimediaStreamPtr& stream, std::vector<Tavstream_container*>& list) {
  list.clear();
  if (!stream) return false;
  list = stream->GetEnumerator();
  return !list.empty();
}

// ---------------------------------------------------------------------------
// Lengths

double TTimelineCluster::GroupsDuration() {
  double total = 0;
  TPlayQueue::TLocked queue(play_queue());
  if (!queue.locked()) return 0;
  for (const IMMGroupPtr& g : queue.list())
    if (g) total = std::max(total, g->time_ofs() + g->duration());
  return total;
}

void TTimelineCluster::fit_sections() {
  FSections->SetUpperBound(GroupsDuration());
  FSections->FillGapsWith(skKeep);
}

double TTimelineCluster::duration() {
  const double total = GroupsDuration();
  if (FSections->Count() == 1) {
    const TQelSection* only = FSections->GetItem(0);
    if (only->Kind() == skKeep && std::fabs(only->Duration() - total) > kLengthTolerance) fit_sections();
  }
  if (FSections->Count() < 2) return total;
  return FSections->Duration(ESectionKinds{skKeep});
}

double TTimelineCluster::forced_duration() const { return const_cast<TTimelineCluster*>(this)->duration(); }

// ---------------------------------------------------------------------------
// Adding and removing files

int32_t TTimelineCluster::Add_file(const IMMSingletonPtr& file, int32_t position, double time) {
  TPlayPosition at{position, 0};
  {
    std::lock_guard work(monitor());
    TPlayQueue::TLocked queue(play_queue());
    if (!queue.locked()) return -1;
    for (const IMMGroupPtr& g : queue.list()) {
      const TTimelineGroupPtr group = as_group(g);
      if (group && group->play_position_X() == at.X && group->play_position_Y() == at.Y) at.Y += 1;
    }
    if (at.X < 0 && !queue.list().empty())
      if (const TTimelineGroupPtr last = as_group(queue.list().back())) at.X = last->play_position_X() + 1;
  }
  return Add_file(file, at, time);
}

TPlayPosition TTimelineCluster::place_new_file(const IMMSingletonPtr& file, TPlayPosition position) {
  const bool video = file->streams() && has_moving_video(file->streams());
  int32_t largest_x = -1, largest_main_x = -1;
  std::vector<TPlayPosition> others;
  {
    TPlayQueue::TLocked queue(play_queue());
    if (queue.locked())
      for (const IMMGroupPtr& g : queue.list()) {
        const TTimelineGroupPtr group = as_group(g);
        const IMMSingletonPtr other = group ? group->InFile() : nullptr;
        if (!other || other == file) continue;
        others.push_back({other->play_position_X(), other->play_position_Y()});
        largest_x = std::max(largest_x, other->play_position_X());
        if (other->play_position_Y() == 0) largest_main_x = std::max(largest_main_x, other->play_position_X());
      }
  }
  // A place left open goes after the files already there.
  if (video) {
    position.Y = std::max(position.Y, 0);
    if (position.X < 0) position.X = largest_main_x + 1;
    return position;
  }
  if (position.X < 0) position.X = largest_x + 1;
  if (position.Y < 0) {
    int32_t largest_y = -1;
    for (const TPlayPosition& p : others)
      if (p.X == position.X) largest_y = std::max(largest_y, p.Y);
    position.Y = largest_y + 1;
  }
  return position;
}

int32_t TTimelineCluster::Add_file(const IMMSingletonPtr& file, TPlayPosition position, double time) {
  std::lock_guard work(monitor());
  if (!file || is_abandoned()) return -1;
  if (!file->open(true)) return -1;
  const double total_before = GroupsDuration();

  auto group = std::make_shared<TTimelineGroup>(FPlayQueue);
  play_queue().Add(group);
  const bool companion = total_before > 0 && is_companion(*file);
  file->set_options(options());
  // The group answers the file's X before it is placed (0 for a new file):
  // the caller is told the place the file takes.
  if (group->Add_File(file) < 0) return -1;
  const TPlayPosition place = place_new_file(file, position);

  // The streams left out now stay out when the file opens again.
  if (file->opened())
    if (const AVFormatContext* context = file->AVcontext())
      for (unsigned i = 0; i < context->nb_streams; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "discard=%d", static_cast<int>(context->streams[i]->discard));
        file->AVstream_override()->Add(line);
      }
  file->close(false);
  group->adopt_registration();
  file->set_play_position_X(place.X);
  file->set_play_position_Y(place.Y);

  group->open(streams(), true);
  const double room = std::max(0.0, total_before - group->time_ofs());
  const double length = file->duration();
  const TOnNewGroupAdded handler = OnNewGroupAdded();
  if (companion) {
    group->set_duration(length > 0 ? std::min(length, room) : room);
    if (handler) handler(*this, group);
  } else {
    if (handler) handler(*this, group);
    if (length > 0) group->set_duration(std::min(group->duration(), length));
  }
  fit_sections();

  if (!opened()) {
    set_current_block(group);
  } else {
    // A file added to an open line joins where the line is: read from its
    // start, it would hand out material from before the current time. (A new
    // group is never the current one, so a test for that skipped this.)
    group->open(streams(), true);
    const double start = group->time_ofs();
    const double target = std::clamp((std::isnan(time) ? demux_ts() : time) - start, 0.0, std::max(0.0, duration()));
    file->seek(target, start);
  }
  forget_hash();
  return place.X;
}

int32_t TTimelineCluster::Remove_file(const IMMSingletonPtr& file) {
  if (!file) return -1;
  return Remove_file(file->play_position_X(), file->play_position_Y());
}

int32_t TTimelineCluster::Remove_file(int32_t x, int32_t y) {
  std::lock_guard work(monitor());
  TTimelineGroupPtr gone;
  {
    TPlayQueue::TLocked queue(play_queue());
    if (!queue.locked()) return -1;
    auto& list = queue.list();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      const TTimelineGroupPtr group = as_group(*it);
      if (!group || !group->InFile()) continue;
      if ((x >= 0 && group->play_position_X() != x) || (y >= 0 && group->play_position_Y() != y)) continue;
      gone = group;
      list.erase(std::next(it).base());
      break;
    }
  }
  if (!gone) return -1;
  gone->release_file();
  if (gone == current_or_null()) set_current_block(nullptr);
  forget_hash();
  // The groups after it in time start earlier now.
  {
    TPlayQueue::TLocked queue(play_queue());
    if (queue.locked())
      for (const IMMGroupPtr& g : std::vector<IMMGroupPtr>(queue.list()))
        if (const TTimelineGroupPtr group = as_group(g)) group->relink();
  }
  TMMBaseCluster::open(false);
  fit_sections();
  return 0;
}

void TTimelineCluster::Clear() {
  std::lock_guard work(monitor());
  std::vector<IMMGroupPtr> groups;
  {
    TPlayQueue::TLocked queue(play_queue());
    if (queue.locked()) groups = queue.list();
  }
  for (const IMMGroupPtr& g : groups)
    if (const TTimelineGroupPtr group = as_group(g)) group->release_file();
  TMMBaseCluster::Clear();
  set_current_block(nullptr);
  set_current_section(nullptr);
  forget_hash();
}

int32_t TTimelineCluster::close_decoders() {
  int32_t answer = 0;
  for (const IMultimediaStreamPtr& s : list_streams(streams())) {
    const int32_t open = s->decoders_opened();
    if (s->close_decoders() && open > 0) {
      FDecoders_opened.fetch_sub(open);
      ++answer;
    }
  }
  FPostQueue.Clear();
  return answer;
}

// ---------------------------------------------------------------------------
// The stream registration of the time line's files

void timeline_register_avstreams(const IMMSingletonPtr& file) {
  const IMultimediaStreamListPtr list = file ? file->streams() : nullptr;
  const AVFormatContext* context = file ? file->AVcontext() : nullptr;
  if (!list || context == nullptr) return;
  // Each accepted stream of the file alone first, so the extra video streams
  // are told apart as they would be in a list of their own.
  auto own = std::make_shared<TMultimediaStreamList>();
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVStream* stream = context->streams[i];
    if (own->accept_stream(stream)) own->Add_stream(std::make_shared<TMultimediaStream>(file, stream));
  }
  own->RemoveExtraVideoStreams();

  for (const IMultimediaStreamPtr& candidate : own->ToArray()) {
    AVStream* stream = candidate->av_stream();
    if (!stream) continue;
    Tavstream_container* container = nullptr;
    IMultimediaStreamPtr found;
    list->best_match(file, stream, container, found);
    if (found && container) {
      // What the project stored about the stream comes back into it.
      if (container->write_to_stream(stream, file)) {
        found->lock_do([&](TPreviewParam* params) {
          params->Init(stream);
          params->container = container;
        });
        container->read_from_stream(stream, file);
      }
    } else if (found) {
      found->add(file, stream);
    } else {
      stream->discard = AVDISCARD_DEFAULT;
      auto made = std::make_shared<TMultimediaStream>(file, stream);
      take_file_options(*file, *made);
      list->FindOrAdd_stream(made);
      made->set_zerobased_ts(0);
      if (auto with_log = std::dynamic_pointer_cast<IObjectWithLog>(file))
        made->log_group_assign(with_log, ELogGroupAssignMode::replace_always);
    }
  }
}

// ---------------------------------------------------------------------------
// The object store's items and copies

void TTimelineCluster::enum_add(TsavedClass&, const std::string&, int32_t, TObject*& item) {
  auto group = std::make_shared<TTimelineGroup>(FPlayQueue);
  play_queue().Add(group);
  item = group.get();
}

void TTimelineCluster::enum_get(TsavedClass&, int index, std::string& name, int32_t& id, TObject*& item) {
  name = "TimelineGroup";
  id = index;
  item = nullptr;
  TPlayQueue::TLocked queue(play_queue());
  if (!queue.locked() || index < 0 || static_cast<size_t>(index) >= queue.list().size()) return;
  item = dynamic_cast<TTimelineGroup*>(queue.list()[static_cast<size_t>(index)].get());
}

bool TTimelineCluster::clone(IMMClusterPtr& copy) {
  if (!clone_through_store<TTimelineCluster>(copy, "TTimelineCluster")) return false;
  copy->set_OnNewGroupAdded(OnNewGroupAdded());
  return true;
}

// ---------------------------------------------------------------------------
// Companion files found by name

int32_t TTimelineCluster::handle_external_subtitles(const IMMSingletonPtr& file, const ILogGroupRef& log_group) {
  if (!file) return 0;
  const std::string path = SchemeGetFilePath(file->control());
  if (path.empty()) return 0;
  const std::string folder = path_extract_dir(path);
  const std::string stem = path_extract_name_no_ext(path);
  std::vector<std::string> folder_files;
  list_files_matching(folder_files, folder, {"*"});

  std::vector<std::string> found;
  append(found, files_named_like(folder_files, stem, ".ass"));
  append(found, files_named_like(folder_files, stem, ".ssa"));
  append(found, files_named_like(folder_files, stem, ".srt"));
  // An ".idx" carries the palette and times of its ".sub": FFmpeg opens the
  // pair through the ".idx", and a ".sub" alone has neither.
  const std::vector<std::string> indexes = files_named_like(folder_files, stem, ".idx");
  for (const std::string& sub : files_named_like(folder_files, stem, ".sub")) {
    const std::string index_name = path_extract_name_no_ext(sub) + ".idx";
    const bool paired = std::any_of(indexes.begin(), indexes.end(), [&](const std::string& idx) {
      return ascii_equal_ci(path_extract_name(idx), index_name);
    });
    if (!paired) found.push_back(sub);
  }
  append(found, indexes);
  append(found, files_named_like(folder_files, stem, ".smi"));
  if (ascii_equal_ci(path_extract_ext(path), ".cdg")) append(found, files_named_like(folder_files, stem, ".mp3"));

  const int32_t x = file->play_position_X();
  for (const std::string& companion : found) {
    if (companion == path || !file_exists(companion)) continue;
    if (log_group) log_group->AddLog(LK_INFO, "Adding additional file \"%s\"", {companion}, "");
    AddFileFromUri(companion, x, kNaN);
  }
  return 0;
}

}  // namespace qel
