// Processor identification: one CPUID pass at start-up fills the process-wide
// TCpuInfo record, from which the 64-bit feature word cpu_features() is built.
// Vector code elsewhere picks its routines from that word.
//
// cpu_identify takes the CPUID answers from a TCpuidSource, so a recorded
// register table can stand in for the processor.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qel {

// The four result registers of one CPUID query.
struct TCpuidRegs {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
};

// Answers CPUID queries and reads XCR0; the hardware one is hardware_cpuid_source().
class TCpuidSource {
 public:
  virtual ~TCpuidSource() = default;
  virtual bool cpuid_present() const = 0;
  virtual TCpuidRegs query(uint32_t leaf, uint32_t subleaf) const = 0;
  virtual uint64_t xcr0() const = 0;
};

const TCpuidSource& hardware_cpuid_source();

enum TCpuVendor : uint8_t {
  cpu_vendor_unknown = 0,
  cpu_vendor_intel = 1,
  cpu_vendor_amd = 2,
  cpu_vendor_via = 3,
  cpu_vendor_cyrix = 4,
  cpu_vendor_transmeta = 5,
};

// Instruction-set flags (TCpuInfo::instruction_sets).
enum : uint16_t {
  isf_sse = 0x1,
  isf_sse2 = 0x2,
  isf_sse3 = 0x4,
  isf_ssse3 = 0x8,
  isf_sse41 = 0x10,
  isf_sse42 = 0x20,
  isf_sse4a = 0x40,
  isf_sse5 = 0x80,
  isf_avx = 0x100,   // only when the OS saves the YMM state
  isf_avx2 = 0x200,
  isf_bmi1 = 0x400,
  isf_bmi2 = 0x800,
};

// AVX-512 subset flags (TCpuInfo::avx512).
enum : uint16_t {
  avx512_f = 0x1,
  avx512_dq = 0x2,
  avx512_ifma = 0x4,
  avx512_pf = 0x8,
  avx512_er = 0x10,
  avx512_cd = 0x20,
  avx512_bw = 0x40,
  avx512_vl = 0x80,
  avx512_vbmi = 0x100,
};

// One cache level; size in KB, associativity as the vendor reports it
// (Intel: ways; AMD L2/L3: the associativity code of the extended leaf).
struct TCpuCache {
  uint32_t size_kb = 0;
  uint32_t line_size = 0;
  uint32_t ways = 0;
  uint32_t sets = 0;  // filled for L3 only
};

struct TCpuInfo {
  bool cpuid_present = false;
  TCpuVendor vendor = cpu_vendor_unknown;
  std::array<char, 13> vendor_id{};    // leaf 0 EBX, EDX, ECX, zero-terminated
  std::array<char, 16> vendor_name{};  // "Intel", "AMD", ... or "Unknown"
  std::array<char, 49> name{};         // Windows-1252, zero-terminated
  uint32_t max_basic_leaf = 0;
  uint32_t max_extended_leaf = 0;
  uint32_t type = 0;
  uint32_t family = 0;  // base family plus extended family
  uint32_t model = 0;   // base model plus 16 x extended model
  uint32_t stepping = 0;
  bool extended_cpuid_present = false;
  bool cache_leaf_present = false;
  std::array<uint8_t, 16> cache_descriptors{};  // leaf 2, registers EAX EBX ECX EDX
  uint32_t features_edx = 0;  // leaf 1
  uint32_t features_ecx = 0;
  uint8_t brand_index = 0;
  uint8_t clflush_size = 0;
  uint8_t apic_id = 0;
  uint32_t ext_features_edx = 0;  // leaf 0x80000001
  uint32_t ext_features_ecx = 0;
  bool aes = false;
  bool mmx = false;
  bool cmov = false;
  bool amd_mmx_ext = false;
  bool amd_3dnow = false;
  bool amd_3dnow_ext = false;
  bool tbm = false;
  bool xop = false;
  bool fma3 = false;
  bool fma4 = false;
  bool x86_64 = false;
  bool no_execute = false;
  uint16_t instruction_sets = 0;  // isf_* flags
  uint16_t avx512 = 0;            // avx512_* flags
  uint64_t xcr0 = 0;
  TCpuCache l1_data;
  TCpuCache l1_instruction;
  TCpuCache l2;
  TCpuCache l3;
  uint16_t logical_processors = 1;
  uint16_t cores = 1;

