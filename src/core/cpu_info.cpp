#include "core/cpu_info.h"

#include <cpuid.h>
#include <immintrin.h>
#include <x86intrin.h>

#include <cstdio>
#include <cstring>

namespace qel {

namespace {

constexpr uint32_t field(uint32_t value, int low, int high) {
  const int width = high - low + 1;
  return width >= 32 ? value >> low : (value >> low) & ((1u << width) - 1);
}

constexpr bool bit(uint32_t value, int n) { return ((value >> n) & 1u) != 0; }

class THardwareCpuidSource final : public TCpuidSource {
 public:
  bool cpuid_present() const override { return true; }  // always there on x86-64
  TCpuidRegs query(uint32_t leaf, uint32_t subleaf) const override { return cpuid_query(leaf, subleaf); }
  uint64_t xcr0() const override { return xgetbv0(); }
};

template <size_t N>
void set_text(std::array<char, N>& target, const char* text) {
  target.fill(0);
  std::memcpy(target.data(), text, strnlen(text, N - 1));
}

template <size_t N>
void set_format(std::array<char, N>& target, const char* format, uint32_t number) {
  target.fill(0);
  std::snprintf(target.data(), N, format, static_cast<int>(number));
}

void take_signature(TCpuInfo& info, uint32_t signature) {
  info.stepping = field(signature, 0, 3);
  info.model = field(signature, 4, 7) + 16 * field(signature, 16, 19);
  info.family = field(signature, 8, 11) + field(signature, 20, 27);
  info.type = field(signature, 12, 13);
}

// Leaf 1: signature, feature registers, brand index and the logical-processor count.
void read_leaf1(TCpuInfo& info, const TCpuidSource& source) {
  if (info.max_basic_leaf < 1) return;
  const TCpuidRegs r = source.query(1, 0);
  take_signature(info, r.eax);
  info.features_edx = r.edx;
  info.features_ecx = r.ecx;
  info.brand_index = static_cast<uint8_t>(field(r.ebx, 0, 7));
  info.clflush_size = static_cast<uint8_t>(field(r.ebx, 8, 15));
  info.apic_id = static_cast<uint8_t>(field(r.ebx, 24, 31));
  info.cmov = bit(r.edx, 15);
  info.mmx = bit(r.edx, 23);
  if (bit(r.edx, 28)) {
    const uint32_t logical = field(r.ebx, 16, 23);
    info.logical_processors = static_cast<uint16_t>(logical == 0 ? 1 : logical);
  }
}

// Leaf 2: the cache descriptor bytes. A register with bit 31 set holds no descriptors.
void read_leaf2(TCpuInfo& info, const TCpuidSource& source) {
  if (info.max_basic_leaf < 2) return;
  const TCpuidRegs r = source.query(2, 0);
  info.cache_leaf_present = true;
  const uint32_t regs[4] = {r.eax, r.ebx, r.ecx, r.edx};
  for (int i = 0; i < 4; ++i) {
    if (bit(regs[i], 31)) continue;
    for (int b = 0; b < 4; ++b) info.cache_descriptors[i * 4 + b] = static_cast<uint8_t>(regs[i] >> (8 * b));
  }
}

void generic_steps(TCpuInfo& info, const TCpuidSource& source) {
  read_leaf1(info, source);
  read_leaf2(info, source);
}

bool has_extended_leaf(const TCpuInfo& info, uint32_t leaf) {
  return info.extended_cpuid_present && info.max_extended_leaf >= leaf;
}

void read_extended_features(TCpuInfo& info, const TCpuidSource& source, bool take_signature_from_it) {
  if (!has_extended_leaf(info, 0x80000001)) return;
  const TCpuidRegs r = source.query(0x80000001, 0);
  if (take_signature_from_it && r.eax != 0) take_signature(info, r.eax);
  info.ext_features_edx = r.edx;
  info.ext_features_ecx = r.ecx;
  info.no_execute = bit(r.edx, 20);
  info.x86_64 = bit(r.edx, 29);
}

void read_brand_string(TCpuInfo& info, const TCpuidSource& source) {
  if (!has_extended_leaf(info, 0x80000004)) return;
  char brand[49] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    const TCpuidRegs r = source.query(0x80000002 + i, 0);
    const uint32_t regs[4] = {r.eax, r.ebx, r.ecx, r.edx};
    std::memcpy(brand + i * 16, regs, 16);
  }
  if (brand[0] != 0) set_text(info.name, brand);
}

// The L1 layout of AMD-style extended leaf 0x80000005: size KB 24-31, ways 16-23, line 0-7.
TCpuCache amd_l1(uint32_t reg) {
  TCpuCache cache;
  cache.size_kb = field(reg, 24, 31);
  cache.ways = field(reg, 16, 23);
  cache.line_size = field(reg, 0, 7);
  return cache;
}

// ECX of leaf 0x80000006: size KB 16-31, associativity 12-15, line 0-7.
TCpuCache extended_l2(uint32_t ecx) {
  TCpuCache cache;
  cache.size_kb = field(ecx, 16, 31);
  cache.ways = field(ecx, 12, 15);
  cache.line_size = field(ecx, 0, 7);
  return cache;
}

void read_intel_leaf4(TCpuInfo& info, const TCpuidSource& source) {
  if (info.max_basic_leaf < 4) return;
  for (uint32_t sub = 0; sub < 8; ++sub) {
    const TCpuidRegs r = source.query(4, sub);
    const uint32_t type = field(r.eax, 0, 4);
    if (type == 0) break;
    if (sub == 0) info.cores = static_cast<uint16_t>(field(r.eax, 26, 31) + 1);
    const uint32_t level = field(r.eax, 5, 7);
    TCpuCache cache;
    cache.ways = field(r.ebx, 22, 31) + 1;
    const uint64_t partitions = field(r.ebx, 12, 21) + 1;
    cache.line_size = field(r.ebx, 0, 11) + 1;
    const uint64_t sets = uint64_t(r.ecx) + 1;
    cache.size_kb = static_cast<uint32_t>(uint64_t(cache.ways) * partitions * cache.line_size * sets / 1024);
    if (level == 1 && type == 1) {
      info.l1_data = cache;
    } else if (level == 1 && type == 2) {
      info.l1_instruction = cache;
    } else if (level == 2) {
      info.l2 = cache;
    } else if (level == 3) {
      cache.sets = static_cast<uint32_t>(sets);
      info.l3 = cache;
    }
  }
}

void add_descriptor_caches(TCpuInfo& info, bool skip_l2) {
  for (uint8_t byte : info.cache_descriptors) {
    if (byte == 0) continue;
    const TCacheDescriptor* row = find_cache_descriptor(byte);
    if (row == nullptr) continue;
    TCpuCache* cache = nullptr;
    switch (row->kind) {
      case cdk_l1_instruction: cache = &info.l1_instruction; break;
      case cdk_l1_data: cache = &info.l1_data; break;
      case cdk_l2: cache = skip_l2 ? nullptr : &info.l2; break;
      case cdk_l3: cache = &info.l3; break;
      default: break;
    }
    if (cache == nullptr) continue;
    cache->size_kb += row->size_kb;
    cache->ways = row->ways;
    cache->line_size = row->line_size;
    if (row->kind == cdk_l3) cache->sets += row->sets;
  }
}

void identify_intel(TCpuInfo& info, const TCpuidSource& source) {
  generic_steps(info, source);
  read_intel_leaf4(info, source);
  read_extended_features(info, source, false);
  read_brand_string(info, source);
  TCpuCache l2_extended;
  if (has_extended_leaf(info, 0x80000006)) l2_extended = extended_l2(source.query(0x80000006, 0).ecx);
  if (info.cache_leaf_present && info.l1_data.size_kb == 0) {
    const bool l2_reported = l2_extended.size_kb != 0;
    if (l2_reported) info.l2 = l2_extended;
    add_descriptor_caches(info, l2_reported);
  }
}

void identify_amd(TCpuInfo& info, const TCpuidSource& source) {
  read_leaf1(info, source);
  read_extended_features(info, source, true);
  read_brand_string(info, source);
  if (has_extended_leaf(info, 0x80000005)) {
    const TCpuidRegs r = source.query(0x80000005, 0);
    info.l1_data = amd_l1(r.ecx);
    info.l1_instruction = amd_l1(r.edx);
  }
  if (has_extended_leaf(info, 0x80000006)) {
    const TCpuidRegs r = source.query(0x80000006, 0);
    info.l2 = extended_l2(r.ecx);
    info.l3.size_kb = field(r.edx, 18, 31) * 512;
    info.l3.ways = field(r.edx, 12, 15);
    info.l3.line_size = field(r.edx, 0, 7);
  }
  if (has_extended_leaf(info, 0x80000008)) {
    info.cores = static_cast<uint16_t>(field(source.query(0x80000008, 0).ecx, 0, 7) + 1);
  }
  const uint32_t edx = info.ext_features_edx;
  const uint32_t ecx = info.ext_features_ecx;
  info.amd_3dnow = bit(edx, 31);
  info.amd_3dnow_ext = bit(edx, 30);
  info.amd_mmx_ext = bit(edx, 22);
  if (bit(ecx, 6)) info.instruction_sets |= isf_sse4a;
  info.xop = bit(ecx, 11);
  info.fma4 = bit(ecx, 16);
  info.tbm = bit(ecx, 21);
}

// VIA, Cyrix, Transmeta and unknown vendors: the basic leaves, then whatever
// extended leaves they report.
void identify_other(TCpuInfo& info, const TCpuidSource& source) {
  generic_steps(info, source);
  read_extended_features(info, source, info.vendor != cpu_vendor_unknown);
  read_brand_string(info, source);
  if (info.vendor == cpu_vendor_unknown) return;
  if (has_extended_leaf(info, 0x80000005)) {
    const TCpuidRegs r = source.query(0x80000005, 0);
    info.l1_data = amd_l1(r.ecx);
    info.l1_instruction = amd_l1(r.edx);
  }
  if (has_extended_leaf(info, 0x80000006)) info.l2 = extended_l2(source.query(0x80000006, 0).ecx);
}

void identify_instruction_sets(TCpuInfo& info, const TCpuidSource& source) {
  const bool intel = info.vendor == cpu_vendor_intel;
  const uint32_t edx = info.features_edx;
  const uint32_t ecx = info.features_ecx;
  uint16_t sets = info.instruction_sets;
  if (bit(edx, 25)) sets |= isf_sse;
  if (bit(edx, 26)) sets |= isf_sse2;
  if (bit(ecx, 0)) sets |= isf_sse3;
  if (bit(ecx, 9)) sets |= isf_ssse3;
  if (bit(ecx, 19)) sets |= isf_sse41;
  if (bit(ecx, 20)) sets |= isf_sse42;
  if (intel) info.fma3 = bit(ecx, 12);
  info.aes = bit(ecx, 25);
  bool avx_usable = false;
  if (bit(ecx, 27)) {
    info.xcr0 = source.xcr0();
    avx_usable = bit(ecx, 28) && (info.xcr0 & 0x6) == 0x6;
  }
  if (avx_usable) sets |= isf_avx;
  // Leaf 7 is only asked for when the processor reports it; beyond the highest
  // basic leaf Intel answers with the data of that leaf.
  if (info.max_basic_leaf >= 7) {
    const TCpuidRegs r = source.query(7, 0);
    const bool bmi1 = bit(r.ebx, 3);
    if (avx_usable && bit(r.ebx, 5)) sets |= isf_avx2;
    if (bmi1) sets |= isf_bmi1;
    if (bit(r.ebx, 8) && (intel || bmi1)) sets |= isf_bmi2;
    if (intel && avx_usable) {
      struct {
        int bit;
        uint16_t flag;
      } const subsets[] = {{16, avx512_f}, {17, avx512_dq}, {21, avx512_ifma}, {26, avx512_pf},
                           {27, avx512_er}, {28, avx512_cd}, {30, avx512_bw}, {31, avx512_vl}};
      for (const auto& s : subsets) {
        if (bit(r.ebx, s.bit)) info.avx512 |= s.flag;
      }
      if (bit(r.ecx, 1)) info.avx512 |= avx512_vbmi;
    }
  }
  info.instruction_sets = sets;
}

const char* intel_name(const TCpuInfo& info, char* scratch, size_t scratch_size) {
  const uint32_t l2 = info.l2.size_kb;
  switch (info.family) {
    case 4:
      switch (info.model) {
        case 1: return "Intel 486DX Processor";
        case 2: return "Intel 486SX Processor";
        case 3: return "Intel DX2 Processor";
        case 5: return "Intel SX2 Processor";
        case 7: return "Write-Back Enhanced Intel DX2 Processor";
        case 8: return "Intel DX4 Processor";
        default: return "Intel 486 Processor";
      }
    case 5: return "Pentium";
    case 6:
      switch (info.model) {
        case 1: return "Pentium Pro";
        case 3: return "Pentium II";
        case 5:
          if (l2 == 0) return "Celeron";
          if (l2 == 1024 || l2 == 2048) return "Pentium II Xeon";
          return "Pentium II";
        case 6: return (l2 == 0 || l2 == 128) ? "Celeron" : "Pentium II";
        case 7: return (l2 == 1024 || l2 == 2048) ? "Pentium III Xeon" : "Pentium III";
        case 8:
          if (info.brand_index == 1) return "Celeron";
          if (info.brand_index == 3) return "Pentium III Xeon";
          return "Pentium III";
        case 10: return "Pentium III Xeon";
        case 11: return "Pentium III";
        default: std::snprintf(scratch, scratch_size, "P6 (Model %d)", static_cast<int>(info.model)); return scratch;
      }
    case 15:
      if (info.brand_index == 1) return "Celeron";
      if (info.brand_index == 14) return "Xeon";
      return "Pentium 4";
    default: std::snprintf(scratch, scratch_size, "P%d", static_cast<int>(info.family)); return scratch;
  }
}

// Windows-1252: \xAE is the registered sign, \x99 the trade-mark sign.
const char* amd_name(const TCpuInfo& info, char* scratch, size_t scratch_size) {
  static const char* const k5_k6[10] = {"AMD-K5 (Model 0)", "AMD-K5 (Model 1)", "AMD-K5 (Model 2)",
                                        "AMD-K5 (Model 3)", nullptr, nullptr,
                                        "AMD-K6\xAE (Model 6)", "AMD-K6\xAE (Model 7)",
                                        "AMD-K6\xAE-2 (Model 8)", "AMD-K6\xAE-III (Model 9)"};
  static const char* const k7[11] = {nullptr,
                                      "AMD Athlon\x99 (Model 1)",
                                      "AMD Athlon\x99 (Model 2)",
                                      "AMD Duron\x99 (Model 3)",
                                      "AMD Athlon\x99 (Model 4)",
                                      nullptr,
                                      "AMD Athlon\x99 XP (Model 6)",
                                      "AMD Duron\x99 (Model 7)",
                                      "AMD Athlon\x99 XP (Model 8)",
                                      nullptr,
                                      "AMD Athlon\x99 XP (Model 10)"};
  const char* const* table = nullptr;
  uint32_t table_size = 0;
  switch (info.family) {
    case 4: return "Am486(R) or Am5x86";
    case 5: table = k5_k6; table_size = 10; break;
    case 6: table = k7; table_size = 11; break;
    case 8: return "";
    default: return "Unknown AMD Chip";
  }
  if (info.model < table_size && table[info.model] != nullptr) return table[info.model];
  std::snprintf(scratch, scratch_size, "AMD (Model %d)", static_cast<int>(info.model));
  return scratch;
}

const char* cyrix_name(const TCpuInfo& info, char* scratch, size_t scratch_size) {
  if (info.family == 4) return "Cyrix MediaGX";
  if (info.family == 5 && info.model == 2) return "Cyrix 6x86";
  if (info.family == 5 && info.model == 4) return "Cyrix GXm";
  if (info.family == 6) return "6x86MX";
  std::snprintf(scratch, scratch_size, "%dx86", static_cast<int>(info.family));
  return scratch;
}

void name_from_tables(TCpuInfo& info) {
  char scratch[48] = {};
  const char* name = "";
  switch (info.vendor) {
    case cpu_vendor_intel: name = intel_name(info, scratch, sizeof scratch); break;
    case cpu_vendor_amd: name = amd_name(info, scratch, sizeof scratch); break;
    case cpu_vendor_cyrix: name = cyrix_name(info, scratch, sizeof scratch); break;
    case cpu_vendor_via: name = "C3"; break;
    case cpu_vendor_transmeta: name = "Crusoe"; break;
    case cpu_vendor_unknown: name = "Unknown"; break;
  }
  set_text(info.name, name);
}

struct TProcessCpu {
  TCpuInfo info;
  uint64_t features = 0;
};

const TProcessCpu& process_cpu() {
  static const TProcessCpu cpu = [] {
    TProcessCpu result;
    cpu_identify(result.info, hardware_cpuid_source());
    result.features = cpu_build_features(result.info);
    return result;
  }();
  return cpu;
}

// Identify before main() so that the record is settled before threads start.
[[maybe_unused]] const bool identified_at_start_up = (cpu_info_init(), true);

}  // namespace

