// The maintainers' sample generator of the video test suite: makes the
// samples the catalogue names with the ffmpeg program, records their sizes
// and SHA-256 digests, writes the suite file and packs it with the samples.
#include <algorithm>

#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "crypto/crypto_hashes_shortcuts.h"
#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_test_suite.h"
#include "os/iostream_classes.h"
#include "os/os_runapp.h"
#include "os/os_utils.h"
#include "os/path_types.h"
#include "os/path_utils.h"

namespace qel {

namespace {

constexpr std::string_view kArchiveName = "video_test_suite.tar.xz";
constexpr std::string_view kSuiteFileName = "video_test_suite.json";
// tar as Debian installs it (with xz for -J).
constexpr std::string_view kArchiverPath = "/usr/bin/tar";

// One command line that the runner splits back into exactly these arguments;
// no shell ever reads it.
std::string command_line_of(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    line += quote_command_line_argument(arg);
  }
  return line;
}

bool sha256_of(const std::string& path, std::string& digest) {
  try {
    digest = sha256_file_hex(path);
    return !digest.empty();
  } catch (const Exception&) {
    return false;
  }
}

std::string trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// The output of a running ffmpeg, line by line to the callback.
class TGeneratorOutput final : public IAppStdHandleSink {
 public:
  TGeneratorOutput(IVideoTestsuitePtr suite, TVideoTestSuiteOperationCb callback)
      : suite_(std::move(suite)), callback_(std::move(callback)) {}
  void on_stdout_lines(const IRunAppPtr& runner, const std::vector<std::string>& entries) override {
    deliver(runner, entries);
  }
  void on_stderr_lines(const IRunAppPtr& runner, const std::vector<std::string>& entries) override {
    deliver(runner, entries);
  }

 private:
  void deliver(const IRunAppPtr& runner, const std::vector<std::string>& entries) {
    if (!callback_) return;
    for (const std::string& entry : entries) {
      const std::string line = trimmed(entry);
      if (!line.empty()) callback_(suite_, line, 1, static_cast<int32_t>(runner->Gettag()), -1);
    }
  }
  IVideoTestsuitePtr suite_;
  TVideoTestSuiteOperationCb callback_;
};

}  // namespace

std::vector<std::string> TFFmpegHWTestVector::generate_sample_cmdline(std::string_view ffmpeg_path,
                                                                      std::string_view folder) {
  if (frame_rate == 0) frame_rate = 25;
  if (nb_frames == 0) nb_frames = 250;
  const double duration = std::max(1.0, nb_frames / frame_rate);
  if (width == 0 || height == 0) {
    width = 1920;
    height = 1080;
  }
  if (file_path.empty())
    file_path = path_combine(folder.empty() ? hw_test_folder() : std::string(folder), default_uid() + ".mkv");
  if (file_exists(file_path, true)) return {};

  std::vector<std::string> args{std::string(ffmpeg_path), "-hide_banner", "-y", "-f", "lavfi", "-i",
                                Format("testsrc=duration=%.2f:size=%dx%d:rate=%.2f:decimals=2",
                                       {duration, width, height, frame_rate})};
  if (pixel_format != AV_PIX_FMT_NONE) args.insert(args.end(), {"-pix_fmt", pix_fmt_name(pixel_format)});
  args.insert(args.end(), {"-c:v", codec_id_name(codec_id)});
  switch (codec_id) {
    case AV_CODEC_ID_H264: args.insert(args.end(), {"-crf", "22", "-b:v", "0"}); break;
    case AV_CODEC_ID_HEVC: args.insert(args.end(), {"-crf", "22", "-b:v", "2000k"}); break;
    case AV_CODEC_ID_AV1: args.insert(args.end(), {"-crf", "30", "-cpu-used", "6", "-row-mt", "1"}); break;
    default: break;
  }
  args.insert(args.end(), {"-f", "matroska", file_path});
  return args;
}

