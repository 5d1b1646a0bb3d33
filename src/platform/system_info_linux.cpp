#include "platform/system_info.h"

#include <signal.h>
#include <sys/utsname.h>

#include <fstream>
#include <algorithm>
#include <sstream>
#include <string_view>

namespace qel {

namespace {

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The number after "key:" in a /proc text, times 1024 when it is given in kB.
bool proc_value(const std::string& text, std::string_view key, uint64_t& value) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    const std::string_view line(text.data() + pos, (end == std::string::npos ? text.size() : end) - pos);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':') {
      size_t i = key.size() + 1;
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      uint64_t v = 0;
      bool any = false;
      while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        v = v * 10 + static_cast<uint64_t>(line[i] - '0');
        any = true;
        ++i;
      }
      if (!any) return false;
      if (line.find("kB", i) != std::string_view::npos) v *= 1024;
      value = v;
      return true;
    }
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return false;
}

// The user address space of x86-64 with 4-level page tables (128 TiB).
constexpr uint64_t kUserAddressSpace = uint64_t{1} << 47;

}  // namespace

std::vector<std::string> process_arguments() {
  const std::string raw = read_text("/proc/self/cmdline");
  std::vector<std::string> args;
  size_t pos = 0;
  while (pos < raw.size()) {
    const size_t end = raw.find('\0', pos);
    args.emplace_back(raw.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return args;
}

bool kernel_identity(TKernelIdentity& identity) {
  struct utsname u {};
  if (::uname(&u) != 0) return false;
  identity = {u.sysname, u.release, u.version, u.machine};
  return true;
}

bool kernel_release(std::string& release) {
  TKernelIdentity identity;
  if (!kernel_identity(identity)) return false;
  release = identity.release;
  return !release.empty();
}

bool parse_system_memory_status(const std::string& meminfo, const std::string& self_status,
                                TSystemMemoryStatus& status) {
  uint64_t total = 0, available = 0;
  if (!proc_value(meminfo, "MemTotal", total) || total == 0) return false;
  if (!proc_value(meminfo, "MemAvailable", available)) {
    uint64_t free = 0, buffers = 0, cached = 0;
    proc_value(meminfo, "MemFree", free);
    proc_value(meminfo, "Buffers", buffers);
    proc_value(meminfo, "Cached", cached);
    available = free + buffers + cached;
  }
  available = std::min(available, total);
  status.total_physical = total;
  status.available_physical = available;
  status.memory_load_percent = static_cast<uint32_t>((total - available) * 100 / total);
  uint64_t mapped = 0;
  proc_value(self_status, "VmSize", mapped);
  status.total_virtual = kUserAddressSpace;
  status.available_virtual = mapped < kUserAddressSpace ? kUserAddressSpace - mapped : 0;
  uint64_t limit = 0, committed = 0;
  proc_value(meminfo, "CommitLimit", limit);
  proc_value(meminfo, "Committed_AS", committed);
  status.total_commit = limit;
  status.available_commit = committed < limit ? limit - committed : 0;
  return true;
}

bool system_memory_status(TSystemMemoryStatus& status) {
  return parse_system_memory_status(read_text("/proc/meminfo"), read_text("/proc/self/status"), status);
}

TSignalException signal_exception(int signal_number, int signal_code, const void* fault_address) {
  TSignalException e;
  const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(fault_address));
  switch (signal_number) {
    case SIGSEGV:
      // Read or write is not known from the signal: the first parameter stays 0.
      e.code = 0xC0000005;
      e.parameter_count = 2;
      e.parameters[1] = address;
      break;
    case SIGBUS:
      e.code = signal_code == BUS_ADRALN ? 0x80000002 : 0xC0000006;
      break;
    case SIGILL:
      e.code = (signal_code == ILL_PRVOPC || signal_code == ILL_PRVREG) ? 0xC0000096 : 0xC000001D;
      break;
    case SIGFPE:
      switch (signal_code) {
        case FPE_INTDIV: e.code = 0xC0000094; break;
        case FPE_INTOVF: e.code = 0xC0000095; break;
        case FPE_FLTDIV: e.code = 0xC000008E; break;
        case FPE_FLTOVF: e.code = 0xC0000091; break;
        case FPE_FLTUND: e.code = 0xC0000093; break;
        case FPE_FLTRES: e.code = 0xC000008F; break;
        case FPE_FLTSUB: e.code = 0xC000008C; break;
        default: e.code = 0xC0000090; break;
      }
      break;
    case SIGTRAP:
      e.code = signal_code == TRAP_TRACE ? 0x80000004 : 0x80000003;
      break;
    case SIGINT:
      e.code = 0xC000013A;
      break;
    default:
      // No exception code of its own: a customer code carrying the signal number.
      e.code = 0xE0000000u | static_cast<uint32_t>(signal_number & 0xFF);
      break;
  }
  return e;
}

}  // namespace qel
