#include "core/debug_multiLogger.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/rtl_datetime.h"
#include "core/utils_text_args.h"
#include "platform/ascii_case.h"
#include "platform/xdg_folders.h"

namespace qel {
namespace {

bool has_key(const TLoggerKeys& keys, std::string_view key) {
  return std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return ascii_equal_ci(k, key); });
}

// A key becomes part of a file name: a separator or NUL in it must not lead
// the file out of the logger's folder.
std::string file_name_part(std::string_view key) {
  std::string out(key);
  for (char& c : out)
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  return out;
}

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// TSingleLogger

TSingleLogger::TSingleLogger(TMultiLogger& owner, TLoggerKeys keys)
    : FOwner(owner), FKeys(std::move(keys)), FFileName(owner.FileName(FKeys)) {}

bool TSingleLogger::keys_equal(const TLoggerKeys& keys) const {
  return keys.size() == FKeys.size() && keys_include(keys);
}

bool TSingleLogger::keys_include(const TLoggerKeys& keys) const {
  return std::all_of(keys.begin(), keys.end(), [&](const std::string& k) { return has_key(FKeys, k); });
}

void TSingleLogger::add_line(std::string_view text, std::string_view line_id) {
  try {
    const SLogOutputs outputs = FOwner.FSelectedOutputs;
    if (outputs.contains(ELogOutput::loFile)) {
      std::string line;
      if (FOwner.FLogTimmings) line = "[" + FormatDateTime("hh:nn:ss.zzz", Now()) + "] -- ";
      line += text;
      if (!line_id.empty()) line = std::string(line_id) + std::string(kLogIdTag) + line;
      FDebugStrings.push_back(std::move(line));
    }
    if (outputs.contains(ELogOutput::loStringList)) FOwner.FOutputStringList.emplace_back(text);
    if (outputs.contains(ELogOutput::loLogOutput)) {
      if (!FLogGroup) {
        if (ILogGroupLinkPtr root = log_link_root()) {
          FLogGroup = root->new_group();
          if (FLogGroup) FLogGroup->AddLogText(safe_format("Single Logger: %s", {base_name(FFileName)}));
        }
      }
      if (FLogGroup) FLogGroup->AddLog(kLogLinkInfoKind, text);
    }
  } catch (...) {
    // A debugging aid must never disturb the code it watches.
  }
}

