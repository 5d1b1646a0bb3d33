// The base of playable sources: audio levels measured over the whole source
// and the gains that bring each audio stream's peak to a target.
#include <chrono>
#include <cmath>

#include "ffmpeg/ffmpeg_log_manager.h"
#include "filters/audio_filter.h"
#include "media/mm_streams_list.h"
#include "media/mm_cluster_base.h"
#include "media/mm_streams.h"

namespace qel {

namespace {

// The level callback is called at most this often.
constexpr std::chrono::milliseconds kLevelEventInterval{500};

TVolume_filter* volume_of(Tavstream_container* container) {
  TGpAudioFilter* chain = container ? container->audio_filter() : nullptr;
  return chain ? chain->Volume() : nullptr;
}

// Silences FFmpeg's lines about this source while it lives: the source's own
// log session, and a session of the calling thread for the lines of contexts
// no session knows. Other sources' sessions and other threads keep theirs.
class TSourceLogMute {
 public:
  explicit TSourceLogMute(IFFmpegLogSessionPtr session) : Fsession(std::move(session)) {
    if (Fsession) {
      Fwas_muted = Fsession->muted();
      Fsession->set_muted(true);
    }
    Fthread_session = ffmpeg_log_manager()->get_session(true);
    Fthread_session->set_muted(true);
  }
  ~TSourceLogMute() {
    if (Fsession) Fsession->set_muted(Fwas_muted);
    ffmpeg_log_manager()->remove_session(Fthread_session);
  }
  TSourceLogMute(const TSourceLogMute&) = delete;
  TSourceLogMute& operator=(const TSourceLogMute&) = delete;

 private:
  IFFmpegLogSessionPtr Fsession;
  IFFmpegLogSessionPtr Fthread_session;
  bool Fwas_muted = false;
};

}  // namespace

bool TMMBaseCluster::need_audio_level_check(const IMultimediaStreamPtr& target, bool ignore_raw_copy) {
  if (!open(false)) return false;
  const IMultimediaStreamListPtr list = streams();
  if (!list || list->count_by_type(AVMEDIA_TYPE_AUDIO, false) == 0) return false;
  bool answer = false;
  for (const IMultimediaStreamPtr& stream : list_streams(list)) {
    if (!stream->needs_normalization(target, ignore_raw_copy)) continue;
    for (Tavstream_container* container : stream->GetEnumerator()) {
      if (!container) continue;
      if (!answer) answer = std::isnan(container->audio_level());
      if (TVolume_filter* volume = volume_of(container)) {
        volume->UnInit();
        volume->set_get_levels(true);
      }
    }
  }
  return answer;
}

bool TMMBaseCluster::normalize_audio(double max_peak_db, const IMultimediaStreamPtr& target,
                                     const TOnAudioLevelEvent& on_level, double duration) {
  bool answer = true;
  bool cancelled = false;
  if (need_audio_level_check(target, false)) {
    std::lock_guard work(monitor());
    TStreamMicroStateList states;
    {
      const TSourceLogMute mute(log_session());
      open(false);
      seek(0);
      bool any = false;
      for (const IMultimediaStreamPtr& stream : list_streams(streams())) {
        states.AddState(stream);
        if (stream->needs_normalization(target, false)) {
          stream->set_need_decode(true);
          stream->set_internal_filtering(true);
          any = true;
        } else {
          // Only what is measured is decoded.
          stream->set_need_decode(false);
        }
      }
      if (!any) {
        states.Restore();
        return false;
      }

      const double length = this->duration();
      double end = duration > 0 ? duration : length;
      if (end > length) end = length;
      using TClock = std::chrono::steady_clock;
      TClock::time_point last_event{};
      bool event_called = false;
      for (;;) {
        IMultimediaStreamPtr stream;
        const EDecoderStatus status = decode_packet(stream);
        if (status == DECSTAT_CLOSED || status == DECSTAT_CRASH || status == DECSTAT_END) break;
        if (status != DECSTAT_DATA || !stream || !stream->needs_normalization(target, false)) continue;
        {
          const TPreviewParamsLock params(*stream);
          Tavstream_container* container = params ? params->container : nullptr;
          if (TVolume_filter* volume = volume_of(container)) {
            container->set_audio_level(volume->peak_value());
            const TClock::time_point now = TClock::now();
            if (on_level && (!event_called || now - last_event > kLevelEventInterval)) {
              event_called = true;
              last_event = now;
              on_level(params->aud.timestamp, volume->current_levelDB(), stream, cancelled);
            }
          }
        }
        if (cancelled || stream->zerobased_ts() > end) break;
      }
    }
    states.Restore();
    seek(0);
  }

  const IMultimediaStreamListPtr list = streams();
  if (cancelled) {
    if (list) list->reset_audio_levels(target);
    return false;
  }
  if (answer) {
    for (const IMultimediaStreamPtr& stream : list_streams(list)) {
      if (!stream->needs_normalization(target, false)) continue;
      stream->set_internal_filtering(false);
      for (Tavstream_container* container : stream->GetEnumerator()) {
        TVolume_filter* volume = volume_of(container);
        if (!volume) continue;
        if (!std::isnan(container->audio_level())) volume->set_gaindB(-(container->audio_level() - max_peak_db));
        volume->set_get_levels(false);
      }
    }
  }
  return answer;
}

}  // namespace qel
