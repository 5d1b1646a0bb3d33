#include "os/os_video_adapters.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>

#include "support/fake_drm.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// The fake tree below a temporary root, per test.
class FakeDrm : public ::testing::Test, public test::FakeDrmTree {
 protected:
  // Three adapters: an Intel with a laptop panel, an AMD with memory and two
  // outputs, an NVIDIA without monitors, and card10 to check the ordering.
  void machine() {
    card(0, "0000:00:02.0", "i915", "0x8086", "0x9bc4", 128);
    connector(0, "eDP-1", true, true, "1920x1080\n1280x720\n");
    connector(0, "HDMI-A-1", false, false, "");
    card(1, "0000:03:00.0", "amdgpu", "0x1002", "0x73bf", 129);
    put("sys/devices/pci0000:00/0000:03:00.0/mem_info_vram_total", "17163091968\n");
    connector(1, "DP-2", true, false, "2560x1440\n");
    connector(1, "DP-1", true, true, "3840x2160\n");
    card(2, "0000:01:00.0", "nvidia", "0x10de", "0x2484", -1);
    card(10, "0001:0a:1f.7", "nouveau", "0x10de", "0x1c82", 138);
  }
  IVideoCardsPtr cards() { return new_video_cards(true, root_.string()); }
};

TEST_F(FakeDrm, EnumeratesCardsWithIdsMemoryMonitorsAndRenderNodes) {
  machine();
  auto list = cards();
  ASSERT_EQ(list->adapter_count(), 4);
  struct Expect {
    uint32_t vendor, device;
    int64_t ram;
    const char* uid;
    const char* render;
    const char* description;
    size_t monitors;
  };
  const Expect expect[] = {
      {0x8086, 0x9BC4, 0, "0000000000000200", "/dev/dri/renderD128", "Intel [8086:9BC4] (i915)", 1},
      {0x1002, 0x73BF, 17163091968, "0000000000030000", "/dev/dri/renderD129", "AMD [1002:73BF] (amdgpu)", 2},
      {0x10DE, 0x2484, 0, "0000000000010000", "", "NVIDIA [10DE:2484] (nvidia)", 0},
      {0x10DE, 0x1C82, 0, "00000001000A1F07", "/dev/dri/renderD138", "NVIDIA [10DE:1C82] (nouveau)", 0},
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto& a = list->adapters()[i];
    EXPECT_EQ(a->index(), i);
    EXPECT_EQ(a->VendorId(), expect[i].vendor);
    EXPECT_EQ(a->DeviceId(), expect[i].device);
    EXPECT_EQ(a->SubSysId(), 0x0A2B1028u);
    EXPECT_EQ(a->Revision(), 2u);
    EXPECT_EQ(a->Ram(), expect[i].ram);
    EXPECT_EQ(a->uid_str(), expect[i].uid);
    EXPECT_EQ(a->render_node(), expect[i].render);
    EXPECT_EQ(a->description(), expect[i].description);
    EXPECT_EQ(a->monitors().size(), expect[i].monitors);
    EXPECT_FALSE(a->is_software());
  }
  // Only connected outputs are monitors, in name order; the size of the first mode.
  const auto& amd = list->adapters()[1]->monitors();
  EXPECT_EQ(amd[0]->DeviceName(), "DP-1");
  EXPECT_EQ(amd[0]->Dimensions(), (TRect32{0, 0, 3840, 2160}));
  EXPECT_EQ(amd[0]->Flags(), monitor_flag(EMonitorflag::attached_to_desktop));
  EXPECT_EQ(amd[1]->DeviceName(), "DP-2");
  EXPECT_EQ(amd[1]->Flags(), 0);
  auto* monitor = dynamic_cast<TVideoMonitor*>(amd[0].get());
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor->Adapter(), list->adapters()[1].get());
  EXPECT_EQ(list->monitor_count(), 3);
  EXPECT_EQ(list->nvidia_count(), 2);
  EXPECT_TRUE(list->nvidia_available());
}