const TCpuidSource& hardware_cpuid_source() {
  static const THardwareCpuidSource source;
  return source;
}

TCpuidRegs cpuid_query(uint32_t leaf, uint32_t subleaf) {
  TCpuidRegs r;
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

__attribute__((target("xsave"))) uint64_t xgetbv0() {
  // XGETBV faults unless the OS has enabled XSAVE (leaf 1 ECX bit 27).
  if (!bit(cpuid_query(1, 0).ecx, 27)) return 0;
  return _xgetbv(0);
}

uint64_t read_cycle_counter() { return __rdtsc(); }

void cpu_identify(TCpuInfo& info, const TCpuidSource& source) {
  info = TCpuInfo{};
  if (!source.cpuid_present()) {
    info.family = 4;
    return;
  }
  info.cpuid_present = true;
  const TCpuidRegs leaf0 = source.query(0, 0);
  info.max_basic_leaf = leaf0.eax;
  std::memcpy(info.vendor_id.data(), &leaf0.ebx, 4);
  std::memcpy(info.vendor_id.data() + 4, &leaf0.edx, 4);
  std::memcpy(info.vendor_id.data() + 8, &leaf0.ecx, 4);
  info.vendor_id[12] = 0;

  struct {
    const char* id;
    TCpuVendor vendor;
    const char* name;
  } const vendors[] = {{"GenuineIntel", cpu_vendor_intel, "Intel"},
                       {"AuthenticAMD", cpu_vendor_amd, "AMD"},
                       {"CyrixInstead", cpu_vendor_cyrix, "Cyrix"},
                       {"CentaurHauls", cpu_vendor_via, "Via"},
                       {"GenuineTMx86", cpu_vendor_transmeta, "Transmeta"}};
  set_text(info.vendor_name, "Unknown");
  for (const auto& v : vendors) {
    if (std::memcmp(info.vendor_id.data(), v.id, 12) == 0) {
      info.vendor = v.vendor;
      set_text(info.vendor_name, v.name);
    }
  }

  info.max_extended_leaf = source.query(0x80000000, 0).eax;
  info.extended_cpuid_present = info.vendor == cpu_vendor_intel ? info.max_extended_leaf > 0x80000000
                                                                 : (info.max_extended_leaf & 0x80000000) != 0;

  switch (info.vendor) {
    case cpu_vendor_intel: identify_intel(info, source); break;
    case cpu_vendor_amd: identify_amd(info, source); break;
    default: identify_other(info, source); break;
  }
  if (info.vendor == cpu_vendor_intel || info.vendor == cpu_vendor_amd) identify_instruction_sets(info, source);
  if (info.name[0] == 0) name_from_tables(info);
}

void cpu_identify(TCpuInfo& info) { cpu_identify(info, hardware_cpuid_source()); }

void cpu_info_init() { (void)process_cpu(); }

const TCpuInfo& cpu_info() { return process_cpu().info; }

uint64_t cpu_features() { return process_cpu().features; }

bool lzcnt_present(const TCpuInfo& info) { return bit(info.ext_features_ecx, 5); }

bool is_bobcat(const TCpuInfo& info) { return info.has(isf_sse4a) && info.family == 20; }

bool is_atom(const TCpuInfo& info) {
  return info.vendor == cpu_vendor_intel && info.family == 6 && info.model == 28;
}

bool shuffle_fast(const TCpuInfo& info) {
  if (info.vendor == cpu_vendor_amd && info.has(isf_sse4a)) return info.family == 20;
  return info.has(isf_ssse3) || info.has(isf_sse4a);
}

bool sse2_slow(const TCpuInfo& info) {
  if (is_bobcat(info)) return true;
  if (info.vendor == cpu_vendor_amd && info.has(isf_sse2) && !shuffle_fast(info)) return true;
  return info.vendor == cpu_vendor_intel && info.family == 6 &&
         (info.model == 9 || info.model == 13 || info.model == 14);
}

bool ssse3_slow(const TCpuInfo& info) {
  return (info.has(isf_ssse3) || info.has(isf_sse4a)) && !info.has(isf_sse42);
}

bool early_core2_ssse3(const TCpuInfo& info) {
  return info.vendor == cpu_vendor_intel && info.has(isf_ssse3) && !info.has(isf_sse41) && info.model < 23;
}

bool unaligned_sse2_fast(const TCpuInfo& info) {
  if (!info.has(isf_sse2)) return false;
  switch (info.vendor) {
    case cpu_vendor_intel: return info.family >= 6 && info.model >= 26 && info.model != 28;
    case cpu_vendor_amd: return !is_bobcat(info) && info.family >= 16 && info.family != 22;
    case cpu_vendor_via: return info.family >= 15;
    default: return true;
  }
}

bool avx_fast(const TCpuInfo& info) {
  if (!info.has(isf_avx)) return false;
  switch (info.vendor) {
    case cpu_vendor_intel: return info.family != 6 || info.model > 58;
    case cpu_vendor_amd: return info.family > 21 && info.model > 4;
    default: return true;
  }
}

bool cpu_avx512_usable(const TCpuInfo& info) {
  return (info.avx512 & avx512_f) != 0 && (info.xcr0 & 0x60) == 0x60;
}

uint64_t cpu_build_features(const TCpuInfo& info) {
  uint64_t f = 0;
  auto set = [&f](bool condition, uint64_t bits) {
    if (condition) f |= bits;
  };
  set(info.cmov, cf_cmov);
  set(info.mmx, cf_mmx);
  set(info.amd_mmx_ext, cf_amd_mmx_ext);
  set(info.has(isf_sse), cf_sse);
  set(info.has(isf_sse2), cf_sse2);
  set(info.has(isf_sse3), cf_sse3);
  set(info.has(isf_ssse3), cf_ssse3);
  set(info.has(isf_sse41), cf_sse41);
  set(info.has(isf_sse42), cf_sse42);
  set(lzcnt_present(info), cf_lzcnt);
  set(info.has(isf_avx), cf_avx);
  set(info.xop, cf_xop);
  set(info.fma4, cf_fma4);
  set(info.has(isf_avx2), cf_avx2);
  set(info.fma3, cf_fma3);
  set(info.has(isf_bmi1), cf_bmi1);
  set(info.has(isf_bmi2), cf_bmi2);
  set(info.l1_data.line_size == 32, cf_l1_line_32);
  set(info.l1_data.line_size == 64, cf_l1_line_64);
  set(sse2_slow(info), cf_sse2_slow);
  set(shuffle_fast(info), cf_shuffle_fast);
  set(early_core2_ssse3(info), cf_early_core2_ssse3);
  set(is_atom(info), cf_atom);
  set(is_bobcat(info), cf_bobcat);
  set(unaligned_sse2_fast(info), cf_unaligned_sse2_fast);
  set(avx_fast(info), cf_avx_fast);
  set(cpu_avx512_usable(info), cf_avx512);
  set(cpu_avx512_usable(info) && (info.avx512 & avx512_bw) != 0, cf_avx512_bw);
  return f;
}

std::string cpu_feature_text(const TCpuInfo& info) {
  std::string text;
  auto add = [&text](bool present, const char* name) {
    if (present) {
      text += name;
      text += ',';
    }
  };
  add(info.mmx, "MMX");
  add(info.amd_mmx_ext, "ExMMX");
  add(info.amd_3dnow, "3DNow!");
  add(info.amd_3dnow_ext, "Ex3DNow");
  add(info.has(isf_sse), "sse");
  add(info.has(isf_sse2), sse2_slow(info) ? "sse2 (slow)" : "sse2");
  add(info.has(isf_sse3), "sse3");
  add(info.has(isf_ssse3), ssse3_slow(info) ? "ssse3 (slow)" : "ssse3");
  add(info.has(isf_sse41), "sse41");
  add(info.has(isf_sse42), "sse42");
  add(info.has(isf_sse4a), "sse4A");
  add(info.has(isf_sse5), "sse5");
  add(info.has(isf_avx), "avx");
  add(info.has(isf_avx2), "avx2");
  add(info.has(isf_bmi1), "bmi1");
  add(info.has(isf_bmi2), "bmi2");
  add(info.aes, "aes");
  add(info.tbm, "tbm");
  add(info.xop, "xop");
  add(info.fma3, "Fma3");
  add(info.fma4, "Fma4");
  if (info.avx512 != 0) {
    text += "avx512[";
    const std::string before = text;
    add((info.avx512 & avx512_f) != 0, "f");
    add((info.avx512 & avx512_dq) != 0, "dq");
    add((info.avx512 & avx512_ifma) != 0, "fma");
    add((info.avx512 & avx512_pf) != 0, "pf");
    add((info.avx512 & avx512_er) != 0, "er");
    add((info.avx512 & avx512_cd) != 0, "cd");
    add((info.avx512 & avx512_bw) != 0, "bw");
    add((info.avx512 & avx512_vl) != 0, "vl");
    add((info.avx512 & avx512_vbmi) != 0, "vbmi");
    if (text.size() > before.size()) text.pop_back();
    text += "],";
  }
  if (!text.empty()) text.pop_back();
  return text;
}

}  // namespace qel

