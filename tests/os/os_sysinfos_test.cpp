#include "os/os_sysinfos.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/machine_identity.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(MachineIdentity, HashRuleOverUtf16UnitsButTheLast) {
  struct Case {
    const char* text;
    uint64_t expected;
  };
  const Case cases[] = {
      {"", 0},
      {"a", 0},
      {"ab", 0x61},
      {"abc", (0x61ull << 5) ^ 0x62},
      {"\xC3\xA9x", 0xE9},                           // one unit, not the two UTF-8 bytes
      {"\xF0\x9F\x98\x80x", (0xD83Dull << 5) ^ 0xDE00},  // a surrogate pair is two units
  };
  for (const auto& c : cases) EXPECT_EQ(machine_text_hash(c.text), c.expected) << c.text;

  // Every unit rotates the earlier ones by 5 within 64 bits.
  std::string long_text(20, '\x01');
  uint64_t h = 0;
  for (int i = 0; i < 19; ++i) h = (h << 5 | h >> 59) ^ 1;
  EXPECT_EQ(machine_text_hash(long_text), h);

  EXPECT_EQ(machine_text_hash("{4c4c4544-0042}"), machine_text_hash("{4c4c4544-0042)"));
  EXPECT_NE(machine_text_hash("{4c4c4544-0042}"), machine_text_hash("{4C4C4544-0042}"));
}

