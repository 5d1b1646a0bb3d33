#include "os/U_RunningSoftwareInformations.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "os/os_utils.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

void fill_running_row(TQELProduct& p) {
  p.DB_ProductID = 85;
  p.DB_ProductName = "ZevazevodIDI";
  p.DB_EXEName = "ZevazevodIdi";
  p.DB_RegistryPath = "ZevazevodIDI";
  p.DB_MajorVersion = "7";
}

TEST(ProductRecord, NamesAndRegistryPaths) {
  TQELProduct p;
  EXPECT_EQ(p.DB_MajorVersion, "0");
  EXPECT_EQ(p.RegistryPath(false, false), "");  // no registry key
  EXPECT_EQ(p.RegistryPath(true, true), "");
  fill_running_row(p);
  struct Case {
    std::string sub_key;
    bool old_versions, with_sub_key;
    std::string path;
  };
  const Case cases[] = {
      {"", false, false, "\\Software\\Qel\\ZevazevodIDI\\7"},
      {"", true, false, "\\Software\\Qel\\ZevazevodIDI"},
      {"", false, true, "\\Software\\Qel\\ZevazevodIDI\\7"},
      {"Burner", false, true, "\\Software\\Qel\\ZevazevodIDI\\7\\Burner"},
      {"Burner", false, false, "\\Software\\Qel\\ZevazevodIDI\\7"},
      {"Burner", true, true, "\\Software\\Qel\\ZevazevodIDI"},
  };
  for (const auto& c : cases) {
    p.DB_RegSubKey = c.sub_key;
    EXPECT_EQ(p.RegistryPath(c.old_versions, c.with_sub_key), c.path) << c.sub_key;
  }
  EXPECT_EQ(p.AppPrefix(), "Qel\\ZevazevodIDI\\7");
  EXPECT_EQ(p.GetAppPrefix(), "Qel\\ZevazevodIDI\\7");
  EXPECT_EQ(p.ProductNameWithVersion(true), "ZevazevodIDI 7");
  p.FileVersion = "7.5.0.158";
  EXPECT_EQ(p.ProductNameWithVersion(false), "ZevazevodIDI 7.5.0.158");
  EXPECT_EQ(p.log_filename(false), "ZevazevodIDI 7_mainlog_");
  EXPECT_EQ(p.log_filename(true), "ZevazevodIDI 7_crashlog_");
}

class ProductFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qel_product_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    const char* old = getenv("XDG_CONFIG_HOME");
    had_config = old != nullptr;
    if (old) saved_config = old;
  }
  void TearDown() override {
    if (had_config) setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    TQELProduct::SetMachineStore(std::nullopt);
    fs::remove_all(dir);
  }
  fs::path dir;
  bool had_config = false;
  std::string saved_config;
};

TEST_F(ProductFolders, DataFoldersAreCachedUntilReset) {
  TQELProduct p;
  fill_running_row(p);
  setenv("XDG_CONFIG_HOME", (dir / "one").c_str(), 1);
  EXPECT_EQ(p.AppDataPath(), (dir / "one").string() + "/Qel/ZevazevodIDI/7/");
  setenv("XDG_CONFIG_HOME", (dir / "two").c_str(), 1);
  EXPECT_EQ(p.AppDataPath(), (dir / "one").string() + "/Qel/ZevazevodIDI/7/");
  p.Reset();
  EXPECT_EQ(p.AppDataPath(), (dir / "two").string() + "/Qel/ZevazevodIDI/7/");
  EXPECT_FALSE(fs::exists(dir / "two"));  // nothing is created

  std::string common = p.CommonAppDataPath();
  if (!common.empty()) {
    EXPECT_TRUE(common.ends_with("/Qel/ZevazevodIDI/7/")) << common;
  }
  p.SetCommonAppDataPath("/srv/shared");
  EXPECT_EQ(p.CommonAppDataPath(), "/srv/shared");
  std::string pub = p.PublicDocumentsPath();
  if (!pub.empty()) {
    EXPECT_TRUE(pub.ends_with("/ZevazevodIDI/7/")) << pub;
    EXPECT_EQ(pub.find("/Qel/"), std::string::npos) << pub;
  }
  std::string out = p.DefaultOutputDirectory();
  if (!out.empty()) {
    EXPECT_TRUE(out.ends_with("/ZevazevodIDI")) << out;
  }
}

