// The stream list of a source: placing the AVStreams of opened files, lookups
// by kind, selection, notifier forwarding, keeping one video stream, the
// stream overview in the log, the object store's "MMStream" items and the
// enumerators.
#include "media/mm_streams_list.h"

#include <algorithm>
#include <array>

#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "core/string_primitives.h"
#include "ffmpeg/ffmpeg_codecs.h"
#include "ffmpeg/ffmpeg_records.h"

namespace qel {

QEL_CLASS_PROPS(TMultimediaStreamList) { return {}; }

namespace {

// Where a placement candidate stands: perfect, then compatible, then
// compatible with another language, then only another language; 0 for a
// stream that cannot take it.
int placement_rank(AVstreamMatch match) {
  switch (match) {
    case AVstreamMatch::perfect_match: return 4;
    case AVstreamMatch::compatible: return 3;
    case AVstreamMatch::compatible_lang_differ: return 2;
    case AVstreamMatch::lang_differ: return 1;
    default: return 0;
  }
}

// The subtitle codecs the system can take.
bool is_accepted_subtitle(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_DVD_SUBTITLE:
    case AV_CODEC_ID_DVB_SUBTITLE:
    case AV_CODEC_ID_TEXT:
    case AV_CODEC_ID_SSA:
    case AV_CODEC_ID_MOV_TEXT:
    case AV_CODEC_ID_HDMV_PGS_SUBTITLE:
    case AV_CODEC_ID_SRT:
    case AV_CODEC_ID_MICRODVD:
    case AV_CODEC_ID_SAMI:
    case AV_CODEC_ID_SUBVIEWER:
    case AV_CODEC_ID_SUBRIP:
    case AV_CODEC_ID_WEBVTT:
    case AV_CODEC_ID_ASS: return true;
    default: return false;
  }
}

bool of_kind(const IMultimediaStreamPtr& stream, AVMediaType kind) { return stream->codec_type() == kind; }

}  // namespace

// --- entries and links ------------------------------------------------------------------

std::vector<IMultimediaStreamPtr> TMultimediaStreamList::ToArray() const {
  std::lock_guard lock(FLock);
  return FItems;
}

std::vector<std::shared_ptr<TMultimediaStream>> TMultimediaStreamList::ToOjectArray() const {
  std::vector<std::shared_ptr<TMultimediaStream>> out;
  std::lock_guard lock(FLock);
  for (const auto& s : FItems)
    if (auto object = std::dynamic_pointer_cast<TMultimediaStream>(s)) out.push_back(std::move(object));
  return out;
}

int32_t TMultimediaStreamList::GetCount() const {
  std::lock_guard lock(FLock);
  return static_cast<int32_t>(FItems.size());
}

std::vector<IMMStreamOperationNotifyPtr> TMultimediaStreamList::notifiers() const {
  std::lock_guard lock(FNotifiers_lock);
  return FNotifiers;
}

void TMultimediaStreamList::link(const IMultimediaStreamPtr& stream) {
  stream->set_Cluster_list(weak_from_this().lock());
  for (const auto& n : notifiers()) stream->register_streamop_notifier(n);
}

void TMultimediaStreamList::unlink(const IMultimediaStreamPtr& stream, bool revoke_notifiers) {
  stream->set_Cluster_list(nullptr);
  if (revoke_notifiers)
    for (const auto& n : notifiers()) stream->revoke_streamop_notifier(n);
}

int32_t TMultimediaStreamList::Add_stream(const IMultimediaStreamPtr& stream) {
  if (!stream) return -1;
  stream->set_Cluster_list(weak_from_this().lock());
  int32_t index = 0;
  {
    std::lock_guard lock(FLock);
    FItems.push_back(stream);
    index = static_cast<int32_t>(FItems.size()) - 1;
  }
  for (const auto& n : notifiers()) stream->register_streamop_notifier(n);
  return index;
}

