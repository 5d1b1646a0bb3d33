// Small texts of the logging engine: durations (and reading them back), memory
// sizes in "Mb." and the one-line form of a processor exception record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/rtl_datetime.h"
#include "core/rtl_exceptions.h"

namespace qel {

// "1 hour(s) 2 minute(s) 3 second(s) 4 millisecond(s)", "2 day(s)", "0 second";
// duration in days.
std::string log_duration_text(TDateTime duration);
// The reverse: number and unit pairs read by unit prefix, letter case ignored.
TDateTime log_parse_duration(std::string_view text);
// "3072 Mb." from 1 MiB on, else two significant digits ("0.5 Mb.").
std::string log_size_text_mb(int64_t size_bytes);

// A processor exception record in the 152-byte x86-64 layout.
struct TExceptionRecord {
  static constexpr int kMaxParameters = 15;
  uint32_t ExceptionCode = 0;
  uint32_t ExceptionFlags = 0;
  uint64_t ExceptionRecord = 0;   // address of a chained record
  uint64_t ExceptionAddress = 0;
  uint32_t NumberParameters = 0;
  uint32_t padding = 0;
  uint64_t ExceptionInformation[kMaxParameters] = {};
};
static_assert(sizeof(TExceptionRecord) == 152);

// The pair a processor exception hands over: its record and the processor
// state (which this platform does not provide; null).
struct TExceptionPointers {
  const TExceptionRecord* ExceptionRecord = nullptr;
  const void* ContextRecord = nullptr;
};

// A processor signal as an exception record (its code from the signal and its
// si_code, the fault address as the exception address).
TExceptionRecord exception_record_from_signal(int signal_number, int signal_code, const void* fault_address);

// The system's exception for a processor fault that was turned into a C++
// exception: it carries the record.
class EExternalException : public Exception {
 public:
  explicit EExternalException(const TExceptionRecord& record);
  const TExceptionRecord& record() const { return record_; }

 private:
  TExceptionRecord record_;
};

// "Exception:code=0xC0000005h,flags=0,address=0x401000h,nb_parameters=2,parameters=[1,4096]".
std::string exception_record_text(const TExceptionRecord& record);

}  // namespace qel
