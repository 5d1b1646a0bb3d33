#include "ffmpeg/ffmpeg_hw_test_thread.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "core/rtl_format.h"
#include "core/utils_highres_time.h"
#include "ffmpeg/ffmpeg_log_manager.h"
#include "ffmpeg/ffmpeg_records.h"
#include "os/os_utils.h"
#include "platform/module_path.h"
#include "platform/process.h"

namespace qel {

namespace {

// The exit code a killed test child is given (E_ABORT).
constexpr uint32_t kKilledExitCode = 0x80004004;
constexpr uint32_t kMinimumTimeoutMs = 5000;
constexpr auto kPollInterval = std::chrono::milliseconds(50);
// How long the runner gets to reap a child it has just killed.
constexpr auto kReapWait = std::chrono::seconds(10);

// Set in a test child's environment. A program that does not serve the
// child switch runs as itself when started with it; that run, and whatever it
// starts, never starts tests of its own, so a missing hw_test_child_main costs
// one wasted child instead of an endless chain of them.
constexpr const char* kChildMarker = "QEL_HW_TEST_CHILD";

constexpr std::string_view kProgressLine = "progress ";
constexpr std::string_view kResultLine = "result ";

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool read_int(std::string_view& text, int32_t& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

// ---------------------------------------------------------------- the request

// What the child needs to rebuild the codec, its device and the acceleration
// as far as a test uses them, and the vector.
THwJson build_request(const IFFmpegHWCodecInternalPtr& codec, const TFFmpegHWTestVector& vector) {
  THwJson request = THwJson::object();
  const AVCodec* av = codec->av_codec();
  const AVCodecHWConfig config = codec->config();
  request["codec"] = av && av->name ? av->name : "";
  request["pix_fmt"] = static_cast<int>(config.pix_fmt);
  request["methods"] = config.methods;
  request["device_type"] = static_cast<int>(config.device_type);
  THwJson options = THwJson::object();
  for (const auto& [key, value] : codec->options()) options[key] = value;
  request["options"] = std::move(options);

  IFFmpegHWDevicePtr device = codec->device();
  auto accel = device ? std::dynamic_pointer_cast<IFFmpegHWAccelInternal>(device->HWAccel()) : nullptr;
  request["hw_api"] = static_cast<int>(accel ? accel->hw_api() : config.device_type);
  request["accel_description"] = accel ? accel->description() : std::string();
  request["base_path"] = accel ? accel->test_base_path() : std::string();
  request["device_name"] = device ? device->device_name() : std::string();
  request["device_index"] = device ? device->index() : 0;
  IVideoAdapterPtr adapter = device ? device->adapter() : nullptr;
  request["adapter"] = adapter ? THwJson(adapter->Build_JSON()) : THwJson::object();
  request["render_node"] = adapter ? adapter->render_node() : std::string();

  THwJson v = THwJson::object();
  vector.save_to_json(v);
  request["vector"] = std::move(v);
  return request;
}

}  // namespace

// ---------------------------------------------------------------- the parent's side

// The child's output as it arrives on the runner's reader thread: the latest
// progress figures, the result line and the end of the run.
class TFFmpegTestOutput final : public IAppStdHandleSink, public IAppSink {
 public:
  void on_stdout_lines(const IRunAppPtr&, const std::vector<std::string>& entries) override {
    std::lock_guard lock(m_);
    for (const std::string& entry : entries) {
      std::string_view line = trim_line_end(entry);
      if (line.starts_with(kProgressLine)) {
        line.remove_prefix(kProgressLine.size());
        int32_t number = 0, count = 0;
        if (read_int(line, number) && read_int(line, count)) {
          number_ = number;
          count_ = count;
          progress_new_ = true;
        }
      } else if (line.starts_with(kResultLine)) {
        line.remove_prefix(kResultLine.size());
        result_ = std::string(line);
        have_result_ = true;
      }
    }
  }
  void on_stderr_lines(const IRunAppPtr&, const std::vector<std::string>&) override {}
  void on_app_started(const IRunAppPtr&) override {}
  void on_app_finished(const IRunAppPtr&) override {
    {
      std::lock_guard lock(m_);
      ended_ = true;
    }
    cv_.notify_all();
  }