IMultimediaStreamPtr TMultimediaStreamList::Add_stream(const TPreviewParam& params) {
  auto stream = std::make_shared<TMultimediaStream>(params);
  Add_stream(stream);
  return stream;
}

bool TMultimediaStreamList::FindOrAdd_stream(const IMultimediaStreamPtr& stream) {
  if (!stream) return false;
  {
    std::lock_guard lock(FLock);
    if (std::find(FItems.begin(), FItems.end(), stream) != FItems.end()) return false;
    FItems.push_back(stream);
  }
  link(stream);
  return true;
}

bool TMultimediaStreamList::FindOrAdd_stream(AVStream* stream, IMultimediaStreamPtr& found) {
  if (find_stream(stream, found) || !stream) return false;
  found = std::make_shared<TMultimediaStream>(stream);
  Add_stream(found);
  return true;
}

bool TMultimediaStreamList::Remove_stream(int32_t index) {
  IMultimediaStreamPtr removed;
  {
    std::lock_guard lock(FLock);
    if (index < 0 || static_cast<size_t>(index) >= FItems.size()) return false;
    removed = FItems[static_cast<size_t>(index)];
    FItems.erase(FItems.begin() + index);
  }
  unlink(removed, true);
  return true;
}

int32_t TMultimediaStreamList::Remove_stream(const IMultimediaStreamPtr& stream) {
  int32_t index = -1;
  {
    std::lock_guard lock(FLock);
    auto it = std::find(FItems.begin(), FItems.end(), stream);
    if (it == FItems.end()) return -1;
    index = static_cast<int32_t>(it - FItems.begin());
    FItems.erase(it);
  }
  unlink(stream, true);
  return index;
}

int32_t TMultimediaStreamList::Remove_stream(const AVStream* stream) {
  IMultimediaStreamPtr owner;
  if (!find_stream(stream, owner)) return -1;
  owner->remove(stream);
  if (owner->av_stream_count() > 0) return -1;
  int32_t index = -1;
  {
    std::lock_guard lock(FLock);
    auto it = std::find(FItems.begin(), FItems.end(), owner);
    if (it == FItems.end()) return -1;
    index = static_cast<int32_t>(it - FItems.begin());
    FItems.erase(it);
  }
  unlink(owner, false);
  return index;
}

int32_t TMultimediaStreamList::Remove_stream(const Tavstream_container*) { return -1; }

void TMultimediaStreamList::Clear() {
  if (FClear_lock.fetch_add(1) != 0) {
    // A Clear of this list is running (on this thread or another).
    FClear_lock.fetch_sub(1);
    return;
  }
  std::vector<IMultimediaStreamPtr> removed;
  try {
    for (const auto& s : ToArray()) s->set_Cluster_list(nullptr);
    std::lock_guard monitor(FMonitor);
    {
      std::lock_guard lock(FLock);
      removed.swap(FItems);
    }
  } catch (const std::exception&) {
    // Clearing never fails its caller; the entries stay when they could not go.
  }
  FClear_lock.fetch_sub(1);
  // The streams are let go here, outside every lock.
}

// --- lookups ----------------------------------------------------------------------------

IMultimediaStreamPtr TMultimediaStreamList::Getstream_by_index(int32_t index) {
  std::lock_guard lock(FLock);
  if (index < 0 || static_cast<size_t>(index) >= FItems.size())
    throw EListError(Format("List index out of bounds (%d)", {index}));
  return FItems[static_cast<size_t>(index)];
}

IMultimediaStreamPtr TMultimediaStreamList::Getstream_by_avstream(const AVStream* stream) {
  IMultimediaStreamPtr found;
  find_stream(stream, found);
  return found;
}

bool TMultimediaStreamList::find_stream(const AVStream* stream, IMultimediaStreamPtr& found) {
  found.reset();
  // A null AVStream would name every unbound (stored) container.
  if (!stream) return false;
  for (const auto& s : ToArray())
    if (s->contains(stream)) {
      found = s;
      return true;
    }
  return false;
}

