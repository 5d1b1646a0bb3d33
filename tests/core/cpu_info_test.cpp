#include "core/cpu_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace qel {
namespace {

// A processor played back from recorded register tables; leaves not in the
// table answer zeros.
class TRecordedCpu : public TCpuidSource {
 public:
  bool present = true;
  uint64_t xcr0_value = 0;
  mutable int xcr0_reads = 0;
  std::map<std::pair<uint32_t, uint32_t>, TCpuidRegs> leaves;

  bool cpuid_present() const override { return present; }
  TCpuidRegs query(uint32_t leaf, uint32_t subleaf) const override {
    auto it = leaves.find({leaf, subleaf});
    return it == leaves.end() ? TCpuidRegs{} : it->second;
  }
  uint64_t xcr0() const override {
    ++xcr0_reads;
    return xcr0_value;
  }

  void set(uint32_t leaf, TCpuidRegs regs, uint32_t subleaf = 0) { leaves[{leaf, subleaf}] = regs; }

  void set_vendor(const char (&id)[13], uint32_t max_basic) {
    TCpuidRegs r;
    r.eax = max_basic;
    std::memcpy(&r.ebx, id, 4);
    std::memcpy(&r.edx, id + 4, 4);
    std::memcpy(&r.ecx, id + 8, 4);
    set(0, r);
  }