namespace qel {

namespace {

constexpr TCacheDescriptor cache_row(uint8_t descriptor, TCacheDescriptorKind kind, uint32_t size_kb, uint8_t ways,
                                     uint8_t line_size) {
  const uint32_t sets =
      (kind == cdk_trace || ways == 0 || line_size == 0) ? 0 : size_kb * 1024 / (uint32_t(ways) * line_size);
  return TCacheDescriptor{descriptor, kind, size_kb, ways, line_size, sets};
}

// Intel's leaf-2 cache descriptors, sorted by descriptor byte. TLB, prefetch and
// "use leaf 4" descriptors carry no cache size and are left out.
constexpr TCacheDescriptor cache_descriptors[] = {
    cache_row(0x06, cdk_l1_instruction, 8, 4, 32),
    cache_row(0x08, cdk_l1_instruction, 16, 4, 32),
    cache_row(0x09, cdk_l1_instruction, 32, 4, 64),
    cache_row(0x0A, cdk_l1_data, 8, 2, 32),
    cache_row(0x0C, cdk_l1_data, 16, 4, 32),
    cache_row(0x0D, cdk_l1_data, 16, 4, 64),
    cache_row(0x0E, cdk_l1_data, 24, 6, 64),
    cache_row(0x1D, cdk_l2, 128, 2, 64),
    cache_row(0x21, cdk_l2, 256, 8, 64),
    cache_row(0x22, cdk_l3, 512, 4, 64),
    cache_row(0x23, cdk_l3, 1024, 8, 64),
    cache_row(0x24, cdk_l2, 1024, 16, 64),
    cache_row(0x25, cdk_l3, 2048, 8, 64),
    cache_row(0x29, cdk_l3, 4096, 8, 64),
    cache_row(0x2C, cdk_l1_data, 32, 8, 64),
    cache_row(0x30, cdk_l1_instruction, 32, 8, 64),
    cache_row(0x41, cdk_l2, 128, 4, 32),
    cache_row(0x42, cdk_l2, 256, 4, 32),
    cache_row(0x43, cdk_l2, 512, 4, 32),
    cache_row(0x44, cdk_l2, 1024, 4, 32),
    cache_row(0x45, cdk_l2, 2048, 4, 32),
    cache_row(0x46, cdk_l3, 4096, 4, 64),
    cache_row(0x47, cdk_l3, 8192, 8, 64),
    cache_row(0x48, cdk_l2, 3072, 12, 64),
    cache_row(0x49, cdk_l2, 4096, 16, 64),  // an L3 on one Xeon MP model; an L2 everywhere else
    cache_row(0x4A, cdk_l3, 6144, 12, 64),
    cache_row(0x4B, cdk_l3, 8192, 16, 64),
    cache_row(0x4C, cdk_l3, 12288, 12, 64),
    cache_row(0x4D, cdk_l3, 16384, 16, 64),
    cache_row(0x4E, cdk_l2, 6144, 24, 64),
    cache_row(0x60, cdk_l1_data, 16, 8, 64),
    cache_row(0x66, cdk_l1_data, 8, 4, 64),
    cache_row(0x67, cdk_l1_data, 16, 4, 64),
    cache_row(0x68, cdk_l1_data, 32, 4, 64),
    cache_row(0x70, cdk_trace, 12, 8, 0),
    cache_row(0x71, cdk_trace, 16, 8, 0),
    cache_row(0x72, cdk_trace, 32, 8, 0),
    cache_row(0x78, cdk_l2, 1024, 4, 64),
    cache_row(0x79, cdk_l2, 128, 8, 64),
    cache_row(0x7A, cdk_l2, 256, 8, 64),
    cache_row(0x7B, cdk_l2, 512, 8, 64),
    cache_row(0x7C, cdk_l2, 1024, 8, 64),
    cache_row(0x7D, cdk_l2, 2048, 8, 64),
    cache_row(0x7F, cdk_l2, 512, 2, 64),
    cache_row(0x80, cdk_l2, 512, 8, 64),
    cache_row(0x82, cdk_l2, 256, 8, 32),
    cache_row(0x83, cdk_l2, 512, 8, 32),
    cache_row(0x84, cdk_l2, 1024, 8, 32),
    cache_row(0x85, cdk_l2, 2048, 8, 32),
    cache_row(0x86, cdk_l2, 512, 4, 64),
    cache_row(0x87, cdk_l2, 1024, 8, 64),
    cache_row(0xD0, cdk_l3, 512, 4, 64),
    cache_row(0xD1, cdk_l3, 1024, 4, 64),
    cache_row(0xD2, cdk_l3, 2048, 4, 64),
    cache_row(0xD6, cdk_l3, 1024, 8, 64),
    cache_row(0xD7, cdk_l3, 2048, 8, 64),
    cache_row(0xD8, cdk_l3, 4096, 8, 64),
    cache_row(0xDC, cdk_l3, 1536, 12, 64),
    cache_row(0xDD, cdk_l3, 3072, 12, 64),
    cache_row(0xDE, cdk_l3, 6144, 12, 64),
    cache_row(0xE2, cdk_l3, 2048, 16, 64),
    cache_row(0xE3, cdk_l3, 4096, 16, 64),
    cache_row(0xE4, cdk_l3, 8192, 16, 64),
    cache_row(0xEA, cdk_l3, 12288, 24, 64),
    cache_row(0xEB, cdk_l3, 18432, 24, 64),
    cache_row(0xEC, cdk_l3, 24576, 24, 64),
};

constexpr bool rows_sorted() {
  for (size_t i = 1; i < std::size(cache_descriptors); ++i) {
    if (cache_descriptors[i - 1].descriptor >= cache_descriptors[i].descriptor) return false;
  }
  return true;
}
static_assert(rows_sorted(), "descriptor rows must be sorted and unique");

}  // namespace

const TCacheDescriptor* find_cache_descriptor(uint8_t descriptor) {
  for (const TCacheDescriptor& row : cache_descriptors) {
    if (row.descriptor == descriptor) return &row;
  }
  return nullptr;
}

}  // namespace qel