bool TMultimediaStreamList::find_stream(const Tavstream_container* container, IMultimediaStreamPtr& found) {
  found.reset();
  for (const auto& s : ToArray())
    if (s->contains(container)) {
      found = s;
      return true;
    }
  return false;
}

bool TMultimediaStreamList::find_stream(const IMultimediaStreamPtr& stream, int32_t& index) {
  index = IndexOf(stream, false);
  return index >= 0;
}

bool TMultimediaStreamList::find_stream(int64_t tag, IMultimediaStreamPtr& found) {
  found.reset();
  for (const auto& s : ToArray())
    if (s->Tag() == tag) {
      found = s;
      return true;
    }
  return false;
}

bool TMultimediaStreamList::find_stream(const IMMSingletonPtr& file, AVStream* stream, IMultimediaStreamPtr& found) {
  found.reset();
  for (const auto& s : ToArray()) {
    Tavstream_container* container = nullptr;
    if (s->contains(file, stream, container) == EMMStreamResult::mmstream_embedded) {
      found = s;
      return true;
    }
  }
  return false;
}

int32_t TMultimediaStreamList::IndexOf(const IMultimediaStreamPtr& stream, bool filter_by_kind) {
  if (!stream) return -1;
  const AVMediaType kind = filter_by_kind ? stream->codec_type() : AVMEDIA_TYPE_UNKNOWN;
  int32_t position = 0;
  for (const auto& s : ToArray()) {
    if (s == stream) return position;
    if (!filter_by_kind || of_kind(s, kind)) ++position;
  }
  return -1;
}

int32_t TMultimediaStreamList::count_by_type(AVMediaType kind, bool linked_only) {
  int32_t count = 0;
  for (const auto& s : ToArray())
    if (of_kind(s, kind) && (!linked_only || s->linked_to_output())) ++count;
  return count;
}

IMultimediaStreamPtr TMultimediaStreamList::stream_by_type(AVMediaType kind, int32_t n, bool linked_only) {
  if (n < 0) return nullptr;
  for (const auto& s : ToArray())
    if (of_kind(s, kind) && (!linked_only || s->linked_to_output()) && n-- == 0) return s;
  return nullptr;
}

IMultimediaStreamPtr TMultimediaStreamList::GetSelected(AVMediaType kind) {
  for (const auto& s : ToArray())
    if (of_kind(s, kind) && s->selected()) return s;
  return nullptr;
}

bool TMultimediaStreamList::main_video_resolution(int32_t& width, int32_t& height, bool ignore_selection) {
  width = 0;
  height = 0;
  bool counted = false;
  for (const auto& s : ToArray()) {
    if (!of_kind(s, AVMEDIA_TYPE_VIDEO) || (!ignore_selection && !s->selected())) continue;
    width = std::max(width, s->vid_width());
    height = std::max(height, s->vid_height());
    counted = true;
  }
  return counted;
}

int32_t TMultimediaStreamList::enum_avstream(const TAvstreamContainerProc& proc, int32_t kind) {
  int32_t calls = 0;
  for (const auto& s : ToArray()) {
    if (kind != -1 && s->codec_type() != kind) continue;
    for (Tavstream_container* c : s->GetEnumerator()) {
      if (!c) continue;
      if (proc) proc(*c);
      ++calls;
    }
  }
  return calls;
}

// --- placement --------------------------------------------------------------------------