TEST_F(FakeDrm, SelectsAndListsByVendor) {
  machine();
  auto list = cards();
  IVideoAdapterPtr a;
  ASSERT_TRUE(list->select_adapter(VENDOR_NVIDIA, a));
  EXPECT_EQ(a->index(), 2);
  EXPECT_FALSE(list->select_adapter(VENDOR_MICROSOFT, a));
  ASSERT_TRUE(list->find_adapter(0x0000000000030000ull, a));
  EXPECT_EQ(a->VendorId(), VENDOR_AMD);
  EXPECT_FALSE(list->find_adapter(42, a));

  const uint32_t amd[] = {VENDOR_AMD, VENDOR_AMD_2};
  const uint32_t microsoft[] = {VENDOR_MICROSOFT};
  const uint32_t nvidia_intel[] = {VENDOR_NVIDIA, VENDOR_INTEL};
  auto indexes = [](const std::vector<IVideoAdapterPtr>& v) {
    std::vector<int> out;
    for (auto& x : v) out.push_back(x->index());
    return out;
  };
  EXPECT_EQ(indexes(list->list_adapters(amd, false)), (std::vector<int>{1}));
  EXPECT_EQ(indexes(list->list_adapters(microsoft, true)), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(indexes(list->list_adapters(nvidia_intel, false)), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(indexes(list->list_adapters(nvidia_intel, true)), (std::vector<int>{1}));
  EXPECT_TRUE(list->list_adapters({}, false).empty());
}

TEST_F(FakeDrm, MissingOrDamagedFilesGiveEmptyFields) {
  EXPECT_EQ(cards()->adapter_count(), 0);
  fs::create_directories(root_ / "sys/class/drm/card0");  // no device link at all
  put("sys/class/drm/cardX/device/vendor", "0x8086\n");    // not a card number
  fs::create_directories(root_ / "sys/class/drm/card1/device");
  put("sys/class/drm/card1/device/vendor", "garbage\n");
  put("sys/class/drm/card1/device/device", "\n");
  put("sys/class/drm/card1-DP-1/status", "connected\n");
  put("sys/class/drm/card1-DP-1/modes", "x\n");
  auto list = cards();
  ASSERT_EQ(list->adapter_count(), 2);
  EXPECT_EQ(list->adapters()[1]->VendorId(), 0u);
  ASSERT_EQ(list->adapters()[1]->monitors().size(), 1u);
  EXPECT_EQ(list->adapters()[1]->monitors()[0]->Dimensions(), TRect32{});
  EXPECT_EQ(new_video_cards(true, "/nonexistent/root")->adapter_count(), 0);
}

std::vector<uint8_t> utf16le(const std::string& ascii) {
  std::vector<uint8_t> out;
  for (char c : ascii) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

TEST_F(FakeDrm, JsonRoundTripsAndTheReadAdaptersMatchTheWrittenOnes) {
  machine();
  auto list = cards();
  const std::vector<uint8_t> bytes = list->Build_JSON();
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], '{');  // UTF-16 little-endian without a byte-order mark
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes.size() % 2, 0u);

  auto back = new_video_cards(false);
  ASSERT_TRUE(back->Read_JSON(bytes));
  ASSERT_EQ(back->adapter_count(), list->adapter_count());
  EXPECT_EQ(back->nvidia_count(), 2);
  EXPECT_EQ(back->monitor_count(), 3);
  for (int i = 0; i < list->adapter_count(); ++i) {
    SCOPED_TRACE(i);
    const auto& written = list->adapters()[i];
    const auto& read = back->adapters()[i];
    EXPECT_TRUE(read->Same_JSON(written->Build_JSON(), false, true));
    EXPECT_TRUE(written->Same_JSON(read->Build_JSON(), false, true));
    EXPECT_EQ(read->uid(), written->uid());
    EXPECT_EQ(read->Ram(), written->Ram());
    for (const auto& m : read->monitors()) EXPECT_EQ(dynamic_cast<TVideoMonitor*>(m.get())->Adapter(), nullptr);
  }
  // Written again, the text is the same.
  EXPECT_EQ(back->Build_JSON(), bytes);
}

