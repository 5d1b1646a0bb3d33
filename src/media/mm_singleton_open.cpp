// The media file singleton: opening, closing and the registration of the
// file's streams in the stream list.
#include <cmath>
#include <exception>
#include <vector>

#include "core/rtl_datetime.h"
#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_stream_io.h"
#include "media/mm_singleton.h"
#include "media/mm_streams.h"
#include "media/mm_streams_list.h"
#include "media/scheme_base.h"
#include "os/path_utils.h"
#include "text/ass_base.h"
#include "ffmpeg/ffmpeg_packets.h"

namespace qel {

namespace {

// Probe sizes: the small one first, the large one only when it found nothing.
constexpr int32_t kSmallProbeBytes = 0x8000;
constexpr int32_t kLargeProbeBytes = 0x320000;

// What probe_decode reads at most: packets per logical stream of the list,
// decoded frames per candidate stream.
constexpr int32_t kProbePacketsPerStream = 500;
constexpr int32_t kProbeFramesPerStream = 5;

// The last change of the file behind the source, in milliseconds since 1970
// (0 when unknown): it joins the monotonizer's key, so a cache made before the
// file changed in place is not taken.
int64_t source_mtime_ms(const Iprotocol_managerPtr& protocol) {
  if (!protocol) return 0;
  TDateTime creation = 0, access = 0, write = 0, change = 0;
  if (!path_get_times(protocol->main_name(), creation, access, write, change, false, true)) return 0;
  return static_cast<int64_t>(std::llround((write - kUnixDateDelta) * kMSecsPerDay));
}

bool is_audio_or_video(AVMediaType kind) { return kind == AVMEDIA_TYPE_VIDEO || kind == AVMEDIA_TYPE_AUDIO; }

}  // namespace

// ---------------------------------------------------------------------------
// Opening

bool TMMSingleton::open(bool call_decoders) {
  if (Fopened) return true;
  FContainer = find_input_format(kSmallProbeBytes);
  if (FContainer == nullptr) FContainer = find_input_format(kLargeProbeBytes);
  if (FContainer == nullptr) return false;

  Feof_reached = false;
  Fdecoders_flushed = false;
  Fplayback_rate = 1;
  FAVReadFrame_time.reset();
  Fread_packet_time.reset();
  Freported_new_streams.clear();

  std::unique_ptr<TStream> stream = Fprotocol->build_stream(data_stream, false);
  if (!stream) {
    AddLog(LK_ERROR, "AV LOADER: Unable to get read stream", "");
    return false;
  }
  Fprotocol->build_options(*FOptions);
  if (!Fstreams) Fstreams = std::make_shared<TMultimediaStreamList>();
  Finput_context = nullptr;

  bool answer = false;
  const std::string main_name = Fprotocol->main_name();
  try {
    AddLog(LK_VERBOSE, "FFmpeg Opening file %s", {main_name}, "");
    Flast_error = ffmpeg_open_input(Finput_context, main_name, FContainer, std::move(stream), false, FOptions.get(),
                                    Flog_session, nullptr);
    if (Flast_error >= 0) {
      Flast_error = avformat_find_stream_info(Finput_context, nullptr);
      if (Flast_error >= 0 && Finput_context->nb_streams > 0) {
        prepare_opened_input(call_decoders);
        answer = true;
      } else {
        ffmpeg_close_input(Finput_context);
        Feof_reached = false;
      }
    }
  } catch (const std::exception& error) {
    if (ILogGroupRef group = log_group()) group->AddExceptionLog(error, "Opening file " + main_name, true);
    release_input();
    answer = false;
  }
  Fopened = answer;
  select_default_stream(AVMEDIA_TYPE_VIDEO);
  select_default_stream(AVMEDIA_TYPE_AUDIO);
  return answer;
}

void TMMSingleton::prepare_opened_input(bool call_decoders) {
  // Line i of the overrides sets a field of the i-th AVStream.
  const int overrides = std::min<int>(static_cast<int>(Finput_context->nb_streams), FAVstream_Override->Count());
  for (int i = 0; i < overrides; ++i)
    stream_set_field_text(Finput_context->streams[i], FAVstream_Override->Names(i),
                          FAVstream_Override->ValueFromIndex(i));

  bind_monotonizer();
  // A cache of an earlier parse restores the true duration at once.
  if (load_qelmsl("")) {
    Finput_context->duration = round_to_int64(FMonotonizer->ts_duration() * 1000000.0);
  } else {
    // A cache that failed half-way leaves the monotonizer cleared: bind it again.
    bind_monotonizer();
  }

  if (Flog_session)
    for (AVStream* stream : format_streams(Finput_context)) Flog_session->register_context(stream);

  if (Fregister_avstreams_proc) Fregister_avstreams_proc(shared_from_this());

  bool forced = false;
  for (AVStream* stream : format_streams(Finput_context)) {
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && stream->codecpar->ch_layout.nb_channels == 0) {
      AddLog(LK_IMPORTANT, "AV LOADER: Forced quick parse", "");
      forced = true;
      break;
    }
  }
  if (call_decoders || forced) probe_decode(call_decoders, forced);