  // True when the run has ended (now or within the wait).
  template <class Duration>
  bool wait_end(Duration wait) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, wait, [&] { return ended_; });
  }
  bool take_progress(int32_t& number, int32_t& count) {
    std::lock_guard lock(m_);
    if (!progress_new_) return false;
    progress_new_ = false;
    number = number_;
    count = count_;
    return true;
  }
  bool result(std::string& text) {
    std::lock_guard lock(m_);
    text = result_;
    return have_result_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool ended_ = false;
  bool progress_new_ = false;
  int32_t number_ = 0;
  int32_t count_ = 0;
  bool have_result_ = false;
  std::string result_;
};

TFFmpegTestThread::TFFmpegTestThread(IFFmpegHWCodecInternalPtr aCodec) : NmCodec(std::move(aCodec)) {}

TFFmpegTestThread::~TFFmpegTestThread() {
  if (!Fstarted) return;
  // Never leave a child behind: a test still running when its watcher goes
  // is ended and reaped.
  while (!Foutput->wait_end(std::chrono::milliseconds(0))) {
    kill();
    Foutput->wait_end(kPollInterval);
  }
}

bool TFFmpegTestThread::kill() {
  if (!Fstarted || Foutput->wait_end(std::chrono::milliseconds(0))) return false;
  return Frunner->kill(kKilledExitCode);
}

int32_t TFFmpegTestThread::do_test(TFFmpegHWTestVector& aVector, uint32_t timeout_ms,
                                   const IFFmpegCodecTestProgressCbPtr& aProgress) {
  FVector = &aVector;
  FProgress = aProgress;
  std::shared_ptr<IEnvironment> environment = get_environment(false);
  std::string marker;
  if (environment->find_var(kChildMarker, marker)) {
    aVector.hint = "No hardware test starts inside a test process";
    aVector.test_result = AVERROR_EXTERNAL;
    FTestResult = AVERROR_EXTERNAL;
    return FTestResult;
  }
  // The child's environment is this one plus the marker (names the runner
  // cannot pass on are left out).
  TRunAppEnvironment child_environment;
  for (auto& [name, value] : environment->GetEnumerator())
    if (!name.empty() && name.find_first_of("= \t") == std::string::npos && name != kChildMarker)
      child_environment.emplace_back(std::move(name), std::move(value));
  child_environment.emplace_back(kChildMarker, "1");
  const std::string request = build_request(NmCodec, aVector).dump();
  const std::string program = executable_restart_path();
  Foutput = std::make_shared<TFFmpegTestOutput>();
  Frunner = new_run_app(quote_command_line_argument(program) + " " + std::string(kHwTestChildSwitch) + " " +
                            quote_command_line_argument(request),
                        program);
  Frunner->Setline_split(true);
  Frunner->Setstderr_to_stdout(false);
  Frunner->Setrecord_stdout(false);
  Frunner->Setrecord_stderr(false);
  Frunner->setenvironment(child_environment);
  Frunner->register_sink(Foutput);
  Frunner->run(true);
  Fstarted = true;

  THRTimeout timeout;
  timeout.Start(std::max(timeout_ms, kMinimumTimeoutMs));
  for (;;) {
    const bool ended = Foutput->wait_end(kPollInterval);
    int32_t number = 0, count = 0;
    if (FProgress && Foutput->take_progress(number, count)) FProgress->progress(nullptr, number, count);
    if (ended) break;
    if (timeout.Expired() || (FProgress && FProgress->abort_requested(NmCodec))) {
      // A child that has just ended is not killed: the loop then sees its end.
      if (kill()) {
        Foutput->wait_end(kReapWait);
        aVector.test_result = kHwTestAborted;
        return kHwTestAborted;
      }
    }
  }

  std::string text;
  if (Foutput->result(text)) {
    const THwJson answer = THwJson::parse(text, nullptr, false);
    TFFmpegHWTestVector tested = aVector;
    auto vector = answer.is_object() ? answer.find("vector") : answer.end();
    auto result = answer.is_object() ? answer.find("result") : answer.end();
    if (vector != answer.end() && result != answer.end() && result->is_number_integer() &&
        tested.load_from_json(*vector)) {
      auto hint = answer.find("hint");
      tested.hint = hint != answer.end() && hint->is_string() ? hint->get<std::string>() : std::string();
      aVector = std::move(tested);
      FTestResult = result->get<int32_t>();
      return FTestResult;
    }
  }
  // Nothing usable came back: the child crashed, could not start, or broke off.
  const uint32_t code = Frunner->getexit_code();
  if (Frunner->getstate() == ERunAppState::runapp_error) {
    aVector.hint = Format("Test process could not be started (error %d)", {static_cast<int>(code)});
  } else if (const int signal = process_exit_signal(static_cast<int>(code)); signal != 0) {
    aVector.hint = Format("Test process ended by signal %d (%s) without a result",
                          {signal, process_signal_name(signal)});
  } else {
    aVector.hint = Format("Test process ended with exit code %d without a result", {static_cast<int>(code)});
  }
  aVector.test_result = AVERROR_EXTERNAL;
  FTestResult = AVERROR_EXTERNAL;
  return FTestResult;
}

// ---------------------------------------------------------------- the child's side

namespace {

void write_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Reports every decoded frame's number; the frames themselves stay here.
class TChildProgress final : public IFFmpegCodecTestProgressCb {
 public:
  void progress(const AVFrame*, int32_t frame_number, int32_t frame_count) override {
    write_line(std::string(kProgressLine) + std::to_string(frame_number) + " " + std::to_string(frame_count));
  }
  // The watching process kills the child to abort it.
  bool abort_requested(const IFFmpegHWCodecPtr&) override { return false; }
};

// An adapter as the watching process described it, with its render node.
class TStoredVideoAdapter final : public TVideoAdapter {
 public:
  TStoredVideoAdapter(const THwJson& json, std::string render_node) {
    Read_JSON(TJsonObject(json));
    Frender_node = std::move(render_node);
  }
};

template <class T>
T member(const THwJson& json, const char* key, T fallback) {
  auto it = json.find(key);
  if (it == json.end()) return fallback;
  if constexpr (std::is_same_v<T, std::string>) {
    return it->is_string() ? it->get<std::string>() : fallback;
  } else {
    return it->is_number_integer() ? it->get<T>() : fallback;
  }
}

void write_result(int32_t result, const TFFmpegHWTestVector& vector) {
  THwJson answer = THwJson::object();
  answer["result"] = result;
  answer["hint"] = vector.hint;
  THwJson v = THwJson::object();
  vector.save_to_json(v);
  answer["vector"] = std::move(v);
  write_line(std::string(kResultLine) + answer.dump());
}

}  // namespace

std::optional<int> hw_test_child_main(int argc, char** argv) {
  if (argc < 2 || argv[1] != kHwTestChildSwitch) return std::nullopt;
  if (argc < 3) return 2;
  const THwJson request = THwJson::parse(argv[2], nullptr, false);
  TFFmpegHWTestVector vector;
  auto vector_json = request.is_object() ? request.find("vector") : request.end();
  if (vector_json == request.end() || !vector.load_from_json(*vector_json)) return 2;
  // A child whose watcher is gone has nobody to answer to.
  process_die_with_parent();

  ffmpeg_log_manager()->start_ffmpeg_logging();
  const std::string codec_name = member<std::string>(request, "codec", "");
  const AVCodec* av_codec = avcodec_find_decoder_by_name(codec_name.c_str());
  if (!av_codec) {
    vector.test_result = AVERROR_DECODER_NOT_FOUND;
    vector.hint = "No decoder named \"" + codec_name + "\"";
    write_result(vector.test_result, vector);
    return 0;
  }
  AVCodecHWConfig config{};
  config.pix_fmt = static_cast<AVPixelFormat>(member<int>(request, "pix_fmt", AV_PIX_FMT_NONE));
  config.methods = member<int>(request, "methods", 0);
  config.device_type = static_cast<AVHWDeviceType>(member<int>(request, "device_type", AV_HWDEVICE_TYPE_NONE));

  // The acceleration as far as a test in the child uses it.
  auto accel = std::make_shared<TFFmpegHWAccelStandIn>(
      static_cast<AVHWDeviceType>(member<int>(request, "hw_api", config.device_type)),
      member<std::string>(request, "accel_description", ""), member<std::string>(request, "base_path", ""));
  auto adapter_json = request.find("adapter");
  auto adapter = std::make_shared<TStoredVideoAdapter>(adapter_json != request.end() ? *adapter_json : THwJson(),
                                                       member<std::string>(request, "render_node", ""));
  auto device = std::make_shared<TFFmpegHWDevice>(accel, adapter, member<int32_t>(request, "device_index", 0));
  device->load_from_json(THwJson{{"ClassName", "TFFmpegHWDevice"},
                                 {"hw_api", device->type_name()},
                                 {"device_name", member<std::string>(request, "device_name", "")},
                                 {"enabled", true}});
  auto codec = std::make_shared<TFFmpegHWCodec>(device, av_codec, &config, nullptr);
  auto options = request.find("options");
  codec->load_from_json(THwJson{{"ClassName", "TFFmpegHWCodec"},
                                {"codec_id", codec_id_name(av_codec->id)},
                                {"enabled", true},
                                {"options", options != request.end() ? *options : THwJson::object()}});

  const int32_t result = codec->sync_test_run(vector, std::make_shared<TChildProgress>());
  write_result(result, vector);
  return 0;
}

}  // namespace qel