TEST(ProductRecord, LinksUseHttpsAndEncodeParameters) {
  const std::string site = "https://www." + std::string(kMakerWebDomain);
  TQELProduct p;
  fill_running_row(p);
  EXPECT_EQ(p.ProductPageLink(), site + "/products.php");
  p.DB_ProductPage = "velmora.php";
  EXPECT_EQ(p.ProductPageLink(), site + "/products/velmora.php");
  p.DB_ProductPage = "see http://elsewhere.example/x";
  EXPECT_EQ(p.ProductPageLink(), "see http://elsewhere.example/x");
  EXPECT_EQ(p.UpdaterFileLink(), "");
  p.DB_UpdaterFile = "velmora7.htm";
  EXPECT_EQ(p.UpdaterFileLink(), site + "/update/velmora7.htm");
  p.DB_HistoryPage = "velmora/history.php";
  EXPECT_EQ(p.HistoryPage(), site + "/products/velmora/history.php");

  EXPECT_EQ(p.DecoratedURL("https://other.example/page"), "https://other.example/page");
  EXPECT_EQ(p.DecoratedURL(site + "/buy"), site + "/buy?adl=1&soft=ZevazevodIDI+7");
  EXPECT_EQ(p.DecoratedURL(site + "/buy?adl=0&x=1"), site + "/buy?adl=0&x=1&soft=ZevazevodIDI+7");
  p.DB_MajorVersion = "7&evil=1";
  EXPECT_EQ(p.DecoratedURL(site + "/buy"), site + "/buy?adl=1&soft=ZevazevodIDI+7%26evil%3d1");
  EXPECT_FALSE(p.StartURL(""));
}

TEST_F(ProductFolders, InstalledProgramFromTheMachineKey) {
  const std::string own = get_module_file_name(nullptr);
  const std::string store_file = (dir / "machine.json").string();
  RegistryStore store(store_file, false);
  TQELProduct::SetMachineStore(RegistryStore(store_file, true));

  TQELProduct p;
  fill_running_row(p);
  EXPECT_EQ(p.ExePath(), "#");  // no key at all
  EXPECT_FALSE(p.Installed());
  EXPECT_FALSE(p.Run());

  // The value names the program itself.
  ASSERT_TRUE(store.write_value("\\SOFTWARE\\Qel", "ZevazevodIDI", RegistryValue(own)));
  EXPECT_EQ(p.ExePath(), own);
  EXPECT_TRUE(p.Installed());
  EXPECT_EQ(p.FileVersion.substr(0, p.FileVersion.find('.')), std::to_string(QEL_VERSION_MAJOR));

  // Another major version is not this product.
  TQELProduct older;
  fill_running_row(older);
  older.DB_MajorVersion = "6";
  EXPECT_EQ(older.ExePath(), "#");

  // A folder is joined with the program's name without adding a delimiter.
  fs::create_directories(dir / "prog");
  fs::create_symlink(own, dir / "prog" / "ZevazevodIdi");
  TQELProduct in_folder;
  fill_running_row(in_folder);
  ASSERT_TRUE(store.write_value("\\SOFTWARE\\Qel", "ZevazevodIDI", RegistryValue((dir / "prog").string() + "/")));
  EXPECT_EQ(in_folder.ExePath(), (dir / "prog").string() + "/ZevazevodIdi");
  TQELProduct no_delimiter;
  fill_running_row(no_delimiter);
  ASSERT_TRUE(store.write_value("\\SOFTWARE\\Qel", "ZevazevodIDI", RegistryValue((dir / "prog").string())));
  EXPECT_EQ(no_delimiter.ExePath(), "#");

  // A value of another type counts as not installed.
  ASSERT_TRUE(store.write_value("\\SOFTWARE\\Qel", "ZevazevodIDI", RegistryValue(int32_t(5))));
  TQELProduct wrong_type;
  fill_running_row(wrong_type);
  EXPECT_EQ(wrong_type.ExePath(), "#");
  // A row without registry key reads nothing.
  TQELProduct keyless;
  EXPECT_EQ(keyless.ExePath(), "#");
}

