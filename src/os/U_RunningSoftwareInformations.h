// The maker's products and the running one: one record per product, major
// version and build with the names, registry key, data folders and web links
// derived from it, the process-wide product table, and the lookup of the
// running product, which is the single source of the product's name and
// version for the whole program.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl_exceptions.h"
#include "core/rtl_interface.h"
#include "platform/registry.h"

namespace qel {

enum class EProcessorArchitecture : uint8_t { arIntelX86 = 0, arIntelX64 = 1, arARM32 = 2, arARM64 = 3 };
enum class EOsPlatform : uint8_t { pfWindows = 0 };
enum class EQelFamily : uint8_t { vfUnknown = 0, vfZevazevodIDI = 1, vfZevazevodIDIBatch = 2 };

// Raised when the running program is not in the product table.
QEL_DECLARE_EXCEPTION(EProductException, Exception);

// The maker's web site; the links below are built on it.
inline constexpr std::string_view kMakerWebDomain = "zevazevod-qel.example";

class TQELProduct {
 public:
  TQELProduct();
  TQELProduct(const TQELProduct&) = delete;
  TQELProduct& operator=(const TQELProduct&) = delete;

  // Table columns, filled once when the table is built.
  EProcessorArchitecture DB_Architecture = EProcessorArchitecture::arIntelX86;
  EOsPlatform DB_Platform = EOsPlatform::pfWindows;
  int32_t DB_ProductID = 0;
  EQelFamily DB_ProductFamily = EQelFamily::vfUnknown;
  std::string DB_ProductName;
  std::string DB_HistoryPage;
  std::string DB_GUID;
  std::string DB_EXEName;  // without folder and extension
  std::string DB_RegistryPath;
  std::string DB_ProductPage;
  std::string DB_RegSubKey;
  std::string DB_UpdaterFile;
  std::string DB_MajorVersion = "0";

  // The full version of the product's program once known; empty otherwise.
  std::string FileVersion;

  const std::string& ProductName() const { return DB_ProductName; }

  // Every cached value computed again on its next use.
  void Reset();
  // "<name> <major>" or "<name> <file version>".
  std::string ProductNameWithVersion(bool OnlyMajorVersionNumber) const;
  // "<name> <major>_mainlog_" or "..._crashlog_".
  std::string log_filename(bool aCrash) const;
  // "\Software\Qel\<key>\<major>" (plus "\<sub-key>" on request), the older
  // "\Software\Qel\<key>", or empty for a row without registry key.
  std::string RegistryPath(bool ForOldVersions = false, bool WithSubProductKey = false) const;
  // "Qel\<key>\<major>", cached; GetAppPrefix builds it anew.
  std::string AppPrefix();
  std::string GetAppPrefix() const;

  // Data folders with a trailing "/", cached; empty when the system has no
  // such folder. None of them is created here.
  std::string AppDataPath();
  std::string CommonAppDataPath();
  void SetCommonAppDataPath(const std::string& aPath);
  std::string PublicDocumentsPath();
  // The user's documents folder joined with the product name; not cached.
  std::string DefaultOutputDirectory() const;

  // The product's installed program, found through the maker's machine-wide
  // settings key, or "#" when there is none of this major version.
  std::string ExePath();
  bool Installed();
  // Running processes of the product's program (the calling one included).
  int InstanceCount() const;
  bool IsRunning(bool aSetToForeground) const;
  // Starts the installed program without waiting; false when it is not installed.
  bool Run();

  std::string ProductPageLink() const;
  std::string HistoryPage() const;
  std::string UpdaterFileLink() const;
  // Opens the address with the desktop's handler; addresses of the maker's
  // site get "adl=1" and "soft=<name and major>" (percent-encoded) unless
  // those keys are already present.
  bool StartURL(const std::string& aUrl) const;
  // The address StartURL opens.
  std::string DecoratedURL(const std::string& aUrl) const;
  bool Preset(const IInterfacePtr& /*component*/) { return false; }

  // The machine-wide settings store that ExePath reads (tests and tools);
  // none: the system's own.
  static void SetMachineStore(std::optional<RegistryStore> store);
  // The identification sets the running program's path directly.
  void set_exe_path(const std::string& path);

 private:
  std::string cached(std::string& slot, const std::function<std::string()>& compute);
  std::string find_exe_path();

  mutable std::recursive_mutex FLock;  // the first computation of a cached value
  std::string FAppPrefix = "#";
  std::string FAppDataPath = "#";
  std::string FCommonAppDataPath = "#";
  std::string FPublicDocumentsPath = "#";
  std::string Fexe_path = "#";
};

using TQELProductArray = std::vector<TQELProduct*>;

// The maker's products, rows in the order they were added, owned by the table.
class TQELProductTable {
 public:
  TQELProduct* AddNew();
  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises EArgumentOutOfRangeException for an index outside the table.
  TQELProduct* GetProduct(int Index) const;
  TQELProduct* Product(int Index) const { return GetProduct(Index); }

  TQELProduct* ProductByEXEName(EProcessorArchitecture aArch, EOsPlatform aPlatform, std::string_view aEXEName,
                                std::string_view aMajorVersion) const;
  TQELProduct* ProductByID(int32_t aProductID) const;
  TQELProductArray ProductsByFamily(EQelFamily aFamily) const;
  TQELProduct* ProductByFamily(EQelFamily aFamily) const;
  TQELProduct* ProductByFamily(EQelFamily aFamily, bool aInstalledFirst) const;
  bool ProductByFamily(EQelFamily aFamily, TQELProduct*& aProduct) const;
  bool ProductByFamily(EQelFamily aFamily, TQELProduct*& aProduct, bool& InstalledFound) const;
  TQELProductArray ProductsByProductName(std::string_view aProductName, bool aNearest) const;
  TQELProduct* ProductByProductName(std::string_view aProductName, bool aNearest) const;
  bool ProductByProductName(std::string_view aProductName, TQELProduct*& aProduct, bool aNearest) const;

 private:
  std::vector<std::unique_ptr<TQELProduct>> FItems;
};

// The process-wide table of the maker's products, filled on first use.
TQELProductTable& product_table();

// What the running program knows about itself when it looks itself up.
struct TRunningProgram {
  int32_t product_id = 0;  // compiled into the program; 0: none
  EProcessorArchitecture architecture = EProcessorArchitecture::arIntelX64;
  std::string exe_path;      // the running executable
  std::string exe_name;      // the name to look for when there is no id match
  std::string version_text;  // "major.minor" of the program's version, or empty
  std::string file_version;  // the full version text
};

// Finds the row of a running program: the product id it was built with, then
// its executable name with the version, then the name alone. The row gets the
// program's file version and path. Raises EProductException with "Runtime
// error: Cannot identify the software." when no row fits.
TQELProduct* identify_product(const TQELProductTable& table, const TRunningProgram& program);

// The running product's row, identified on the first call and kept. With an
// executable name, that name is looked up instead of the compiled-in id.
TQELProduct* get_running_product(std::string_view exe_name = {});

}  // namespace qel