  register_attached_fonts();
  Fpacket_ts = 0;
}

void TMMSingleton::bind_monotonizer() {
  FMonotonizer->avinit(Finput_context, Fprotocol ? Fprotocol->is_streamed() : false, source_mtime_ms(Fprotocol));
}

void take_file_options(const IMMSingleton& file, IMultimediaStream& stream) {
  const TStringList* options = file.options();
  if (options == nullptr) return;
  for (int i = 0; i < options->Count(); ++i)
    if (options->Strings(i).find('=') != std::string::npos) stream.input_options()->Add(options->Strings(i));
}

void TMMSingleton::register_avstreams(const IMMSingletonPtr& file) {
  if (!Fstreams || Finput_context == nullptr) return;
  Fstreams->set_auto_add(true);
  auto give_log = [this](const IMultimediaStreamPtr& logical) {
    if (auto with_log = std::dynamic_pointer_cast<IObjectWithLog>(logical))
      with_log->log_group_assign(std::static_pointer_cast<IObjectWithLog>(shared_from_this()),
                                 ELogGroupAssignMode::replace_always);
    logical->set_log_session(Flog_session);
  };
  try {
    for (AVStream* stream : format_streams(Finput_context)) {
      if (!Fstreams->accept_stream(stream)) {
        stream->discard = AVDISCARD_ALL;
        continue;
      }
      IMultimediaStreamPtr logical;
      Tavstream_container* container = nullptr;
      switch (Fstreams->find(file, stream, logical, container)) {
        case EMMStreamResult::mmstream_embedded:
        case EMMStreamResult::mmstream_attached:
          logical->set_zerobased_ts(0);
          give_log(logical);
          break;
        case EMMStreamResult::mmstream_created:
          take_file_options(*this, *logical);
          give_log(logical);
          break;
        default:
          break;
      }
    }
  } catch (...) {
    Fstreams->set_auto_add(false);
    throw;
  }
  Fstreams->set_auto_add(false);
  Fstreams->RemoveExtraVideoStreams();
}

