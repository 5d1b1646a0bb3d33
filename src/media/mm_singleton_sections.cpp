// The media file singleton: the full section parse of a file, the decision
// to run it, and the ".qelmsl" cache that keeps what it found. The cache
// files live only in the user's cache folder ($XDG_CACHE_HOME/Qel/qelmsl),
// named by the monotonizer's key (the file's sampled content, size and last
// change), so a changed file is parsed again and nothing is ever written
// beside the user's media.
#include <algorithm>
#include <vector>

#include "core/core_interfaces.h"
#include "core/progress_base.h"
#include "core/rtl_stream.h"
#include "core/string_primitives.h"
#include "core/various_utils.h"
#include "media/mm_singleton.h"
#include "media/mm_streams.h"
#include "media/scheme_base.h"
#include "os/file_copy.h"
#include "os/iostream_classes.h"
#include "os/path_utils.h"
#include "platform/xdg_folders.h"
#include "ffmpeg/ffmpeg_packets.h"

namespace qel {

namespace {

// Durations at or below this many seconds are not trusted.
constexpr double kTrustedDurationSeconds = 8;
// Extensions of containers without a reliable duration. The extension is
// looked for anywhere in the text, so a part of one (".m2") matches too.
constexpr std::string_view kParsedExtensions =
    ".flv,.vro,.ts,.m2ts,.mts,.m2v,.nsv,.rmvb,.ogg,.ogm,.wmv,.mpg,.mpeg,.swf,.vob";

bool extension_needs_parse(std::string_view uri) {
  const std::string ext = ansi_lowercase(file_ext(uri, false));
  // No extension (or a bare dot) is found in every text: it never matches.
  if (ext.size() < 2) return false;
  return kParsedExtensions.find(ext) != std::string_view::npos;
}

bool load_monotonizer_file(TMonotonizer& monotonizer, const std::string& path) {
  if (path.empty() || !file_exists(path)) return false;
  try {
    std::unique_ptr<TQelFileStream> stream = TQelFileStream::CreateToRead(path);
    if (!stream || !stream->opened()) return false;
    return monotonizer.LoadFromStream(*stream);
  } catch (...) {
    return false;
  }
}

bool save_monotonizer_file(TMonotonizer& monotonizer, const std::string& path) {
  if (path.empty()) return false;
  try {
    TMemoryStream block;
    if (!monotonizer.SaveToStream(block)) return false;
    // Written beside and renamed over: a reader never sees half a file, and
    // two writers of the same cache do not mix their bytes.
    if (!force_file_directory(path)) return false;
    return replace_file_exclusively(path, block.Bytes()) == 0;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string qelmsl_cache_folder() {
  const std::string cache = xdg_base_folder(XdgBase::cache);
  return cache.empty() ? std::string() : cache + "/Qel/qelmsl";
}

std::string TMMSingleton::qelmsl_cache_file() const {
  const std::string folder = qelmsl_cache_folder();
  if (folder.empty()) return {};
  return folder + "/" + FMonotonizer->hash_string() + ".qelmsl";
}

bool TMMSingleton::load_qelmsl(std::string_view file_name) {
  if (!file_name.empty()) return load_monotonizer_file(*FMonotonizer, std::string(file_name));
  if (SchemeGetKind(FControl) != ELoadedFilesKind::lfkFiles || !Fprotocol) return false;
  return load_monotonizer_file(*FMonotonizer, qelmsl_cache_file());
}

bool TMMSingleton::save_qelmsl(std::string_view file_name) {
  if (!file_name.empty()) return save_monotonizer_file(*FMonotonizer, std::string(file_name));
  if (!Fprotocol) return false;
  return save_monotonizer_file(*FMonotonizer, qelmsl_cache_file());
}

// ---------------------------------------------------------------------------
// The section parse

bool TMMSingleton::parse_sections(const ISectionParseNotifyPtr& notify, const IRawPacketReadNotifyPtr& raw_notify) {
  const std::shared_ptr<TMMSingleton> self = shared_from_this();  // alive for the whole parse
  const bool was_open = Fopened;
  if (was_open) {
    close(false);
    if (!open(false)) return false;
  }

  struct TRawNotifierScope {
    TMMSingleton& file;
    ~TRawNotifierScope() { file.FRawPacketNotifier.reset(); }
  } raw_scope{*this};

  bool answer = false;
  if (!FMonotonizer->Completed()) {
    std::vector<bool> seen(16, false);
    FMonotonizer->Clear();
    bind_monotonizer();
    answer = Fopened;
    if (answer) {
      FRawPacketNotifier = raw_notify;
      ILogGroupRef group;
      const bool logging = have_log_group(group);
      bool stop = false;
      AVPacket* packet = nullptr;
      AVStream* stream = nullptr;
      IMultimediaStreamPtr logical;
      while (!stop && read_packet(packet, stream, logical, 0, nullptr, true)) {
        const TAVPacketOwner owned(packet);
        if (!notify && !logging) continue;
        TMonotonicSlice* slice = FMonotonizer->current_slice();
        if (slice == nullptr) continue;
        const size_t index = static_cast<size_t>(std::max(slice->index(), 0));
        while (index >= seen.size()) seen.resize(seen.size() + 64, false);
        const int64_t position = Finput_context && Finput_context->pb ? avio_tell(Finput_context->pb) : 0;
        if (slice->ready() && !seen[index]) {
          seen[index] = true;
          AddLog(LK_INFO, "Parsed new section for stream \"%s\" [Section: %s][ts: %.2f][duration: %.2f][position: %d]",
                 {logical ? logical->desc() : std::string(), slice->name(), Fpacket_ts, duration(), position}, "");
          if (notify) notify->parse_new_section(self, *FMonotonizer, *slice);
        }
        if (notify)
          notify->parse_packet(self, logical, slice, Fpacket_ts, duration(), position, FMonotonizer->file_size(),
                               stop);
      }
    }
  }

  bool completed = FMonotonizer->Completed();
  if (notify) notify->parse_end(self, *FMonotonizer, completed);
  if (completed) answer = save_qelmsl("");

  close(false);
  if (was_open) open(false);
  return answer;
}

bool TMMSingleton::StartParse() {
  if (SchemeGetKind(FControl) != ELoadedFilesKind::lfkFiles) return true;
  const bool needed = duration() <= kTrustedDurationSeconds || extension_needs_parse(FControl);
  if (!needed) return true;
  if (FMonotonizer->Completed()) return true;

  bool answer = true;
  if (Fallow_progress) {
    const IProgressInstancePtr progress =
        new_progress(translate("Parsing file for duration"),
                     SProgressDisplayOptions{EProgressDisplayOption::pdoFormCaption,
                                             EProgressDisplayOption::pdoSecondaryCaption,
                                             EProgressDisplayOption::pdoMainProgress,
                                             EProgressDisplayOption::pdoParseProgress, EProgressDisplayOption::pdoCancel},
                     500);
    struct TEnd {
      const IProgressInstancePtr& progress;
      ~TEnd() { progress->terminate_progress(); }
    } end{progress};
    if (IProgressInstancePtr parent = progress->parent_progress())
      progress->set_total_progress(parent->progress_total());
    progress->set_content(translate_fmt(
        "The file <b>%s</b> needs to be parsed in order to find its actual duration.<br>You can click on the "
        "'Cancel' button to cancel loading.",
        {SchemeGetDisplayName(FControl, false)}));
    ISectionParseNotifyPtr notify;
    progress->have_interface(notify);
    parse_sections(notify, nullptr);
    answer = !progress->is_cancelled();
  } else {
    answer = parse_sections(nullptr, nullptr);
  }
  if (answer)
    AddLog(LK_INFO, "File \"%s\" parsed successfully", {FControl}, "");
  else
    AddLog(LK_WARNING, "Parsing cancelled by user", "");
  return answer;
}

}  // namespace qel