TvideoTestSuite::~TvideoTestSuite() {
  if (!Fgenerator.joinable()) return;
  // The generator thread may hold the last reference: it then ends by itself.
  if (Fgenerator.get_id() == std::this_thread::get_id()) Fgenerator.detach();
  else Fgenerator.join();
}

bool TvideoTestSuite::add_vector(const TFFmpegHWTestVector& vector, bool replace) {
  std::lock_guard lock(Fsync);
  if (replace) {
    for (TFFmpegHWTestVector& v : Fvectors) {
      if (!v.equivalent(vector, true)) continue;
      v = vector;
      return false;
    }
  }
  Fvectors.push_back(vector);
  return true;
}

int32_t TvideoTestSuite::generate_samples(const std::string& ffmpeg_path, const std::vector<TFFmpegHWTestVector>& list,
                                          const TVideoTestSuiteOperationCb& callback) {
  if (!file_exists(ffmpeg_path, true)) return -1;
  const IVideoTestsuitePtr self = weak_from_this().lock();
  const std::string folder = base_path();
  const auto n = static_cast<int32_t>(list.size());
  int32_t counted = 0;
  // The sample is there: its digest and size go into the catalogue.
  auto record = [&](TFFmpegHWTestVector& v) {
    if (!sha256_of(v.file_path, v.file_hash)) return false;
    v.file_size = static_cast<int64_t>(path_file_size(v.file_path));
    add_vector(v, true);
    ++counted;
    return true;
  };
  for (int32_t i = 0; i < n; ++i) {
    TFFmpegHWTestVector copy = list[static_cast<size_t>(i)];
    if (callback) callback(self, Format("%d/%d - %s started, please wait ...", {i, n, copy.description}), 1, i, n);
    bool success = false;
    if (!copy.file_path.empty() && file_exists(copy.file_path, true)) {
      success = record(copy);
    } else {
      const std::vector<std::string> args = copy.generate_sample_cmdline(ffmpeg_path, folder);
      if (args.empty()) continue;
      IRunAppPtr runner = new_run_app(command_line_of(args), args.front());
      runner->Setline_split(true);
      runner->Setstderr_to_stdout(true);
      runner->Setrecord_stdout(false);
      runner->Setrecord_stderr(false);
      runner->Settag(i);
      runner->register_sink(std::make_shared<TGeneratorOutput>(self, callback));
      const bool ran = runner->run(false);
      runner->clear_sinks();
      if (ran && file_exists(copy.file_path, true)) success = record(copy);
    }
    if (callback)
      callback(self,
               Format("%d/%d - %s generated : %s",
                      {i, n, copy.description, std::string(success ? "success" : "failed")}),
               success ? 5 : 0, i, n);
  }
  return counted;
}

int32_t TvideoTestSuite::update_file_infos(bool force) {
  // The digests are taken without the lock (samples can be large); a vector
  // that changed meanwhile keeps what it has.
  struct TPending {
    size_t index;
    std::string file_path;  // as stored
    std::string found;      // where the sample is
    bool update;
  };
  std::vector<TPending> pending;
  {
    std::lock_guard lock(Fsync);
    for (size_t i = 0; i < Fvectors.size(); ++i) {
      const TFFmpegHWTestVector& v = Fvectors[i];
      if (v.file_path.empty()) continue;
      std::string found = v.file_path;
      if (!file_exists(found, true)) found = path_combine(Fbase_path, v.file_path);
      if (!file_exists(found, true)) continue;
      pending.push_back({i, v.file_path, found, force || v.file_size == 0 || v.file_hash.empty()});
    }
  }
  struct TDone {
    size_t index;
    std::string file_path;
    std::string hash;
    int64_t size;
  };
  std::vector<TDone> done;
  for (const TPending& p : pending) {
    if (!p.update) continue;
    TDone d{p.index, p.file_path, {}, static_cast<int64_t>(path_file_size(p.found))};
    if (sha256_of(p.found, d.hash)) done.push_back(std::move(d));
  }
  std::lock_guard lock(Fsync);
  int32_t updated = 0;
  for (const TDone& d : done) {
    if (d.index >= Fvectors.size() || Fvectors[d.index].file_path != d.file_path) continue;
    Fvectors[d.index].file_hash = d.hash;
    Fvectors[d.index].file_size = d.size;
    ++updated;
  }
  Flocal_size = 0;
  for (const TPending& p : pending)
    if (p.index < Fvectors.size() && Fvectors[p.index].file_path == p.file_path)
      Flocal_size += Fvectors[p.index].file_size;
  return updated;
}

