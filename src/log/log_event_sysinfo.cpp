#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "core/core_interfaces.h"
#include "core/cpu_info.h"
#include "log/log_engine.h"
#include "log/log_objects.h"
#include "os/os_utils.h"
#include "platform/system_info.h"
#include "platform/win_errors.h"

namespace qel {

namespace {

// The exception's class name as written in the source, without our namespace.
std::string exception_class_name(const std::exception& E) {
  const char* mangled = typeid(E).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  if (name.rfind("qel::", 0) == 0) name.erase(0, 5);
  return name;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\0')) --e;
  return std::string(text.substr(b, e - b));
}

// Arguments that hold one of these words are never written out: a password
// given on the command line must not end up in a log file.
constexpr std::string_view kCredentialWords[] = {"password", "passwd", "secret", "token", "apikey", "api_key",
                                                 "credential", "auth"};

constexpr uint32_t kRuntimeCodes[] = {0x0EEDFADE, 0x0EEFFACE};

const struct {
  uint32_t code;
  const char* text;
} kExceptionTexts[] = {
    {0x80000001, "Guard page fault"},
    {0x80000002, "Data misalignment"},
    {0x80000003, "Breakpoint"},
    {0x80000004, "Single step debug"},
    {0xC0000005, "Access violation"},
    {0xC0000006, "In page error"},
    {0xC0000008, "Invalid handle"},
    {0xC000001D, "Illegal instruction"},
    {0xC0000025, "Non-continuable exception"},
    {0xC0000026, "Invalid disposition"},
    {0xC000008C, "Array bounts exceeded"},
    {0xC000008D, "Float denormal operand"},
    {0xC000008E, "Float division by zero"},
    {0xC000008F, "Float inexact result"},
    {0xC0000090, "Float invalid operation"},
    {0xC0000091, "Float overflow"},
    {0xC0000092, "Float stack check"},
    {0xC0000093, "Float underflow"},
    {0xC0000094, "Integer division by zero"},
    {0xC0000095, "Integer overflow"},
    {0xC0000096, "Privileged instruction"},
    {0xC00000FD, "Stack overflow"},
    {0xC000013A, "Control-C"},
};

std::string exception_code_text(const TExceptionRecord& record) {
  const uint32_t code = record.ExceptionCode;
  if (std::find(std::begin(kRuntimeCodes), std::end(kRuntimeCodes), code) != std::end(kRuntimeCodes)) {
    // The object such a record would point at is never followed here: this
    // program raises no exception under these codes.
    return Format("Runtime, code 0x%.8Xh", {code});
  }
  for (const auto& row : kExceptionTexts) {
    if (row.code == code) return row.text;
  }
  // The system has no message table for these codes.
  return Format("Code 0x%.8Xh", {code});
}

constexpr size_t kRecordBytes = 152;
constexpr size_t kContextBytes = 1232;

}  // namespace

void TLogEvent::add_commandline(std::string_view hide_if_contains) {
  add_commandline_args(process_arguments(), hide_if_contains);
}

void TLogEvent::add_commandline_args(const std::vector<std::string>& args, std::string_view hide_if_contains) {
  const std::string hide = ascii_lower(hide_if_contains);
  const int count = args.empty() ? 0 : static_cast<int>(args.size()) - 1;
  AddLogText("Command line: %d parameter(s)", {count});
  for (int i = 0; i <= count && static_cast<size_t>(i) < args.size(); ++i) {
    const std::string lowered = ascii_lower(args[i]);
    bool masked = !hide.empty() && lowered.find(hide) != std::string::npos;
    for (std::string_view word : kCredentialWords) masked = masked || lowered.find(word) != std::string::npos;
    if (masked) {
      AddLogText("Arg #%.2d: ********", {i});
    } else {
      AddLogText("Arg #%.2d: \"%s\"", {i, args[i]});
    }
  }
}

void TLogEvent::add_cpu() {
  cpu_info_init();
  const TCpuInfo& info = cpu_info();
  const std::string brand = trim(std::string_view(info.name.data(), strnlen(info.name.data(), info.name.size())));
  const int logical = info.logical_processors;
  const int cores = info.cores;
  if (cores == 1 && logical > 1) {
    AddLogText("Processor %s with %d logical core(s)", {brand, logical});
  } else {
    AddLogText("Processor %s with %d/%d core(s) CPU", {brand, logical, cores});
  }
  AddLogText("Supported instruction set: %s", {cpu_feature_text(info)});
}

void TLogEvent::add_exception(const TExceptionPointers* Exception_info) {
  const TExceptionRecord* record = Exception_info ? Exception_info->ExceptionRecord : nullptr;
  std::string text;
  if (record) text = exception_code_text(*record);
  {
    std::unique_lock lock(FMrew);
    Fextra_data.assign(kRecordBytes + kContextBytes, 0);
    if (record) std::memcpy(Fextra_data.data(), record, kRecordBytes);
    // A processor state record does not exist on this platform; its part stays zero.
    Flog_type = LK_EXCEPTION;
  }
  if (text.empty() || !record) return;
  const uint32_t count = std::min<uint32_t>(record->NumberParameters, TExceptionRecord::kMaxParameters);
  AddLogText("%s at address %p with %d parameters: ",
             {text, TVarRec::Pointer(reinterpret_cast<const void*>(static_cast<uintptr_t>(record->ExceptionAddress))),
              static_cast<int>(record->NumberParameters)});
  for (uint32_t i = 0; i < count; ++i) {
    AddLogText("Param %d: $%.8X", {static_cast<int>(i), TVarRec::Int64(static_cast<int64_t>(record->ExceptionInformation[i]))});
  }
}

void TLogEvent::add_exception(const std::exception& E, std::string_view txt) {
  if (const auto* external = dynamic_cast<const EExternalException*>(&E)) {
    const TExceptionPointers pointers{&external->record(), nullptr};
    add_exception(&pointers);
  } else {
    AddLogText("Class name: %s", {exception_class_name(E)});
    AddLogText("Message: %s", {std::string(E.what())});
  }
  if (!txt.empty()) AddLogText(txt);
}

void TLogEvent::add_memory() {
  TSystemMemoryStatus m;
  if (system_memory_status(m)) add_memory_status(m);
}

void TLogEvent::add_memory_status(const TSystemMemoryStatus& m) {
  const auto total = AddLogText("Total Physical Memory : %s", {log_size_text_mb(static_cast<int64_t>(m.total_physical))});
  if (m.total_physical < 0x80000000ull) {
    total->set_checked(cv_thumb_down);
  } else if (m.total_physical > 0x200000000ull) {
    total->set_checked(cv_thumb_up);
  }
  AddLogText("Available Physical Memory : %s", {log_size_text_mb(static_cast<int64_t>(m.available_physical))});
  AddLogText("Memory Load  : %d%%", {static_cast<int>(m.memory_load_percent)});
  AddLogText("Total Virtual Memory : %s", {log_size_text_mb(static_cast<int64_t>(m.total_virtual))});
  AddLogText("Available Virtual Memory : %s", {log_size_text_mb(static_cast<int64_t>(m.available_virtual))});
  AddLogText("Total Memory : %s", {log_size_text_mb(static_cast<int64_t>(m.total_commit))});
  AddLogText("Available Memory : %s", {log_size_text_mb(static_cast<int64_t>(m.available_commit))});
}

void TLogEvent::add_startup_info() {
  std::string text;
  if (kernel_release(text)) AddLogText("Kernel version: %s", {text});
  text.clear();
  get_os_description(text);
  AddLogText("OS version: %s", {text});
  bool is_library = false;
  get_own_module_file_name(is_library);
  std::string version;
  if (is_library) {
    AddLogText("library name : %s", {log_module_name});
    if (get_file_version(log_module_name, version, false)) {
      AddLogText("library Version : %s", {version});
      log_module_version = version;
    }
    const std::string host = get_module_file_name(nullptr);
    AddLogText("host name : %s", {host});
    if (get_file_version(host, version, false)) AddLogText("host version : %s", {version});
  } else {
    AddLogText("file name : %s", {log_module_name});
    if (get_file_version(log_module_name, version, false)) {
      AddLogText("file version : %s", {version});
      log_module_version = version;
    }
  }
  // The locale table offers the user's locale only; the system's is not known here.
  ILocaleRef user;
  if (const auto intl = get_international()) user = intl->user_default();
  if (user) {
    AddLogText("User language   : %s", {user->lang_usr()});
  } else {
    AddLogText("User language   : unknown");
  }
  AddLogText("System language : unknown");
}

ILogTextFormatEntryRef TLogEvent::add_oserror() {
  const uint32_t code = get_last_error();
  if (code == 0) return nullptr;
  return AddLogText("OS Error 0x%.8X - \"%s\"", {code, system_error_text(code)});
}

}  // namespace qel