  bool has(uint16_t isf) const { return (instruction_sets & isf) != 0; }
};

// cpu_features() bits.
enum TCpuFeature : uint64_t {
  cf_cmov = 0x1,
  cf_mmx = 0x2,
  cf_amd_mmx_ext = 0x4,
  cf_sse = 0x8,
  cf_sse2 = 0x10,
  cf_sse3 = 0x20,
  cf_ssse3 = 0x40,
  cf_sse41 = 0x80,
  cf_sse42 = 0x100,
  cf_lzcnt = 0x200,
  cf_avx = 0x400,
  cf_xop = 0x800,
  cf_fma4 = 0x1000,
  cf_avx2 = 0x2000,
  cf_fma3 = 0x4000,
  cf_bmi1 = 0x8000,
  cf_bmi2 = 0x10000,
  cf_l1_line_32 = 0x20000,
  cf_l1_line_64 = 0x40000,
  cf_sse2_slow = 0x80000,
  cf_shuffle_fast = 0x100000,
  cf_early_core2_ssse3 = 0x200000,
  cf_atom = 0x3000000,
  cf_bobcat = 0x4000000,
  cf_unaligned_sse2_fast = 0x8000000,
  cf_avx_fast = 0x10000000,
  cf_avx512 = 0x20000000,
  cf_avx512_bw = 0x40000000,
};

// Identification primitives.
TCpuidRegs cpuid_query(uint32_t leaf, uint32_t subleaf);
uint64_t xgetbv0();
uint64_t read_cycle_counter();

// Fills `info` from the answers of `source`.
void cpu_identify(TCpuInfo& info, const TCpuidSource& source);
void cpu_identify(TCpuInfo& info);

// Identifies the processor into the process-wide record (once; later calls do nothing).
void cpu_info_init();
const TCpuInfo& cpu_info();
uint64_t cpu_features();

// The feature word for a given record (what cpu_features() holds for cpu_info()).
uint64_t cpu_build_features(const TCpuInfo& info);

// Vendor-specific predicates over a record.
bool lzcnt_present(const TCpuInfo& info);
bool is_bobcat(const TCpuInfo& info);
bool is_atom(const TCpuInfo& info);
bool sse2_slow(const TCpuInfo& info);
bool ssse3_slow(const TCpuInfo& info);
bool shuffle_fast(const TCpuInfo& info);
bool early_core2_ssse3(const TCpuInfo& info);
bool unaligned_sse2_fast(const TCpuInfo& info);
bool avx_fast(const TCpuInfo& info);
bool cpu_avx512_usable(const TCpuInfo& info);

// Comma-separated list of the present extensions, e.g. "MMX,sse,sse2,avx512[f,bw]".
std::string cpu_feature_text(const TCpuInfo& info);

// One row of the CPUID leaf-2 descriptor table (cache descriptors only).
enum TCacheDescriptorKind : uint8_t {
  cdk_none = 0,
  cdk_l1_instruction = 2,
  cdk_l1_data = 3,
  cdk_l2 = 4,
  cdk_trace = 5,
  cdk_l3 = 6,
};

struct TCacheDescriptor {
  uint8_t descriptor;
  TCacheDescriptorKind kind;
  uint32_t size_kb;    // for trace caches: thousands of micro-ops
  uint8_t ways;        // 0xFF: fully associative
  uint8_t line_size;
  uint32_t sets;
};

// The descriptor row for a leaf-2 byte, or nullptr when the byte is no cache descriptor.
const TCacheDescriptor* find_cache_descriptor(uint8_t descriptor);

}  // namespace qel