  void set_brand(const std::string& brand) {
    char bytes[48] = {};
    std::memcpy(bytes, brand.data(), std::min<size_t>(brand.size(), 47));
    for (uint32_t i = 0; i < 3; ++i) {
      TCpuidRegs r;
      std::memcpy(&r, bytes + 16 * i, 16);
      set(0x80000002 + i, r);
    }
  }
};

constexpr uint32_t bits(std::initializer_list<int> positions) {
  uint32_t value = 0;
  for (int p : positions) value |= 1u << p;
  return value;
}

// Leaf 4 sub-leaf: type, level, ways, partitions, line, sets (cores only in sub-leaf 0).
TCpuidRegs leaf4(uint32_t type, uint32_t level, uint32_t ways, uint32_t line, uint32_t sets, uint32_t cores = 1) {
  return TCpuidRegs{type | (level << 5) | ((cores - 1) << 26), ((ways - 1) << 22) | (line - 1), sets - 1, 0};
}

constexpr uint32_t kEdxBasic = bits({15, 23, 25, 26, 28});           // CMOV MMX SSE SSE2 HTT
constexpr uint32_t kEcxIntel = bits({0, 9, 12, 19, 20, 25, 27, 28});  // SSE3 SSSE3 FMA SSE4.1/4.2 AES OSXSAVE AVX

// A Haswell-class Intel desktop part with AVX-512 F and BW in leaf 7.
TRecordedCpu intel_cpu() {
  TRecordedCpu cpu;
  cpu.set_vendor("GenuineIntel", 0xD);
  cpu.set(1, {0x000306C3, 0x00100800, kEcxIntel, kEdxBasic});
  cpu.set(4, leaf4(1, 1, 8, 64, 64, 4), 0);
  cpu.set(4, leaf4(2, 1, 8, 64, 64), 1);
  cpu.set(4, leaf4(3, 2, 8, 64, 512), 2);
  cpu.set(4, leaf4(3, 3, 16, 64, 8192), 3);
  cpu.set(7, {0, bits({3, 5, 8, 16, 30}), 0, 0});
  cpu.set(0x80000000, {0x80000008, 0, 0, 0});
  cpu.set(0x80000001, {0, 0, bits({5}), bits({20, 29})});
  cpu.set_brand("Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz");
  cpu.set(0x80000006, {0, 0, (256u << 16) | (6u << 12) | 64, 0});
  cpu.xcr0_value = 0xE7;
  return cpu;
}

// A first-generation Zen: extended family 8 on base family 15.
TRecordedCpu amd_cpu() {
  TRecordedCpu cpu;
  cpu.set_vendor("AuthenticAMD", 0xD);
  cpu.set(1, {0x00800F11, 0x00200800, bits({0, 9, 12, 19, 20, 25, 27, 28}), kEdxBasic});
  cpu.set(7, {0, bits({3, 5, 8, 16}), 0, 0});  // bit 16 must not count as AVX-512 on AMD
  cpu.set(0x80000000, {0x8000001F, 0, 0, 0});
  cpu.set(0x80000001, {0x00800F11, 0, bits({5, 6}), bits({20, 22, 29})});
  cpu.set_brand("AMD Ryzen 7 1700 Eight-Core Processor");
  cpu.set(0x80000005, {0, 0, (32u << 24) | (8u << 16) | 64, (64u << 24) | (4u << 16) | 64});
  cpu.set(0x80000006, {0, 0, (512u << 16) | (6u << 12) | 64, (32u << 18) | (0xAu << 12) | 64});
  cpu.set(0x80000008, {0, 0, 15, 0});
  cpu.xcr0_value = 0x7;
  return cpu;
}

std::string name_of(const TCpuInfo& info) { return info.name.data(); }

TEST(CpuIdentify, IntelRecord) {
  TCpuInfo info;
  cpu_identify(info, intel_cpu());
  EXPECT_TRUE(info.cpuid_present);
  EXPECT_EQ(info.vendor, cpu_vendor_intel);
  EXPECT_STREQ(info.vendor_id.data(), "GenuineIntel");
  EXPECT_STREQ(info.vendor_name.data(), "Intel");
  EXPECT_EQ(name_of(info), "Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz");
  EXPECT_EQ(info.family, 6u);
  EXPECT_EQ(info.model, 60u);
  EXPECT_EQ(info.stepping, 3u);
  EXPECT_EQ(info.clflush_size, 8);
  EXPECT_EQ(info.logical_processors, 16);
  EXPECT_EQ(info.cores, 4);
  EXPECT_EQ(info.l1_data.size_kb, 32u);
  EXPECT_EQ(info.l1_data.line_size, 64u);
  EXPECT_EQ(info.l1_data.ways, 8u);
  EXPECT_EQ(info.l1_instruction.size_kb, 32u);
  EXPECT_EQ(info.l2.size_kb, 256u);
  EXPECT_EQ(info.l3.size_kb, 8192u);
  EXPECT_EQ(info.l3.sets, 8192u);
  EXPECT_TRUE(info.x86_64);
  EXPECT_TRUE(info.no_execute);
  EXPECT_TRUE(info.fma3);
  EXPECT_TRUE(info.aes);
  EXPECT_EQ(info.avx512, avx512_f | avx512_bw);

  const uint64_t expected = cf_cmov | cf_mmx | cf_sse | cf_sse2 | cf_sse3 | cf_ssse3 | cf_sse41 | cf_sse42 |
                            cf_lzcnt | cf_avx | cf_avx2 | cf_fma3 | cf_bmi1 | cf_bmi2 | cf_l1_line_64 |
                            cf_shuffle_fast | cf_unaligned_sse2_fast | cf_avx_fast | cf_avx512 | cf_avx512_bw;
  EXPECT_EQ(cpu_build_features(info), expected);
  EXPECT_EQ(cpu_feature_text(info), "MMX,sse,sse2,sse3,ssse3,sse41,sse42,avx,avx2,bmi1,bmi2,aes,Fma3,avx512[f,bw]");
}

TEST(CpuIdentify, AmdRecord) {
  TCpuInfo info;
  cpu_identify(info, amd_cpu());
  EXPECT_EQ(info.vendor, cpu_vendor_amd);
  EXPECT_STREQ(info.vendor_name.data(), "AMD");
  EXPECT_EQ(info.family, 23u);
  EXPECT_EQ(info.model, 1u);
  EXPECT_EQ(info.logical_processors, 32);
  EXPECT_EQ(info.cores, 16);
  EXPECT_EQ(info.l1_data.size_kb, 32u);
  EXPECT_EQ(info.l1_data.ways, 8u);
  EXPECT_EQ(info.l1_instruction.size_kb, 64u);
  EXPECT_EQ(info.l2.size_kb, 512u);
  EXPECT_EQ(info.l2.ways, 6u);  // the associativity code as reported
  EXPECT_EQ(info.l3.size_kb, 16384u);
  EXPECT_EQ(info.l3.ways, 0xAu);
  EXPECT_TRUE(info.amd_mmx_ext);
  EXPECT_FALSE(info.fma3);  // leaf 1 ECX bit 12 counts for Intel only
  EXPECT_EQ(info.avx512, 0);
  EXPECT_TRUE(info.has(isf_sse4a));

  const uint64_t f = cpu_build_features(info);
  // Family 23 with SSE4A is not a fast shuffler, so SSE2 counts as slow; model 1 is not avx_fast.
  EXPECT_EQ(f, cf_cmov | cf_mmx | cf_amd_mmx_ext | cf_sse | cf_sse2 | cf_sse3 | cf_ssse3 | cf_sse41 | cf_sse42 |
                   cf_lzcnt | cf_avx | cf_avx2 | cf_bmi1 | cf_bmi2 | cf_l1_line_64 | cf_sse2_slow |
                   cf_unaligned_sse2_fast);
  EXPECT_EQ(cpu_feature_text(info), "MMX,ExMMX,sse,sse2 (slow),sse3,ssse3,sse41,sse42,sse4A,avx,avx2,bmi1,bmi2,aes");
}

TEST(CpuIdentify, FamilyAndModelCombineExtendedFields) {
  struct Case {
    uint32_t signature;
    uint32_t family, model, stepping;
  } const cases[] = {
      {0x00800F11, 23, 1, 1},    // extended family 8 + 15
      {0x00600F20, 21, 2, 0},    // extended family 6 + 15
      {0x00A20F12, 25, 33, 2},   // extended model 2
      {0x000906EA, 6, 158, 10},  // Intel: extended model 9
      {0x00000F29, 15, 2, 9},
  };
  for (const Case& c : cases) {
    TRecordedCpu cpu = amd_cpu();
    cpu.set(1, {c.signature, 0, 0, 0});
    cpu.set(0x80000001, {c.signature, 0, 0, 0});
    TCpuInfo info;
    cpu_identify(info, cpu);
    EXPECT_EQ(info.family, c.family) << std::hex << c.signature;
    EXPECT_EQ(info.model, c.model) << std::hex << c.signature;
    EXPECT_EQ(info.stepping, c.stepping) << std::hex << c.signature;
  }
}

TEST(CpuIdentify, AvxWithoutOsSupportIsAbsent) {
  for (uint64_t xcr0 : {uint64_t{0x1}, uint64_t{0x3}, uint64_t{0x5}}) {
    TRecordedCpu cpu = intel_cpu();
    cpu.xcr0_value = xcr0;
    TCpuInfo info;
    cpu_identify(info, cpu);
    EXPECT_FALSE(info.has(isf_avx)) << xcr0;
    EXPECT_FALSE(info.has(isf_avx2)) << xcr0;
    EXPECT_EQ(info.avx512, 0) << xcr0;
    EXPECT_TRUE(info.has(isf_bmi1));  // not an AVX instruction set
    const uint64_t f = cpu_build_features(info);
    for (uint64_t bit : {0x400ull, 0x2000ull, 0x10000000ull, 0x20000000ull, 0x40000000ull}) {
      EXPECT_EQ(f & bit, 0u) << std::hex << bit << " xcr0 " << xcr0;
    }
    EXPECT_EQ(cpu_feature_text(info).find("avx"), std::string::npos);
  }
}

TEST(CpuIdentify, Xcr0IsOnlyReadWhenTheOsUsesXsave) {
  TRecordedCpu cpu = intel_cpu();
  cpu.set(1, {0x000306C3, 0x00100800, kEcxIntel & ~bits({27}), kEdxBasic});
  TCpuInfo info;
  cpu_identify(info, cpu);
  EXPECT_EQ(cpu.xcr0_reads, 0);
  EXPECT_EQ(info.xcr0, 0u);
  EXPECT_FALSE(info.has(isf_avx));
}

TEST(CpuIdentify, Avx512NeedsTheOpmaskAndZmmStateForTheFeatureBit) {
  TRecordedCpu cpu = intel_cpu();
  cpu.xcr0_value = 0x7;  // YMM enabled, ZMM state not
  TCpuInfo info;
  cpu_identify(info, cpu);
  EXPECT_EQ(info.avx512, avx512_f | avx512_bw);
  EXPECT_FALSE(cpu_avx512_usable(info));
  EXPECT_EQ(cpu_build_features(info) & (cf_avx512 | cf_avx512_bw), 0u);
  EXPECT_NE(cpu_build_features(info) & cf_avx2, 0u);
}

TEST(CpuIdentify, UnknownVendor) {
  TRecordedCpu cpu;
  cpu.set_vendor("SomeVendorXY", 1);
  cpu.set(1, {0x00000F29, 0, bits({0, 20}), kEdxBasic});
  TCpuInfo info;
  cpu_identify(info, cpu);
  EXPECT_EQ(info.vendor, cpu_vendor_unknown);
  EXPECT_STREQ(info.vendor_id.data(), "SomeVendorXY");
  EXPECT_STREQ(info.vendor_name.data(), "Unknown");
  EXPECT_EQ(name_of(info), "Unknown");
  EXPECT_EQ(info.family, 15u);
  // Instruction sets are read for Intel and AMD only, so dispatched code stays plain.
  EXPECT_EQ(info.instruction_sets, 0);
  EXPECT_EQ(cpu_build_features(info) & (cf_sse2 | cf_sse42 | cf_avx2), 0u);

  cpu.set(0x80000000, {0x80000004, 0, 0, 0});
  cpu.set_brand("Fancy CPU 3000");
  cpu_identify(info, cpu);
  EXPECT_STREQ(info.vendor_name.data(), "Unknown");
  EXPECT_EQ(name_of(info), "Fancy CPU 3000");
}

TEST(CpuIdentify, WithoutCpuidOnlyTheFamilyIsSet) {
  TRecordedCpu cpu = intel_cpu();
  cpu.present = false;
  TCpuInfo info;
  info.cores = 7;
  cpu_identify(info, cpu);
  EXPECT_FALSE(info.cpuid_present);
  EXPECT_EQ(info.family, 4u);
  EXPECT_EQ(info.vendor_id[0], 0);
  EXPECT_EQ(info.cores, 1);
  EXPECT_EQ(info.logical_processors, 1);
}

TEST(CpuIdentify, LogicalCountNeedsHtt) {
  TRecordedCpu cpu = intel_cpu();
  cpu.set(1, {0x000306C3, 0x00100800, kEcxIntel, kEdxBasic & ~bits({28})});
  TCpuInfo info;
  cpu_identify(info, cpu);
  EXPECT_EQ(info.logical_processors, 1);
  cpu.set(1, {0x000306C3, 0x00000800, kEcxIntel, kEdxBasic});
  cpu_identify(info, cpu);
  EXPECT_EQ(info.logical_processors, 1);
}

TEST(CpuDescriptors, NamedRows) {
  struct Case {
    uint8_t byte;
    TCacheDescriptorKind kind;
    uint32_t size_kb, ways, line;
  } const cases[] = {
      {0x0A, cdk_l1_data, 8, 2, 32},
      {0x0C, cdk_l1_data, 16, 4, 32},
      {0xEC, cdk_l3, 24576, 24, 64},
      {0x30, cdk_l1_instruction, 32, 8, 64},
      {0x7D, cdk_l2, 2048, 8, 64},
  };
  for (const Case& c : cases) {
    const TCacheDescriptor* row = find_cache_descriptor(c.byte);
    ASSERT_NE(row, nullptr) << int(c.byte);
    EXPECT_EQ(row->kind, c.kind) << int(c.byte);
    EXPECT_EQ(row->size_kb, c.size_kb) << int(c.byte);
    EXPECT_EQ(row->ways, c.ways) << int(c.byte);
    EXPECT_EQ(row->line_size, c.line) << int(c.byte);
  }
  EXPECT_EQ(find_cache_descriptor(0xEC)->sets, 24576u * 1024 / (24 * 64));
  EXPECT_EQ(find_cache_descriptor(0x00), nullptr);
  EXPECT_EQ(find_cache_descriptor(0xFF), nullptr);  // "use leaf 4" is not a cache
  EXPECT_EQ(find_cache_descriptor(0x01), nullptr);  // a TLB
}

// An old Intel part without leaf 4 and without a brand string: caches from the
// leaf-2 descriptors, the name from the tables.
TRecordedCpu pentium3(uint32_t l2_descriptor) {
  TRecordedCpu cpu;
  cpu.set_vendor("GenuineIntel", 2);
  cpu.set(1, {0x00000672, 0, 0, bits({15, 23, 25})});
  // AL = 1 (query count); then L1 instruction 16 KB, a TLB, L1 data 16 KB, the L2.
  // EBX has bit 31 set: its bytes are no descriptors and must be ignored.
  cpu.set(2, {0x0C040801, 0x80EC0A0A, 0, l2_descriptor});
  return cpu;
}

TEST(CpuIdentify, CachesFromDescriptors) {
  TCpuInfo info;
  cpu_identify(info, pentium3(0x44));
  EXPECT_TRUE(info.cache_leaf_present);
  EXPECT_EQ(info.l1_data.size_kb, 16u);
  EXPECT_EQ(info.l1_data.line_size, 32u);
  EXPECT_EQ(info.l1_instruction.size_kb, 16u);
  EXPECT_EQ(info.l2.size_kb, 1024u);
  EXPECT_EQ(info.l3.size_kb, 0u);
  EXPECT_EQ(name_of(info), "Pentium III Xeon");
  EXPECT_NE(cpu_build_features(info) & cf_l1_line_32, 0u);

  cpu_identify(info, pentium3(0x43));
  EXPECT_EQ(info.l2.size_kb, 512u);
  EXPECT_EQ(name_of(info), "Pentium III");

  // Two descriptors of one kind add up.
  cpu_identify(info, pentium3(0x0A0A));
  EXPECT_EQ(info.l1_data.size_kb, 32u);
}

TEST(CpuIdentify, ExtendedL2ReplacesTheDescriptorL2) {
  TRecordedCpu cpu = pentium3(0x44);
  cpu.set(0x80000000, {0x80000006, 0, 0, 0});
  cpu.set(0x80000006, {0, 0, (256u << 16) | (8u << 12) | 64, 0});
  TCpuInfo info;
  cpu_identify(info, cpu);
  EXPECT_EQ(info.l2.size_kb, 256u);
  EXPECT_EQ(info.l2.line_size, 64u);
  EXPECT_EQ(info.l1_data.size_kb, 16u);
}

TEST(CpuIdentify, NamesWithoutBrandString) {
  struct Case {
    const char* vendor;
    uint32_t signature;
    uint32_t ebx;  // brand index in bits 0-7
    const char* name;
  } const cases[] = {
      {"GenuineIntel", 0x0422, 0, "Intel 486SX Processor"},
      {"GenuineIntel", 0x0442, 0, "Intel 486 Processor"},
      {"GenuineIntel", 0x0543, 0, "Pentium"},
      {"GenuineIntel", 0x0611, 0, "Pentium Pro"},
      {"GenuineIntel", 0x0683, 1, "Celeron"},
      {"GenuineIntel", 0x0683, 3, "Pentium III Xeon"},
      {"GenuineIntel", 0x0683, 2, "Pentium III"},
      {"GenuineIntel", 0x06D6, 0, "P6 (Model 13)"},
      {"GenuineIntel", 0x0F29, 14, "Xeon"},
      {"GenuineIntel", 0x0F29, 9, "Pentium 4"},
      {"GenuineIntel", 0x0712, 0, "P7"},
      {"AuthenticAMD", 0x0480, 0, "Am486(R) or Am5x86"},
      {"AuthenticAMD", 0x0580, 0, "AMD-K6\xAE-2 (Model 8)"},
      {"AuthenticAMD", 0x0540, 0, "AMD (Model 4)"},
      {"AuthenticAMD", 0x0660, 0, "AMD Athlon\x99 XP (Model 6)"},
      {"AuthenticAMD", 0x0650, 0, "AMD (Model 5)"},
      {"AuthenticAMD", 0x0F41, 0, "Unknown AMD Chip"},
      {"CyrixInstead", 0x0520, 0, "Cyrix 6x86"},
      {"CyrixInstead", 0x0530, 0, "5x86"},
      {"CyrixInstead", 0x0600, 0, "6x86MX"},
      {"CentaurHauls", 0x0670, 0, "C3"},
      {"GenuineTMx86", 0x0540, 0, "Crusoe"},
  };
  for (const Case& c : cases) {
    TRecordedCpu cpu;
    char id[13] = {};
    std::memcpy(id, c.vendor, 12);
    cpu.set_vendor(id, 1);
    cpu.set(1, {c.signature, c.ebx, 0, 0});
    TCpuInfo info;
    cpu_identify(info, cpu);
    EXPECT_EQ(name_of(info), c.name) << c.vendor << " " << std::hex << c.signature;
  }
  TRecordedCpu k8_family;
  k8_family.set_vendor("AuthenticAMD", 1);
  k8_family.set(1, {0x0800, 0, 0, 0});
  TCpuInfo info;
  cpu_identify(info, k8_family);
  EXPECT_EQ(name_of(info), "");
  EXPECT_STREQ(info.vendor_name.data(), "AMD");
}

TEST(CpuPredicates, VendorRules) {
  auto record = [](TCpuVendor vendor, uint32_t family, uint32_t model, uint16_t sets) {
    TCpuInfo info;
    info.vendor = vendor;
    info.family = family;
    info.model = model;
    info.instruction_sets = sets;
    return info;
  };
  const uint16_t core2 = isf_sse | isf_sse2 | isf_sse3 | isf_ssse3;
  EXPECT_TRUE(is_atom(record(cpu_vendor_intel, 6, 28, core2)));
  EXPECT_EQ(cpu_build_features(record(cpu_vendor_intel, 6, 28, core2)) & cf_atom, uint64_t{cf_atom});
  EXPECT_FALSE(unaligned_sse2_fast(record(cpu_vendor_intel, 6, 28, core2)));
  EXPECT_TRUE(unaligned_sse2_fast(record(cpu_vendor_intel, 6, 26, core2)));
  EXPECT_TRUE(early_core2_ssse3(record(cpu_vendor_intel, 6, 15, core2)));
  EXPECT_FALSE(early_core2_ssse3(record(cpu_vendor_intel, 6, 23, core2)));
  EXPECT_TRUE(sse2_slow(record(cpu_vendor_intel, 6, 13, isf_sse | isf_sse2)));
  EXPECT_TRUE(ssse3_slow(record(cpu_vendor_intel, 6, 15, core2)));
  EXPECT_FALSE(ssse3_slow(record(cpu_vendor_intel, 6, 30, core2 | isf_sse41 | isf_sse42)));

  const uint16_t bobcat_sets = isf_sse | isf_sse2 | isf_sse3 | isf_ssse3 | isf_sse4a;
  const TCpuInfo bobcat = record(cpu_vendor_amd, 20, 1, bobcat_sets);
  EXPECT_TRUE(is_bobcat(bobcat));
  EXPECT_TRUE(shuffle_fast(bobcat));
  EXPECT_TRUE(sse2_slow(bobcat));
  EXPECT_FALSE(unaligned_sse2_fast(bobcat));
  EXPECT_FALSE(unaligned_sse2_fast(record(cpu_vendor_amd, 22, 0, isf_sse2)));
  EXPECT_TRUE(unaligned_sse2_fast(record(cpu_vendor_amd, 16, 0, isf_sse2)));
  EXPECT_TRUE(unaligned_sse2_fast(record(cpu_vendor_via, 15, 0, isf_sse2)));
  EXPECT_FALSE(unaligned_sse2_fast(record(cpu_vendor_via, 6, 0, isf_sse2)));
  EXPECT_TRUE(unaligned_sse2_fast(record(cpu_vendor_unknown, 6, 0, isf_sse2)));

  EXPECT_FALSE(avx_fast(record(cpu_vendor_intel, 6, 58, isf_avx)));
  EXPECT_TRUE(avx_fast(record(cpu_vendor_intel, 6, 60, isf_avx)));
  EXPECT_TRUE(avx_fast(record(cpu_vendor_amd, 23, 8, isf_avx)));
  EXPECT_FALSE(avx_fast(record(cpu_vendor_amd, 21, 8, isf_avx)));
  EXPECT_FALSE(avx_fast(record(cpu_vendor_unknown, 6, 60, 0)));
}

TEST(CpuFeatureText, Avx512Part) {
  TCpuInfo info;
  EXPECT_EQ(cpu_feature_text(info), "");
  info.mmx = true;
  info.instruction_sets = isf_sse;
  EXPECT_EQ(cpu_feature_text(info), "MMX,sse");
  info.avx512 = avx512_f;
  EXPECT_EQ(cpu_feature_text(info), "MMX,sse,avx512[f]");
  info.avx512 = avx512_f | avx512_ifma | avx512_vbmi;
  EXPECT_EQ(cpu_feature_text(info), "MMX,sse,avx512[f,fma,vbmi]");
  info.amd_3dnow = info.amd_3dnow_ext = info.tbm = info.xop = info.fma4 = true;
  info.instruction_sets |= isf_ssse3;  // without SSE4.2: marked slow
  info.avx512 = 0;
  EXPECT_EQ(cpu_feature_text(info), "MMX,3DNow!,Ex3DNow,sse,ssse3 (slow),tbm,xop,Fma4");
}

TEST(CpuInfoProcess, RecordAndFeatureWordAgree) {
  cpu_info_init();
  const TCpuInfo& info = cpu_info();
  EXPECT_TRUE(info.cpuid_present);
  EXPECT_NE(info.vendor_name[0], 0);
  EXPECT_EQ(cpu_features(), cpu_build_features(info));
  EXPECT_EQ(&cpu_info(), &info);
  EXPECT_GE(info.logical_processors, 1);
  EXPECT_GE(info.cores, 1);
  EXPECT_NE(read_cycle_counter(), 0u);
}

}  // namespace
}  // namespace qel