EMMStreamResult TMultimediaStreamList::find(const IMMSingletonPtr& file, AVStream* stream, IMultimediaStreamPtr& found,
                                            Tavstream_container*& container) {
  found.reset();
  container = nullptr;
  if (!stream) return EMMStreamResult::mmstream_notfound;
  const std::vector<IMultimediaStreamPtr> items = ToArray();
  // A stream that has this AVStream already (or held it before the file was
  // closed), or that refuses it, decides.
  for (const auto& s : items) {
    Tavstream_container* c = nullptr;
    const EMMStreamResult placed = s->contains(file, stream, c);
    if (placed == EMMStreamResult::mmstream_notmatching || placed == EMMStreamResult::mmstream_embedded) {
      found = s;
      container = c;
      return placed;
    }
  }
  const bool may_add = auto_add();
  IMultimediaStreamPtr chosen;
  if (may_add) {
    // The best fit wins; among equals the earliest stream.
    int best = 0;
    for (const auto& s : items) {
      const AVstreamMatch match = s->is_matching(file, stream);
      const int rank = placement_rank(match);
      if (rank <= best) continue;
      chosen = s;
      best = rank;
      if (match == AVstreamMatch::perfect_match) break;
    }
  }
  if (chosen) {
    chosen->add(file, stream);
    found = chosen;
    return EMMStreamResult::mmstream_attached;
  }
  if (!may_add) return EMMStreamResult::mmstream_notfound;
  found = std::make_shared<TMultimediaStream>(file, stream);
  Add_stream(found);
  return EMMStreamResult::mmstream_created;
}

int32_t TMultimediaStreamList::best_match(const IMMSingletonPtr& file, const AVStream* stream,
                                          Tavstream_container*& container, IMultimediaStreamPtr& found) {
  container = nullptr;
  found.reset();
  int32_t best = 0;
  for (const auto& s : ToArray()) {
    Tavstream_container* c = nullptr;
    const int32_t score = s->match_score(file, stream, c);
    if (score > 0 && score > best) {
      best = score;
      container = c;
      found = s;
    }
  }
  return best;
}

bool TMultimediaStreamList::accept_stream(AVStream* stream) {
  if (!stream || !stream->codecpar) return false;
  const AVCodecParameters& par = *stream->codecpar;
  bool accepted = false;
  switch (par.codec_type) {
    case AVMEDIA_TYPE_VIDEO:
    case AVMEDIA_TYPE_AUDIO: accepted = ffmpeg_codec_dict()->have_decoder(par); break;
    case AVMEDIA_TYPE_SUBTITLE: accepted = is_accepted_subtitle(par.codec_id); break;
    case AVMEDIA_TYPE_ATTACHMENT: accepted = par.codec_id == AV_CODEC_ID_TTF; break;
    default: break;
  }
  if (accepted && stream->discard == AVDISCARD_ALL) stream->discard = AVDISCARD_DEFAULT;
  return accepted;
}

void TMultimediaStreamList::RemoveExtraVideoStreams() {
  auto videos = [this] {
    std::vector<IMultimediaStreamPtr> out;
    for (const auto& s : ToArray())
      if (of_kind(s, AVMEDIA_TYPE_VIDEO)) out.push_back(s);
    return out;
  };
  const std::vector<IMultimediaStreamPtr> all = videos();
  if (all.size() <= 1) return;
  for (const auto& s : all)
    if (codec_id_is_image(s->codec_id())) Remove_stream(s);
  const std::vector<IMultimediaStreamPtr> left = videos();
  IMultimediaStreamPtr best;
  for (const auto& s : left)
    if (s->Better_Than(best) == EMMStreamCompareResult::mmscrBetter) best = s;
  for (const auto& s : left)
    if (s != best) Remove_stream(s);
}

// --- decoders and audio -----------------------------------------------------------------

bool TMultimediaStreamList::close_avstream(const AVStream* stream) {
  IMultimediaStreamPtr owner;
  if (!find_stream(stream, owner)) return false;
  const bool closed = owner->close_avstream_decoder(stream);
  owner->set_zerobased_ts(0);
  // Unbound under the stream's lock, found again there: another thread may
  // have removed the container meanwhile.
  owner->lock_do([&](TPreviewParam*) {
    Tavstream_container* container = nullptr;
    if (!owner->contains(stream, container)) return;
    container->current_stream = nullptr;
    container->clean_filter_chain();
  });
  return closed;
}