TEST(MachineIdentity, HashSourcesInOrder) {
  const uint64_t id_hash = machine_text_hash("{0123abcd}");
  struct Case {
    TMachineIdSources sources;
    uint64_t expected;
  };
  const Case cases[] = {
      {{"0123abcd", "SERIAL9", "00:11:22:33:44:55"}, id_hash},
      {{"", "SERIAL9", "00:11:22:33:44:55"}, machine_text_hash("SERIAL9")},
      {{"", "", "00:11:22:33:44:55"}, machine_text_hash("001122334455")},
      {{"", "", ""}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(machine_id_hash_from(c.sources), c.expected) << c.sources.machine_id;
}

TEST(MachineIdentity, MachineHashIsStableAndNotTheRawMachineId) {
  std::ifstream f("/etc/machine-id");
  std::string raw;
  if (!(f >> raw) || raw.size() != 32) GTEST_SKIP() << "no machine id on this system";
  const uint64_t h = machine_id_hash();
  EXPECT_NE(h, 0u);
  EXPECT_EQ(machine_id_hash(), h);
  EXPECT_NE(h, machine_text_hash("{" + raw + "}"));
  const std::string derived = machine_app_specific_id();
  ASSERT_EQ(derived.size(), 32u);
  EXPECT_NE(derived, raw);
}

TEST(MachineIdentity, UsableUuids) {
  struct Case {
    const char* uuid;
    bool usable;
  };
  const Case cases[] = {
      {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", false},
      {"00000000000000000000000000000000", false},
      {"03000200040005000006000700080009", true},   // 0x00 eight times, ten values
      {"0A0B0A0B0A0B0A0B0A0B0A0B0A0B0A0B", false},  // two values only
      {"4C4C4544004210528057B4C04F563732", true},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAA010203", false},  // 13 of 16 the same: more than n - 4
      {"AAAAAAAAAAAAAAAAAAAAAAAA01020304", true},   // 12 of 16 is still usable
      {"AAAAAAAAAAAAAAAAAAAA010203040506", true},   // 10 of 16 the same, 7 values
      {"4C4C4544004210528057B4C0", true},           // 24 digits is long enough
      {"4C4C4544004210528057B4C", false},           // 23 is not
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hw_uuid_text_usable(c.uuid), c.usable) << c.uuid;
}

// A fake root with the firmware files of a machine.
class FakeRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qel_root_XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  void put(const std::string& rel, const std::string& bytes) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::string root() const { return root_.string(); }
  fs::path root_;
};

// One SMBIOS structure: formatted part (type, length, handle, fields) and strings.
std::string structure(uint8_t type, std::string fields, std::vector<std::string> strings) {
  std::string s;
  s += static_cast<char>(type);
  s += static_cast<char>(4 + fields.size());
  s += "\x01\x00"s;
  s += fields;
  if (strings.empty()) s += "\0\0"s;
  for (const auto& t : strings) s += t + '\0';
  if (!strings.empty()) s += '\0';
  return s;
}

std::string system_info(const std::string& uuid16) {
  // Manufacturer, product, version, serial (string numbers), then the UUID.
  return structure(1, "\x01\x02\x03\x04"s + uuid16 + "\x06\x00\x00"s, {"Maker", "Board X", "1.0", "S/N 42"});
}

const std::string kUuid = "\x44\x45\x4C\x4C\x42\x00\x10\x52\x80\x57\xB4\xC0\x4F\x56\x37\x32"s;

TEST_F(FakeRoot, SystemUuidFromTheThirdStructure) {
  const std::string table = structure(0, "\x01\x02\x00\xF0\x03\xFF"s, {"Vendor Inc.", "BIOS 2.3"}) +
                            structure(2, "\x01\x02\x03\x04"s, {"Maker", "Board", "X"}) +
                            system_info(kUuid) + structure(127, "", {});
  put("sys/firmware/dmi/tables/DMI", table);
  put("sys/class/dmi/id/product_uuid", "11111111-2222-3333-4444-555555555555\n");
  EXPECT_EQ(hw_uuid(root()), "44454C4C420010528057B4C04F563732");
  std::string uuid;
  EXPECT_TRUE(hw_uuid_usable(uuid, root()));
  EXPECT_EQ(uuid, "44454C4C420010528057B4C04F563732");
}

TEST_F(FakeRoot, WithoutASystemStructureTheProductUuidTextIsUsed) {
  struct Case {
    const char* name;
    std::string table;
  };
  const Case cases[] = {
      {"no type 1", structure(0, "\x01\x02"s, {"V"}) + structure(127, "", {})},
      {"cut in a string area", structure(0, "\x01\x02"s, {"V"}).substr(0, 9)},
      {"length past the end", "\x01\x40\x00\x00"s + kUuid},
      {"length below the header", "\x00\x02\x00\x00\x00\x00"s + system_info(kUuid)},
      {"type 1 too short", structure(1, "\x01\x02"s, {})},
      {"after the end mark", structure(127, "", {}) + system_info(kUuid)},
      {"empty", ""},
  };
  put("sys/class/dmi/id/product_uuid", "4c4c4544-0042-1052-8057-b4c04f563732\n");
  for (const auto& c : cases) {
    put("sys/firmware/dmi/tables/DMI", c.table);
    EXPECT_EQ(hw_uuid(root()), "4C4C4544004210528057B4C04F563732") << c.name;
  }
}

TEST_F(FakeRoot, NothingReadableGivesAnEmptyUnusableUuid) {
  std::string uuid = "x";
  EXPECT_FALSE(hw_uuid_usable(uuid, root()));
  EXPECT_EQ(uuid, "");
}

TEST_F(FakeRoot, FirstActiveAdapterAddress) {
  auto adapter = [&](const std::string& name, const std::string& type, const std::string& state,
                     const std::string& address) {
    put("sys/class/net/" + name + "/type", type + "\n");
    put("sys/class/net/" + name + "/operstate", state + "\n");
    put("sys/class/net/" + name + "/address", address + "\n");
  };
  EXPECT_EQ(read_first_mac_address(root()), "");
  adapter("lo", "772", "up", "00:00:00:00:00:00");
  adapter("eth0", "1", "down", "00:11:22:33:44:55");
  adapter("eth1", "1", "up", "00:00:00:00:00:00");
  EXPECT_EQ(read_first_mac_address(root()), "");
  adapter("wlan0", "1", "up", "aa:bb:cc:dd:ee:ff");
  adapter("eth2", "1", "up", "02:42:ac:11:00:02");
  EXPECT_EQ(read_first_mac_address(root()), "02:42:ac:11:00:02");
  put("sys/class/dmi/id/board_serial", "  BSN-77 \n");
  EXPECT_EQ(read_board_serial(root()), "BSN-77");
}

TEST(MachineIdentity, ComputerNameIsTheHostName) {
  EXPECT_EQ(computer_name(), read_host_name());
  EXPECT_FALSE(computer_name().empty());
}

}  // namespace
}  // namespace qel