void TSingleLogger::flush() {
  try {
    if (FOwner.FSelectedOutputs.contains(ELogOutput::loFile)) {
      namespace fs = std::filesystem;
      const fs::path path(FFileName);
      if (path.has_parent_path()) fs::create_directories(path.parent_path());
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      for (const std::string& line : FDebugStrings) {
        const size_t tag = line.find(kLogIdTag);
        if (tag == std::string::npos)
          out << line;
        else
          out << std::string_view(line).substr(tag + kLogIdTag.size());
        out << '\n';
      }
    }
  } catch (...) {
    // Nothing is reported when the file cannot be written.
  }
  // A group that was made is closed whatever outputs are selected now, so it
  // does not stay open after its logger is gone.
  try {
    if (FLogGroup) FLogGroup->stop();
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// TMultiLogger

TMultiLogger::TMultiLogger(std::string aRoot, std::string aDateFormat)
    : FRoot(std::move(aRoot)), FDateFormat(std::move(aDateFormat)) {}

TMultiLogger::~TMultiLogger() = default;

std::string TMultiLogger::FileName(const TLoggerKeys& aKeys) const {
  std::string name = FRoot;
  if (!name.empty() && name.back() != '/') name += '/';
  name += '_';
  for (size_t i = 0; i < aKeys.size(); ++i) {
    if (i) name += '_';
    name += file_name_part(aKeys[i]);
  }
  if (!FDateFormat.empty()) {
    std::string date;
    try {
      date = FormatDateTime(FDateFormat, Now());
    } catch (...) {
    }
    name += "_(" + file_name_part(date) + ")";
  }
  name += ".txt";
  return name;
}

TSingleLogger& TMultiLogger::find_or_add_logger(const TLoggerKeys& aKeys) {
  for (auto& logger : FLoggers)
    if (logger->keys_equal(aKeys)) return *logger;
  FLoggers.push_back(std::make_unique<TSingleLogger>(*this, aKeys));
  return *FLoggers.back();
}

void TMultiLogger::add(const TLoggerKeys& aKeys, std::string_view text, std::string_view line_id) {
  std::lock_guard<std::mutex> lock(FLock);
  find_or_add_logger(aKeys).add_line(text, line_id);
}

void TMultiLogger::Log(const TLoggerKeys& aKeys, std::string_view aDebugString, std::string_view aPrefix,
                       std::string_view aPostfix) {
  std::string line;
  line.reserve(aPrefix.size() + aDebugString.size() + aPostfix.size());
  line.append(aPrefix).append(aDebugString).append(aPostfix);
  add(aKeys, line, {});
}

void TMultiLogger::Log(const TLoggerKeys& aKeys, std::string_view aDebugString, TFormatArgs Args,
                       std::string_view aPrefix, std::string_view aPostfix) {
  Log(aKeys, safe_format(aDebugString, Args), aPrefix, aPostfix);
}

void TMultiLogger::Log(const TLoggerKeys& aKeys, const std::vector<std::string>& aDebugStrings,
                       std::string_view aPrefix, std::string_view aPostfix) {
  for (const std::string& s : aDebugStrings) Log(aKeys, std::string_view(s), aPrefix, aPostfix);
}

void TMultiLogger::LogWithId(const TLoggerKeys& aKeys, std::string_view aLogLineId, std::string_view aDebugString,
                             TFormatArgs Args) {
  add(aKeys, safe_format(aDebugString, Args), aLogLineId);
}

bool TMultiLogger::RetrieveStrings(const TLoggerKeys& aKeys, std::vector<std::string>& aDebugStrings) {
  std::lock_guard<std::mutex> lock(FLock);
  aDebugStrings = find_or_add_logger(aKeys).lines();
  return true;
}

std::string TMultiLogger::GetFileName(const TLoggerKeys& aKeys) {
  std::lock_guard<std::mutex> lock(FLock);
  for (auto& logger : FLoggers)
    if (logger->keys_equal(aKeys)) return logger->file_name();
  return {};
}

void TMultiLogger::Finalize(const TLoggerKeys& aKeys) {
  std::lock_guard<std::mutex> lock(FLock);
  for (auto it = FLoggers.begin(); it != FLoggers.end();) {
    if ((*it)->keys_include(aKeys)) {
      (*it)->flush();
      it = FLoggers.erase(it);
    } else {
      ++it;
    }
  }
}

void TMultiLogger::Finalize() {
  std::lock_guard<std::mutex> lock(FLock);
  for (auto& logger : FLoggers) logger->flush();
  FLoggers.clear();
}

SLogOutputs TMultiLogger::SelectedOutputs() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FSelectedOutputs;
}

void TMultiLogger::SetSelectedOutputs(SLogOutputs outputs) {
  std::lock_guard<std::mutex> lock(FLock);
  FSelectedOutputs = outputs;
}

bool TMultiLogger::LogTimmings() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FLogTimmings;
}

void TMultiLogger::SetLogTimmings(bool value) {
  std::lock_guard<std::mutex> lock(FLock);
  FLogTimmings = value;
}

std::vector<std::string> TMultiLogger::OutputStringList() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FOutputStringList;
}

size_t TMultiLogger::logger_count() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FLoggers.size();
}

std::string multi_logger_default_root() {
  std::string base = xdg_base_folder(XdgBase::state);
  if (base.empty()) base = std::filesystem::temp_directory_path().string();
  return base + "/Qel/logs/multi_logger";
}

TMultiLogger& multi_logger() {
  static TMultiLogger* const instance = [] {
    static TMultiLogger logger(multi_logger_default_root(), "yyyymmdd\"-\"hhnnss");
    logger.SetSelectedOutputs({});
    return &logger;
  }();
  return *instance;
}

}  // namespace qel