int32_t TMultimediaStreamList::close_decoders() {
  int32_t closed = 0;
  for (const auto& s : ToArray())
    if (s->close_decoders()) ++closed;
  return closed;
}

void TMultimediaStreamList::reset_audio_levels(const IMultimediaStreamPtr& mandatory) {
  for (const auto& s : ToArray()) s->reset_audio_levels(mandatory);
}

// --- selection --------------------------------------------------------------------------

void TMultimediaStreamList::SetSelected(AVMediaType kind, const IMultimediaStreamPtr& stream) {
  if (stream) {
    stream->set_selected(true);
    return;
  }
  for (const auto& s : ToArray())
    if (of_kind(s, kind)) s->set_selected(false);
}

void TMultimediaStreamList::set_autoselect_mode(EAutoSelectMode mode) {
  if (Fautoselect_mode.exchange(mode) == mode) return;
  if (mode == EAutoSelectMode::AUTOSELECT_PLAYBACK_NOSTT) SetSelected(AVMEDIA_TYPE_SUBTITLE, nullptr);
  if (mode == EAutoSelectMode::AUTOSELECT_PLAYBACK_AUDIO) SetSelected(AVMEDIA_TYPE_VIDEO, nullptr);
}

bool TMultimediaStreamList::SelectStream(std::string_view text, AVMediaType kind) {
  if (ansi_lowercase(text) == "no_stream_tag") {
    SetSelected(kind, nullptr);
    return true;
  }
  for (const auto& s : ToArray()) {
    if (!of_kind(s, kind)) continue;
    const ILocaleRef locale = s->locale();
    if (locale && locale->iso639_1_lang_code() == text) {
      s->set_selected(true);
      return true;
    }
  }
  return false;
}

// --- notifiers --------------------------------------------------------------------------

int32_t TMultimediaStreamList::register_streamop_notifier(const IMMStreamOperationNotifyPtr& notifier) {
  if (!notifier) return 0;
  {
    std::lock_guard lock(FNotifiers_lock);
    if (std::find(FNotifiers.begin(), FNotifiers.end(), notifier) == FNotifiers.end())
      FNotifiers.push_back(notifier);
  }
  int32_t accepted = 0;
  for (const auto& s : ToArray())
    if (s->register_streamop_notifier(notifier)) ++accepted;
  return accepted;
}

int32_t TMultimediaStreamList::revoke_streamop_notifier(const IMMStreamOperationNotifyPtr& notifier) {
  {
    std::lock_guard lock(FNotifiers_lock);
    if (notifier)
      std::erase(FNotifiers, notifier);
    else
      FNotifiers.clear();
  }
  if (!notifier) return 0;
  int32_t had = 0;
  for (const auto& s : ToArray())
    if (s->revoke_streamop_notifier(notifier)) ++had;
  return had;
}

// --- the log ----------------------------------------------------------------------------

