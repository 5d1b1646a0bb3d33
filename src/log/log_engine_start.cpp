#include "log/log_engine_start.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "core/log_link.h"
#include "log/log_context.h"
#include "log/log_dispatcher.h"
#include "log/log_engine.h"
#include "log/log_file_io.h"
#include "log/log_group.h"
#include "log/log_text_file.h"
#include "os/os_log_hook.h"
#include "os/os_utils.h"
#include "os/worker_threads.h"
#include "platform/registry.h"

namespace qel {

namespace {

std::mutex g_start_lock;
bool g_started = false;
TOsLogSink g_previous_os_sink;
// How long the stop waits for the worker threads (the dispatchers' writers are
// among them and have had their own wait already).
constexpr std::chrono::milliseconds kWorkerStopWait{30000};
RegistryReportSink g_previous_registry_sink;

// A group of the engine as the core layer sees it.
class TLogGroupLink : public ILogGroupLink {
 public:
  explicit TLogGroupLink(ILogGroupRef group) : group_(std::move(group)) {}
  ILogGroupLinkPtr new_group() override {
    ILogGroupRef child = group_->new_group("");
    return child ? std::make_shared<TLogGroupLink>(std::move(child)) : nullptr;
  }
  void AddLogText(std::string_view text) override { group_->AddLogText(text); }
  void AddLog(uint8_t kind, std::string_view text) override {
    group_->AddLog(kind < kLogKindCount ? static_cast<Tlog_kind>(kind) : LK_INFO, text, std::string_view{});
  }
  void stop() override { group_->stop(); }

 private:
  ILogGroupRef group_;
};

// The OS layer's messages are things it could not raise, and the settings
// store's damage reports: they become warnings of the process-wide root.
void os_message_to_log(std::string_view text) {
  if (const ILogGroupRef root = log_global_root()) root->AddLog(LK_WARNING, text, "os");
}

}  // namespace

bool log_engine_started() {
  std::lock_guard guard(g_start_lock);
  return g_started;
}

void log_engine_init() {
  std::lock_guard guard(g_start_lock);
  if (g_started) return;
  g_started = true;
  log_module_name = get_module_file_name(nullptr);
  if (!get_file_version(log_module_name, log_module_version, false) || log_module_version.empty()) {
    log_module_version = "-no version information present-";
  }
  log_process_id = static_cast<uint32_t>(current_process_id());
  if (!log_global_root()) set_log_global_root(TLogRoot::Create());
  if (!log_global_categories()) set_log_global_categories(std::make_shared<TLogCategoryDictionary>());
  // The class tags are computed once, before any thread saves a record.
  log_tag_text_entry();
  log_tag_context();
  log_tag_category();
  log_tag_event();
  log_tag_group();
  log_tag_root();
  g_previous_os_sink = set_os_log_sink(os_message_to_log);
  g_previous_registry_sink = set_registry_report_sink(os_message_to_log);
  set_log_link_root([]() -> ILogGroupLinkPtr {
    const ILogGroupRef root = log_global_root();
    return root ? std::make_shared<TLogGroupLink>(root) : nullptr;
  });
}

namespace {

// The stop sequence, under the start lock.
void stop_engine() {
  // The lower layers stop logging into the tree before it goes.
  set_log_link_root(nullptr);
  set_os_log_sink(std::move(g_previous_os_sink));
  g_previous_os_sink = nullptr;
  set_registry_report_sink(std::move(g_previous_registry_sink));
  g_previous_registry_sink = nullptr;
  if (const ILogGroupRef root = log_global_root()) {
    root->stop();
    // The whole tree is taken apart, not only the root's own list: events and
    // their groups hold each other, and a subtree left linked would never be
    // freed.
    root->clear();
    set_log_global_root(nullptr);
  }
  if (const IlogCategoryDictionaryRef categories = log_global_categories()) {
    categories->clear();
    set_log_global_categories(nullptr);
  }
  log_shutdown_dispatchers();
  log_module_name.clear();
  log_module_version.clear();
}

}  // namespace

void log_engine_done() {
  {
    std::lock_guard guard(g_start_lock);
    if (!g_started) return;
    g_started = false;
    stop_engine();
  }
  // Outside the start lock, so that a worker still asking whether the engine
  // runs does not hold up its own end.
  if (!join_workers(kWorkerStopWait)) {
    os_log(std::to_string(live_workers()) + " worker threads were still running when the logging engine stopped");
  }
}


ILogGroupRef new_log_root() { return TLogRoot::Create(); }

ILogTextFormatEntryRef new_log_text_format(int32_t aVersion) { return TLogTextFormatEntry::Create(aVersion); }

ILogDispatcherRef new_log_file_dispatcher(std::string_view alog_filename, std::string_view aheader_format,
                                          bool add_timestamp, const ILogRootRef& aRoot) {
  return TLogDispatcherLegacyLogFile::Create(alog_filename, aheader_format, add_timestamp, true, aRoot);
}

ILogDispatcherRef new_log_notif_dispatcher(std::shared_ptr<ILogEventNotifySink> aNotif, const ILogRootRef& aRoot) {
  return TLogDispatcherNotif::Create(std::move(aNotif), aRoot);
}

std::string log_main_log_path() {
  std::string folder = log_user_data_folder();
  if (folder.empty()) return {};
  if (folder.back() != '/') folder += '/';
  return folder + "Qel/ZevazevodIDI/7/Log/ZevazevodIDI 7_mainlog.log";
}

ILogDispatcherRef log_open_main_log() {
  const ILogGroupRef root = log_global_root();
  const std::string path = log_main_log_path();
  if (!root || path.empty()) return nullptr;
  ILogDispatcherRef dispatcher = new_log_file_dispatcher(path, kLogMainLogTemplate, true, nullptr);
  log_register_dispatcher(dispatcher);
  root->start();
  return dispatcher;
}

}  // namespace qel
