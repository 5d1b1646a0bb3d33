// The system's exception classes. Every class carries a fixed English message;
// the hierarchy mirrors what callers catch (a read error is a stream error).
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace qel {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

#define QEL_DECLARE_EXCEPTION(Name, Base)                               \
  class Name : public Base {                                            \
   public:                                                              \
    explicit Name(const std::string& message) : Base(message) {}       \
  }

QEL_DECLARE_EXCEPTION(EAbort, Exception);
QEL_DECLARE_EXCEPTION(EConvertError, Exception);
QEL_DECLARE_EXCEPTION(EInvalidCast, Exception);
QEL_DECLARE_EXCEPTION(EStreamError, Exception);
QEL_DECLARE_EXCEPTION(EFilerError, EStreamError);
QEL_DECLARE_EXCEPTION(EReadError, EFilerError);
QEL_DECLARE_EXCEPTION(EWriteError, EFilerError);
QEL_DECLARE_EXCEPTION(EFOpenError, EFilerError);
QEL_DECLARE_EXCEPTION(EListError, Exception);
QEL_DECLARE_EXCEPTION(EArgumentException, Exception);
QEL_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
QEL_DECLARE_EXCEPTION(EInvalidOpException, Exception);
QEL_DECLARE_EXCEPTION(ENotSupportedException, Exception);
QEL_DECLARE_EXCEPTION(EOutOfMemory, Exception);

// The message of a caught exception, for a log line: what() of a standard
// exception, "unknown exception" for anything else, empty for none.
inline std::string exception_text(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace qel