void TMultimediaStreamList::LogDetails(const ILogGroupRef& group) {
  if (!group) return;
  enum { kSubtitle, kAudio, kVideo, kOther, kGroups };
  static constexpr std::array<const char*, kGroups> titles = {"Subtitle streams", "Audio streams", "Video streams",
                                                              "Other streams"};
  const std::vector<IMultimediaStreamPtr> items = ToArray();
  std::vector<int> slot_of(items.size());
  std::array<bool, kGroups> present{};
  for (size_t i = 0; i < items.size(); ++i) {
    switch (items[i]->codec_type()) {
      case AVMEDIA_TYPE_SUBTITLE: slot_of[i] = kSubtitle; break;
      case AVMEDIA_TYPE_AUDIO: slot_of[i] = kAudio; break;
      case AVMEDIA_TYPE_VIDEO: slot_of[i] = kVideo; break;
      default: slot_of[i] = kOther; break;
    }
    present[static_cast<size_t>(slot_of[i])] = true;
  }
  std::array<ILogGroupRef, kGroups> groups;
  for (size_t g = 0; g < kGroups; ++g) {
    if (!present[g]) continue;
    groups[g] = group->new_group("");
    groups[g]->set_text(titles[g]);
  }
  for (size_t i = items.size(); i-- > 0;) {
    const IMultimediaStreamPtr& s = items[i];
    const ILogGroupRef& target = groups[static_cast<size_t>(slot_of[i])];
    if (s->Discard() == AVDISCARD_ALL)
      target->AddLog(LK_INFO, "DISCARDED: %s", {s->desc()}, "");
    else
      target->AddLog(LK_INFO, "[Idx, Id: %d,$%x] %s", {s->stream_index(), s->stream_id(), s->desc()}, "");
  }
}

// --- the object store -------------------------------------------------------------------

void TMultimediaStreamList::enum_add(TsavedClass&, const std::string&, int32_t, std::shared_ptr<TObject>& item) {
  auto stream = std::make_shared<TMultimediaStream>();
  Add_stream(stream);
  item = stream;
}

void TMultimediaStreamList::enum_get(TsavedClass&, int index, std::string& name, int32_t& id,
                                     std::shared_ptr<TObject>& item) {
  name = "MMStream";
  id = index;
  std::lock_guard lock(FLock);
  item = index >= 0 && static_cast<size_t>(index) < FItems.size()
             ? std::dynamic_pointer_cast<TObject>(FItems[static_cast<size_t>(index)])
             : nullptr;
}

void TMultimediaStreamList::enum_set(TsavedClass&, int index, std::shared_ptr<TObject> item) {
  auto stream = std::dynamic_pointer_cast<IMultimediaStream>(item);
  if (!stream) return;
  IMultimediaStreamPtr replaced;
  {
    std::lock_guard lock(FLock);
    if (index < 0 || static_cast<size_t>(index) >= FItems.size()) return;
    replaced = FItems[static_cast<size_t>(index)];
    if (replaced == stream) return;
    FItems[static_cast<size_t>(index)] = stream;
  }
  unlink(replaced, true);
  link(stream);
}

// --- the related streams of a logical stream -------------------------------------------

IMultimediaStreamListPtr TMultimediaStream::related_streams() {
  std::lock_guard lock(FCs);
  if (!Frelated_streams) Frelated_streams = std::make_shared<TMultimediaStreamList>();
  return Frelated_streams;
}

// --- enumerators ------------------------------------------------------------------------

IMultimediaStreamEnumeratorPtr TMultimediaStreamList::GetEnumerator() {
  return std::make_shared<TMultimediaStreamEnumerator>(*this);
}

TMultimediaStreamEnum TMultimediaStreamList::GetTEnumerator() const { return TMultimediaStreamEnum(*this); }

IMultimediaStreamPtr TMultimediaStreamEnumerator::GetCurrent() {
  return Findex >= 0 && static_cast<size_t>(Findex) < FList.size() ? FList[static_cast<size_t>(Findex)] : nullptr;
}

std::shared_ptr<TMultimediaStream> TMultimediaStreamEnum::GetCurrent() const {
  if (Findex < 0 || static_cast<size_t>(Findex) >= FList.size()) return nullptr;
  return std::dynamic_pointer_cast<TMultimediaStream>(FList[static_cast<size_t>(Findex)]);
}

std::vector<IMultimediaStreamPtr> list_streams(const IMultimediaStreamListPtr& list) {
  std::vector<IMultimediaStreamPtr> out;
  if (!list) return out;
  auto walk = list->GetEnumerator();
  while (walk->MoveNext())
    if (IMultimediaStreamPtr s = walk->GetCurrent()) out.push_back(std::move(s));
  return out;
}

}  // namespace qel