void TvideoTestSuite::strip_dirs() {
  std::lock_guard lock(Fsync);
  for (TFFmpegHWTestVector& v : Fvectors) v.strip_dir();
}

bool TvideoTestSuite::build_archive(const std::string& archiver_path) {
  if (!file_exists(archiver_path, true)) return false;
  const std::string folder = base_path();
  std::vector<std::string> args{archiver_path, "-cJf", std::string(kArchiveName) + ".part", "--",
                                std::string(kSuiteFileName)};
  for (TFFmpegHWTestVector& v : vectors()) {
    // Samples present in the suite folder, by name ("--" keeps a name that
    // starts with "-" a name).
    const std::string name = path_extract_name(v.file_path);
    if (name.empty() || !v.local_file_available(folder, false)) continue;
    if (path_combine(folder, name) != v.file_path) continue;
    if (std::find(args.begin(), args.end(), name) == args.end()) args.push_back(name);
  }
  const std::string archive = path_combine(folder, kArchiveName);
  const std::string partial = archive + ".part";
  IRunAppPtr runner = new_run_app(command_line_of(args), args.front(), folder);
  bool ok = runner->run(false) && move_file(partial, archive) == 0;
  std::string digest;
  if (ok) ok = sha256_of(archive, digest);
  if (ok) {
    const std::string line = digest + "  " + std::string(kArchiveName) + "\n";
    const std::string sum_path = archive + ".sha256";
    try {
      std::unique_ptr<TQelFileStream> stream = TQelFileStream::CreateToWrite(sum_path, false, true);
      ok = stream && stream->opened() &&
           stream->Write(line.data(), static_cast<int64_t>(line.size())) == static_cast<int64_t>(line.size());
    } catch (const Exception&) {
      ok = false;
    }
  }
  if (!ok) delete_file(&partial);
  return ok;
}

bool TvideoTestSuite::start_generate_samples(const std::string& ffmpeg_path,
                                             const std::vector<TFFmpegHWTestVector>& list,
                                             const TVideoTestSuiteOperationCb& callback) {
  if (!file_exists(ffmpeg_path, true)) return false;
  std::shared_ptr<TvideoTestSuite> self = weak_from_this().lock();
  if (!self) return false;
  std::lock_guard lock(Fsync);
  if (Fgenerator_running) return false;
  if (Fgenerator.joinable()) Fgenerator.join();
  Fgenerator_running = true;
  Fgenerator = std::thread([self, ffmpeg_path, list, callback] {
    self->generate_samples(ffmpeg_path, list, callback);
    self->update_file_infos(false);
    self->strip_dirs();
    THwJson json;
    if (self->save_to_json(json)) write_hw_json_file(self->local_filepath(), json);
    self->build_archive(std::string(kArchiverPath));
    std::lock_guard done(self->Fsync);
    self->Fgenerator_running = false;
  });
  return true;
}

void TvideoTestSuite::wait_generate_samples() {
  std::thread ending;
  {
    std::lock_guard lock(Fsync);
    if (!Fgenerator.joinable() || Fgenerator.get_id() == std::this_thread::get_id()) return;
    ending = std::move(Fgenerator);
  }
  ending.join();
}

}  // namespace qel
