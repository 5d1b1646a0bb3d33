// What the log's system-information lines and the OS descriptions read from the
// operating system: the process's own arguments, the kernel's identity, the
// memory figures, and the exception code that stands for a delivered processor
// signal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel {

// The process's arguments as it was started, the program path first.
std::vector<std::string> process_arguments();

// The kernel's name ("Linux"), release ("6.1.0-18-amd64"), build version
// ("#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 ...") and machine ("x86_64").
struct TKernelIdentity {
  std::string name;
  std::string release;
  std::string version;
  std::string machine;
};
// False when the system does not say.
bool kernel_identity(TKernelIdentity& identity);
// The release text alone; false when unknown.
bool kernel_release(std::string& release);

// Memory figures in bytes. Physical memory is the kernel's total and the memory
// available without swapping; the virtual figures are the user address space
// and what of it the process has not mapped; the commit figures are the
// kernel's commit limit and what is left of it.
struct TSystemMemoryStatus {
  uint64_t total_physical = 0;
  uint64_t available_physical = 0;
  uint32_t memory_load_percent = 0;
  uint64_t total_virtual = 0;
  uint64_t available_virtual = 0;
  uint64_t total_commit = 0;
  uint64_t available_commit = 0;
};
bool system_memory_status(TSystemMemoryStatus& status);
// The same from given texts of /proc/meminfo and /proc/self/status (for tests).
bool parse_system_memory_status(const std::string& meminfo, const std::string& self_status,
                                TSystemMemoryStatus& status);

// The exception code, flags and parameters a processor signal stands for, in
// the form the log prints (0xC0000005 for a segmentation fault, 0xC0000094 for
// an integer division by zero ...). signal_code is the signal's si_code.
struct TSignalException {
  uint32_t code = 0;
  uint32_t parameter_count = 0;
  uint64_t parameters[2] = {};
};
TSignalException signal_exception(int signal_number, int signal_code, const void* fault_address);

}  // namespace qel
