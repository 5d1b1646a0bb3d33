// Starting and stopping the logging engine (the process-wide root, the
// category dictionary, the module identity, the hand-over of the lower
// layers' messages), the factories of roots, text entries and dispatchers, and
// the main log of the application.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "log/log_interfaces.h"

namespace qel {

// Idempotent; the program calls init before it logs and done at its end, after
// it has shut the dispatchers down itself. Done also waits (up to 30 s) until
// every worker thread (os/worker_threads.h) has ended and joins them, so that
// none outlives the program's statics.
void log_engine_init();
void log_engine_done();
bool log_engine_started();

ILogGroupRef new_log_root();
ILogTextFormatEntryRef new_log_text_format(int32_t aVersion);
// A text log file dispatcher writing UTF-8; nothing reaches it until it is registered.
ILogDispatcherRef new_log_file_dispatcher(std::string_view alog_filename, std::string_view aheader_format,
                                          bool add_timestamp, const ILogRootRef& aRoot);
ILogDispatcherRef new_log_notif_dispatcher(std::shared_ptr<ILogEventNotifySink> aNotif, const ILogRootRef& aRoot);

// The main log's place: "<user data folder>/Qel/ZevazevodIDI/7/Log/ZevazevodIDI 7_mainlog.log"
// (before the time stamp goes into its name); empty without a user data folder.
std::string log_main_log_path();
inline constexpr std::string_view kLogMainLogTemplate = "{time} {type}";
// Makes the main log's dispatcher, registers it, then starts the process-wide
// root, so that the root's first lines are in the file. Null when the engine
// is not started or there is no place for the file.
ILogDispatcherRef log_open_main_log();

}  // namespace qel
