// The media file singleton: creation, properties, the input format, the
// source's cache key, metadata, chapters, logging and the stream list.
#include "media/mm_singleton.h"

#include <cmath>
#include <charconv>

#include "core/core_interfaces.h"
#include "core/rtl_exceptions.h"
#include "core/various_utils.h"
#include "ffmpeg/ffmpeg_formats.h"
#include "ffmpeg/ffmpeg_records.h"
#include "media/mm_streams.h"
#include "media/scheme_base.h"
#include "os/U_WinUtils.h"

namespace qel {

namespace {

bool input_has_kind(const AVFormatContext* context, AVMediaType kind) {
  return context != nullptr && count_streams_of_type(context, kind) > 0;
}

// "<index>.<field path>" into the AVStream and the path; false when the key
// names no stream of the input.
bool split_stream_key(const AVFormatContext* context, std::string_view key, AVStream*& stream,
                      std::string_view& path) {
  if (context == nullptr) return false;
  const size_t dot = key.find('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  unsigned index = 0;
  const auto [end, ec] = std::from_chars(key.data(), key.data() + dot, index);
  if (ec != std::errc() || end != key.data() + dot || index >= context->nb_streams) return false;
  stream = context->streams[index];
  path = key.substr(dot + 1);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle

TMMSingleton::TMMSingleton()
    : FMonotonizer(std::make_unique<TMonotonizer>()),
      FAVstream_Override(std::make_unique<TStringList>()),
      FOptions(std::make_unique<TStringList>()) {}

std::shared_ptr<TMMSingleton> TMMSingleton::Create() {
  std::shared_ptr<TMMSingleton> file(new TMMSingleton());
  std::weak_ptr<TMMSingleton> weak = file;
  // Not a reference to the file itself: the procedure is stored in it.
  file->Fregister_avstreams_proc = [weak](const IMMSingletonPtr& target) {
    if (auto self = weak.lock()) self->register_avstreams(target);
  };
  return file;
}

TMMSingleton::~TMMSingleton() {
  try {
    close(true);
    Clear();
  } catch (...) {
    // A destructor lets nothing out; close already freed what it opened.
  }
  Fstreams.reset();
}

// ---------------------------------------------------------------------------
// Properties

double TMMSingleton::duration() const {
  if (Fuser_duration != 0) return Fuser_duration;  // NaN counts as set
  return FMonotonizer->ts_duration();
}

bool TMMSingleton::eof_reached() const { return Feof_reached && !FMonotonizer->has_packet(); }

double TMMSingleton::first_ts() const { return FMonotonizer->start_ts(); }

bool TMMSingleton::has_audio() const { return input_has_kind(Finput_context, AVMEDIA_TYPE_AUDIO); }
bool TMMSingleton::has_subtitle() const { return input_has_kind(Finput_context, AVMEDIA_TYPE_SUBTITLE); }
bool TMMSingleton::has_video() const { return input_has_kind(Finput_context, AVMEDIA_TYPE_VIDEO); }

double TMMSingleton::av_read_frame_time() const {
  return FAVReadFrame_time.Elapsed().ToSeconds();
}

double TMMSingleton::read_packet_time() const {
  return Fread_packet_time.Elapsed().ToSeconds();
}

void TMMSingleton::set_AVstream_override(const TStringList* value) {
  FAVstream_Override->Clear();
  if (value == nullptr) return;
  for (int i = 0; i < value->Count(); ++i) FAVstream_Override->AddObject(value->Strings(i), value->Objects(i));
}

void TMMSingleton::set_options(const TStringList* value) {
  FOptions->Clear();
  if (value == nullptr) return;
  for (int i = 0; i < value->Count(); ++i) FOptions->AddObject(value->Strings(i), value->Objects(i));
}

void TMMSingleton::set_play_position_X(int32_t value) {
  if (!Fopened) Fplay_position_X = value;
}

void TMMSingleton::set_play_position_Y(int32_t value) {
  if (!Fopened) Fplay_position_Y = value;
}

bool TMMSingleton::Setplay_situation(int32_t play_position_X, int32_t play_position_Y) {
  if (Fopened) return false;
  Fplay_position_X = play_position_X;
  Fplay_position_Y = play_position_Y;
  return true;
}

void TMMSingleton::set_log_session(const IFFmpegLogSessionPtr& value) {
  if (value && Flog_session && value != Flog_session) value->merge(Flog_session);
  Flog_session = value;
}

void TMMSingleton::set_control(std::string_view value) {
  if (value == FControl) return;
  FControl = std::string(value);
  Fprotocol.reset();
  FCachedHash.clear();
  if (!protocol_pool().get_manager(FControl, Fprotocol) || !Fprotocol) {
    Fprotocol.reset();
    AddLog(LK_ERROR, "AV LOADER: can't find protocol for \"%s\" file.", {FControl}, "");
  }
}

int64_t TMMSingleton::raw_data_size() const {
  if (!Fprotocol) return 0;
  try {
    return Fprotocol->data_size(protocol_stream_types{data_stream});
  } catch (const EAbstractError&) {
    return 0;
  }
}

// ---------------------------------------------------------------------------
// The input format

const AVInputFormat* TMMSingleton::find_input_format(TStream* stream, std::string_view file_name,
                                                     int32_t probe_size) {
  TAVInputFormatEntry entry;
  if (!ffmpeg_input_format_dict()->find_input_format(entry, stream, file_name, probe_size)) return nullptr;
  return entry.av_format;
}

const AVInputFormat* TMMSingleton::find_input_format(int32_t probe_size) {
  if (!Fprotocol) {
    AddLog(LK_ERROR, "AV LOADER: can't find protocol for \"%s\"", {FControl}, "");
    return nullptr;
  }
  if (!Fprotocol->is_available()) {
    AddLog(LK_ERROR, "AV LOADER: \"%s\" can't be opened in protocol \"%s\"", {FControl, Fprotocol->protocol_name()},
           "");
    return nullptr;
  }
  TAVInputFormatEntry entry;
  if (ffmpeg_input_format_dict()->find_demuxer(Fprotocol->input_format(), entry) && entry.av_format)
    return entry.av_format;
  std::unique_ptr<TStream> probe = Fprotocol->build_stream(probe_stream, false);
  if (!probe) return nullptr;
  return find_input_format(probe.get(), Fprotocol->main_name(), probe_size);
}

// ---------------------------------------------------------------------------
// Cache key, metadata, chapters, fields

std::string TMMSingleton::Hash() {
  if (FCachedHash.empty()) {
    std::string key;
    if (MakeSourceCacheKey(FControl, key, "")) FCachedHash = key;
  }
  return FCachedHash;
}

bool TMMSingleton::read_meta(std::string_view key, std::string& value) {
  value.clear();
  if (!Fopened || Finput_context == nullptr) return false;
  return dict_get_utf8(Finput_context->metadata, key, value, 0);
}

int32_t TMMSingleton::av_chapter_count() const {
  return Finput_context ? static_cast<int32_t>(Finput_context->nb_chapters) : 0;
}

AVChapter TMMSingleton::getav_chapter(int32_t index) const {
  AVChapter chapter{};
  if (Finput_context && index >= 0 && static_cast<unsigned>(index) < Finput_context->nb_chapters &&
      Finput_context->chapters[index])
    chapter = *Finput_context->chapters[index];
  return chapter;
}

bool TMMSingleton::avstream_readfield(std::string_view key, std::string& value) {
  AVStream* stream = nullptr;
  std::string_view path;
  if (!split_stream_key(Finput_context, key, stream, path)) return false;
  return stream_get_field_text(stream, path, value);
}

bool TMMSingleton::avstream_writefield(std::string_view key, std::string_view value) {
  AVStream* stream = nullptr;
  std::string_view path;
  if (!split_stream_key(Finput_context, key, stream, path)) return false;
  return stream_set_field_text(stream, path, value);
}

int32_t TMMSingleton::enum_avstream(const TAvstreamContainerProc& proc, int32_t codec_type) {
  if (Finput_context == nullptr) return 0;
  const IMMSingletonPtr self = shared_from_this();
  int32_t calls = 0;
  for (AVStream* stream : format_streams(Finput_context)) {
    if (codec_type != -1 && stream->codecpar->codec_type != codec_type) continue;
    Tavstream_container container;
    container.read_from_stream(stream, self);
    if (proc) proc(container);
    ++calls;
  }
  return calls;
}

// ---------------------------------------------------------------------------
// The stream list

void TMMSingleton::set_streams(const IMultimediaStreamListPtr& value) {
  if (value == Fstreams) return;
  if (Fopened) {
    unregister_avstreams();
    Fstreams = value;
    if (Fregister_avstreams_proc) Fregister_avstreams_proc(shared_from_this());
  } else {
    Fstreams = value;
  }
}

void TMMSingleton::unregister_avstreams() {
  if (!Fstreams || Finput_context == nullptr) return;
  for (AVStream* stream : format_streams(Finput_context)) Fstreams->Remove_stream(stream);
}

void TMMSingleton::Clear() {
  if (Fstreams) {
    bool again = true;
    while (again) {
      again = false;
      auto streams = Fstreams->GetEnumerator();
      while (!again && streams->MoveNext()) {
        const IMultimediaStreamPtr stream = streams->GetCurrent();
        if (!stream) continue;
        for (Tavstream_container* container : stream->GetEnumerator()) {
          if (container->owner().get() != this) continue;
          container->set_owner(nullptr);
          stream->remove(container);
          if (stream->av_stream_count() == 0) {
            Fstreams->Remove_stream(stream);
            again = true;  // the list changed: walk it again from the start
            break;
          }
        }
      }
    }
  }
  FOwnerGroup.reset();
}

int32_t TMMSingleton::enabled_streams_count() {
  if (!Fstreams) return 0;
  int32_t count = 0;
  auto streams = Fstreams->GetEnumerator();
  while (streams->MoveNext()) {
    const IMultimediaStreamPtr stream = streams->GetCurrent();
    if (!stream) continue;
    for (const Tavstream_container* container : stream->GetEnumerator())
      if (container->offline_record().discard != AVDISCARD_ALL) ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------
// Logging

void TMMSingleton::LogDetails(const ILogGroupRef& group, std::string_view title) {
  if (!group) return;
  ILogEventRef event;
  if (group->AddLog(event, LK_INFO, title, "") && event) {
    if (title != FControl) event->AddLogText("Scheme: %s", {FControl});
    event->set_file_uri(FControl);
    event->AddLogText("Name: %s", {SchemeGetDisplayName(FControl, false)});
    event->AddLogText("Duration: %s", {seconds_to_text(duration(), "h:nn:ss")});
    if (SchemeGetKind(FControl) == ELoadedFilesKind::lfkFiles)
      event->AddLogText("File size: %s",
                        {size_to_mb_text(static_cast<int64_t>(find_file_size(SchemeGetFilePath(FControl))))});
    event->commit();
  }
  if (Fstreams) Fstreams->LogDetails(group);
}

}  // namespace qel