void TMMSingleton::probe_decode(bool call_decoders, bool forced) {
  if (!forced) {
    const ELoadedFilesKind kind = SchemeGetKind(FControl);
    if (kind != ELoadedFilesKind::lfkFiles && kind != ELoadedFilesKind::lfkDvd) return;
  }
  if (!Fstreams) return;
  std::vector<IMultimediaStreamPtr> candidates;
  int64_t budget = 0;
  auto streams = Fstreams->GetEnumerator();
  while (streams->MoveNext()) {
    const IMultimediaStreamPtr logical = streams->GetCurrent();
    budget += kProbePacketsPerStream;
    if (!logical) continue;
    const AVMediaType kind = logical->codec_type();
    if (!is_audio_or_video(kind) || logical->Discard() == AVDISCARD_ALL) continue;
    if (!call_decoders && !(kind == AVMEDIA_TYPE_AUDIO && logical->aud_channel_count() == 0)) continue;
    candidates.insert(candidates.end(), kProbeFramesPerStream, logical);
  }

  const IMMSingletonPtr self = shared_from_this();
  AVPacket* packet = nullptr;
  AVStream* stream = nullptr;
  IMultimediaStreamPtr logical;
  while (read_packet(packet, stream, logical, 0, nullptr, false)) {
    const TAVPacketOwner owned(packet);
    --budget;
    if (!logical || !is_audio_or_video(logical->codec_type())) continue;
    logical->set_need_decode(true);
    auto candidate = std::find(candidates.begin(), candidates.end(), logical);
    if (candidate != candidates.end()) {
      const EDecoderStatus status = logical->process(packet, stream, false);
      if (status == DECSTAT_CLOSED || status == DECSTAT_CRASH || status == DECSTAT_END) break;
      if (status == DECSTAT_DATA) {
        Tavstream_container* first = logical->first_input_stream();
        if (first) first->read_from_stream(first->current_stream, self);
        const AVStream* current = logical->av_stream();
        const AVCodecParameters* par = current ? current->codecpar : nullptr;
        const bool complete = logical->codec_type() != AVMEDIA_TYPE_AUDIO ||
                              (par && par->ch_layout.nb_channels > 0 && par->sample_rate > 0 &&
                               par->format != AV_SAMPLE_FMT_NONE);
        if (complete) candidates.erase(candidate);
      }
    }
    if (candidates.empty() || budget <= 0) break;
  }
  seek(0, 0);
}

int32_t TMMSingleton::register_attached_fonts() {
  int32_t added = 0;
  for (AVStream* stream : format_streams(Finput_context)) {
    if (stream->codecpar->codec_id != AV_CODEC_ID_TTF) continue;
    std::string name;
    if (!stream_metadata_get(stream, "filename", name, 0) || name.empty())
      name = "internal_font_#" + std::to_string(stream->index) + ".ttf";
    if (ass_lib().add_font(name, stream->codecpar->extradata, stream->codecpar->extradata_size)) ++added;
  }
  return added;
}

void TMMSingleton::select_default_stream(AVMediaType kind) {
  if (!Fstreams || Fstreams->GetSelected(kind)) return;
  IMultimediaStreamPtr stream = Fstreams->stream_by_type(kind, 0, true);
  if (!stream) stream = Fstreams->stream_by_type(kind, 0, false);
  if (stream) Fstreams->SetSelected(kind, stream);
}

// ---------------------------------------------------------------------------
// Closing

void TMMSingleton::release_input() {
  if (Finput_context == nullptr) return;
  // Containers must not keep AVStreams of a freed input.
  if (Fstreams) {
    for (AVStream* stream : format_streams(Finput_context)) {
      try {
        Fstreams->close_avstream(stream);
      } catch (...) {
        // Closing a decoder failed: the input still goes below.
      }
    }
  }
  ffmpeg_close_input(Finput_context);
}

bool TMMSingleton::close(bool clear_streams) {
  if (!Fopened) {
    if (clear_streams) Clear();
    return true;
  }
  bool answer = false;
  bool failed = false;
  try {
    if (Fstreams)
      for (AVStream* stream : format_streams(Finput_context))
        if (Fstreams->close_avstream(stream)) answer = true;
  } catch (...) {
    failed = true;
  }
  try {
    if (clear_streams) Clear();
  } catch (...) {
    failed = true;
  }
  // Whatever failed above, the input is closed and the file marked closed:
  // a file left open on a half-closed input could never be opened again.
  release_input();
  FMonotonizer->Clear_packets();
  Fopened = false;
  Finput_context = nullptr;
  Feof_reached = false;
  Fpacket_ts = 0;
  return !failed && answer;
}

}  // namespace qel