TEST(VideoAdapters, SameJsonIgnoresPositionAndOptionallyTheUid) {
  TVideoAdapter a(0);
  ASSERT_TRUE(a.Read_JSON(TJsonObject::parse(R"({"index":0,"description":"GPU","VendorID":4318,"DeviceID":9348,
      "SubSysID":1,"Revision":2,"RAM":8589934592,"LUID":77,"is_software":false,
      "monitors":[{"device_name":"DP-1","dimensions":"0,0,1920,1080","coordinates":"0,0,0,0",
                   "primary":false,"attached_to_desktop":true,"rotation":0}]})")));
  const TJsonObject base = a.Build_JSON();
  auto changed = [&](const std::function<void(TJsonObject&)>& change) {
    TJsonObject o = base;
    change(o);
    return o;
  };
  struct Case {
    const char* what;
    TJsonObject o;
    bool skip_luid, check_monitors, same;
  };
  const Case cases[] = {
      {"itself", base, false, true, true},
      {"another list position", changed([](auto& o) { o["index"] = 3; }), false, true, true},
      {"new uid after a restart", changed([](auto& o) { o["LUID"] = 78; }), true, true, true},
      {"new uid, uid checked", changed([](auto& o) { o["LUID"] = 78; }), false, true, false},
      {"other memory size", changed([](auto& o) { o["RAM"] = 4294967296LL; }), false, false, false},
      {"other description", changed([](auto& o) { o["description"] = "gpu"; }), false, false, false},
      {"other revision", changed([](auto& o) { o["Revision"] = 3; }), true, false, false},
      {"software", changed([](auto& o) { o["is_software"] = true; }), true, false, false},
      {"vendor missing", changed([](auto& o) { o.erase("VendorID"); }), true, false, false},
      {"vendor as text", changed([](auto& o) { o["VendorID"] = "4318"; }), true, false, false},
      {"extra monitor entry", changed([](auto& o) { o["monitors"].push_back(o["monitors"][0]); }), false, true, true},
      {"no monitor entry", changed([](auto& o) { o["monitors"] = TJsonObject::array(); }), false, true, false},
      {"no monitor entry, unchecked", changed([](auto& o) { o.erase("monitors"); }), false, false, true},
      {"monitor rotated", changed([](auto& o) { o["monitors"][0]["rotation"] = 2; }), false, true, false},
      {"monitor moved", changed([](auto& o) { o["monitors"][0]["coordinates"] = "0,0,0,1"; }), false, true, false},
      {"monitor primary", changed([](auto& o) { o["monitors"][0]["primary"] = true; }), false, true, false},
      {"not an object", TJsonObject::array(), true, false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(a.Same_JSON(c.o, c.skip_luid, c.check_monitors), c.same) << c.what;
}

TEST(VideoAdapters, ReadingJsonToleratesOddInput) {
  auto list = new_video_cards(false);
  EXPECT_FALSE(list->Read_JSON(utf16le("not json")));
  EXPECT_FALSE(list->Read_JSON(utf16le("[1,2]")));
  auto odd = utf16le("{}");
  odd.push_back('x');
  EXPECT_FALSE(list->Read_JSON(odd));
  EXPECT_TRUE(list->Read_JSON(utf16le(R"({"adapters":[null,{"VendorID":4318,"monitors":[{"device_name":""}]},5]})")));
  ASSERT_EQ(list->adapter_count(), 2);  // the null entry is skipped; 5 reads as an empty adapter
  EXPECT_EQ(list->adapters()[0]->index(), 0);
  EXPECT_EQ(list->nvidia_count(), 1);
  EXPECT_FALSE(list->nvidia_available());  // no GPU memory records
  EXPECT_TRUE(list->Read_JSON(utf16le(
      R"({"adapters":[{"VendorID":4318}],"nvidia_desc":"RTX","nvidia_gpus":[{"gpu_name":"RTX","dedicatedVideoMemory":8192}]})")));
  EXPECT_TRUE(list->nvidia_available());
  EXPECT_EQ(list->nvidia_desc(), "RTX");
  ASSERT_EQ(list->nvidia_gpus().size(), 1u);
  EXPECT_EQ(list->nvidia_gpus()[0].dedicatedVideoMemory, 8192u);
  // The GPU records are written back because an NVIDIA adapter is listed.
  auto again = new_video_cards(false);
  ASSERT_TRUE(again->Read_JSON(list->Build_JSON()));
  EXPECT_EQ(again->nvidia_gpus().size(), 1u);
  list->clear();
  EXPECT_EQ(list->adapter_count(), 0);
  EXPECT_FALSE(list->nvidia_available());
  EXPECT_TRUE(list->nvidia_gpus().empty());
}

TEST(VideoAdapters, SoftwareAdapterAndUseCounters) {
  auto a = new_software_adapter("Software encoder", -1);
  EXPECT_EQ(a->uid_str(), "CFA65A2A65C21446");
  EXPECT_EQ(new_software_adapter("Software encoder", 5)->uid(), a->uid());
  EXPECT_EQ(new_software_adapter("Logiciel \xC3\xA9", -1)->uid_str(), "0BE82D8BD85C8A42");
  EXPECT_EQ(new_software_adapter("", 0)->uid(), 0xCBF29CE484222325ull);
  EXPECT_TRUE(a->is_software());
  EXPECT_EQ(a->index(), -1);
  EXPECT_TRUE(a->monitors().empty());

  EXPECT_EQ(a->inc_usage(true), 1);
  EXPECT_EQ(a->inc_usage(true), 2);
  EXPECT_EQ(a->dec_usage(true), 1);
  EXPECT_EQ(a->encoder_use(), 1);
  EXPECT_EQ(a->decoder_use(), 0);
  // A non-ASCII description is written unescaped and read back the same.
  auto list = new_video_cards(false);
  std::u16string text = u"{\"adapters\":[{\"description\":\"Logiciel \u00e9\",\"is_software\":true}]}";
  std::vector<uint8_t> bytes;
  for (char16_t u : text) {
    bytes.push_back(static_cast<uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  }
  ASSERT_TRUE(list->Read_JSON(bytes));
  EXPECT_EQ(list->adapters()[0]->description(), "Logiciel \xC3\xA9");
  const std::vector<uint8_t> written = list->Build_JSON();
  const uint8_t e_acute[] = {0xE9, 0x00};
  EXPECT_NE(std::search(written.begin(), written.end(), std::begin(e_acute), std::end(e_acute)), written.end());
}

}  // namespace
}  // namespace qel
