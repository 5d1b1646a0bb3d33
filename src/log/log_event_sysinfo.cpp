#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "log/log_objects.h"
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

}  // namespace

void TLogEvent::add_exception(const std::exception& E, std::string_view txt) {
  AddLogText("Class name: %s", {exception_class_name(E)});
  AddLogText("Message: %s", {std::string(E.what())});
  if (!txt.empty()) AddLogText(txt);
}

ILogTextFormatEntryRef TLogEvent::add_oserror() {
  const uint32_t code = get_last_error();
  if (code == 0) return nullptr;
  return AddLogText("OS Error 0x%.8X - \"%s\"", {code, system_error_text(code)});
}

}  // namespace qel