TEST(ProductTable, LookupsWalkInTheirOrder) {
  TQELProductTable& t = product_table();
  ASSERT_GE(t.Count(), 5);
  EXPECT_EQ(t.ProductByID(0)->DB_ProductName, "UNKNOWN");
  EXPECT_EQ(t.ProductByID(0), t.GetProduct(0));
  EXPECT_THROW(t.GetProduct(-1), EArgumentOutOfRangeException);
  EXPECT_THROW(t.GetProduct(t.Count()), EArgumentOutOfRangeException);

  // Only the last four rows are 64-bit builds; the running product is the second.
  for (int i = 0; i < t.Count(); ++i)
    EXPECT_EQ(t.GetProduct(i)->DB_Architecture == EProcessorArchitecture::arIntelX64, i >= t.Count() - 4) << i;
  TQELProduct* running = t.GetProduct(t.Count() - 3);
  EXPECT_EQ(running->DB_ProductID, 85);
  EXPECT_EQ(running->DB_ProductFamily, EQelFamily::vfZevazevodIDI);
  EXPECT_EQ(running->DB_EXEName, "ZevazevodIdi");
  EXPECT_EQ(running->DB_UpdaterFile, "velmora7.htm");
  EXPECT_EQ(running->DB_HistoryPage, "velmora/history.php");
  EXPECT_EQ(running->DB_GUID, t.ProductByID(65)->DB_GUID);
  EXPECT_EQ(t.ProductByID(65)->DB_Architecture, EProcessorArchitecture::arIntelX86);

  using A = EProcessorArchitecture;
  EXPECT_EQ(t.ProductByEXEName(A::arIntelX64, EOsPlatform::pfWindows, "zevazevodidi", "7"), running);
  EXPECT_EQ(t.ProductByEXEName(A::arIntelX64, EOsPlatform::pfWindows, "ZEVAZEVODIDI", ""), running);
  EXPECT_EQ(t.ProductByEXEName(A::arIntelX64, EOsPlatform::pfWindows, "ZevazevodIdi", "7.5"), nullptr);
  EXPECT_EQ(t.ProductByEXEName(A::arIntelX86, EOsPlatform::pfWindows, "ZevazevodIdi", "7")->DB_ProductID, 65);

  auto family = t.ProductsByFamily(EQelFamily::vfZevazevodIDI);
  ASSERT_GE(family.size(), 2u);
  EXPECT_EQ(family.front(), running);  // last row of the family first
  EXPECT_EQ(t.ProductByFamily(EQelFamily::vfZevazevodIDI), running);
  EXPECT_EQ(t.ProductByFamily(EQelFamily::vfZevazevodIDI, true), running);  // nothing installed
  TQELProduct* found = nullptr;
  bool installed = true;
  EXPECT_TRUE(t.ProductByFamily(EQelFamily::vfZevazevodIDIBatch, found, installed));
  EXPECT_EQ(found->DB_ProductID, 86);
  EXPECT_FALSE(installed);
  EXPECT_TRUE(t.ProductByFamily(EQelFamily::vfUnknown, found, installed));
  EXPECT_EQ(found, t.GetProduct(0));

  EXPECT_TRUE(t.ProductsByProductName("ZevazevodIDIBatch", false).empty());
  auto nearest = t.ProductsByProductName("zevazevodidibatch", true);
  ASSERT_FALSE(nearest.empty());
  EXPECT_EQ(nearest.front()->DB_ProductID, 86);
  EXPECT_TRUE(t.ProductByProductName("ZevazevodIDI Batch", found, false));
  EXPECT_EQ(found, nearest.front());
}

TEST(ProductIdentity, ByCompiledIdThenByName) {
  TQELProductTable t;
  t.AddNew()->DB_EXEName = "UNKNOWN";
  auto add = [&](int32_t id, EProcessorArchitecture arch, const char* major) {
    TQELProduct* p = t.AddNew();
    fill_running_row(*p);
    p->DB_ProductID = id;
    p->DB_Architecture = arch;
    p->DB_MajorVersion = major;
    return p;
  };
  using A = EProcessorArchitecture;
  TQELProduct* x86 = add(65, A::arIntelX86, "7");
  TQELProduct* x64_6 = add(75, A::arIntelX64, "6");
  TQELProduct* x64_7 = add(85, A::arIntelX64, "7");
  (void)x86;
  (void)x64_6;

  TRunningProgram renamed{85, A::arIntelX64, "/opt/q/bin/test_os", "test_os", "7.0", "7.0.0.0"};
  EXPECT_EQ(identify_product(t, renamed), x64_7);
  EXPECT_EQ(x64_7->FileVersion, "7.0.0.0");

  // Without an id: the name with "major.minor" finds nothing, the name alone
  // the last row of the architecture.
  TRunningProgram by_name{0, A::arIntelX64, "", "zevazevodidi", "7.5", "7.5.0.158"};
  EXPECT_EQ(identify_product(t, by_name), x64_7);
  EXPECT_EQ(x64_7->FileVersion, "7.5.0.158");

  TRunningProgram other_arch{85, A::arARM64, "", "x", "", ""};
  EXPECT_EQ(identify_product(t, other_arch), x64_7);

  TRunningProgram unknown{999, A::arIntelX64, "", "qel_tool", "7.0", ""};
  try {
    identify_product(t, unknown);
    ADD_FAILURE() << "identified an unknown program";
  } catch (const EProductException& e) {
    EXPECT_STREQ(e.what(), "Runtime error: Cannot identify the software.");
  }
}

TEST(ProductIdentity, TheTestProgramIdentifiesAsTheProduct) {
  TQELProduct* p = get_running_product();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->DB_ProductID, 85);
  EXPECT_EQ(p->ProductName(), "ZevazevodIDI");
  EXPECT_EQ(p->RegistryPath(), "\\Software\\Qel\\ZevazevodIDI\\7");
  EXPECT_EQ(p->AppPrefix(), "Qel\\ZevazevodIDI\\7");
  EXPECT_EQ(p->log_filename(false), "ZevazevodIDI 7_mainlog_");
  EXPECT_EQ(p->ExePath(), get_module_file_name(nullptr));
  EXPECT_EQ(p->FileVersion, get_version_text("", ""));
  EXPECT_GE(p->InstanceCount(), 0);
  EXPECT_EQ(get_running_product(), p);
}

}  // namespace
}  // namespace qel
