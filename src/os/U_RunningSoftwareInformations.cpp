#include "os/U_RunningSoftwareInformations.h"

#include <charconv>
#include <cmath>

#include "core/utils_codecs.h"
#include "os/U_WinUtils.h"
#include "os/os_runapp.h"
#include "os/os_utils.h"
#include "os/path_types.h"
#include "os/path_utils.h"
#include "os/win_registry.h"
#include "platform/ascii_case.h"
#include "platform/process.h"

#ifndef QEL_PRODUCT_ID
#define QEL_PRODUCT_ID 85
#endif

namespace qel {

namespace {

// Programs carry no extension on this system.
constexpr std::string_view kExeSuffix = "";
const std::string kMakerSite = "https://www." + std::string(kMakerWebDomain);

constexpr EProcessorArchitecture built_architecture() {
#if defined(__x86_64__)
  return EProcessorArchitecture::arIntelX64;
#elif defined(__aarch64__)
  return EProcessorArchitecture::arARM64;
#elif defined(__arm__)
  return EProcessorArchitecture::arARM32;
#else
  return EProcessorArchitecture::arIntelX86;
#endif
}

std::string trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

// A version text cut to its first two pieces and read as a whole number: "7.5.0.158" -> 7; -1 when no number.
int64_t major_number(std::string_view text) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    if (c == '.' || c == ',') {
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  pieces.push_back(piece);
  std::string number = text.empty() ? std::string() : trim(pieces[0]);
  if (!text.empty() && pieces.size() > 1) number += "." + trim(pieces[1]);
  double value = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || ec != std::errc() || ptr != number.data() + number.size() || !std::isfinite(value)) return -1;
  return static_cast<int64_t>(std::trunc(value));
}

// Adds "key=value" to the address unless the key is already there; the value
// is percent-encoded.
bool url_add_param(std::string& url, std::string_view key, std::string_view value) {
  if (key.empty() || value.empty() || url.empty()) return false;
  const std::string k(key);
  if (url.find("&" + k + "=") != std::string::npos || url.find("?" + k + "=") != std::string::npos) return true;
  url += url.find('?') == std::string::npos ? "?" : "&";
  url += k + "=" + url_encode_ansi(value);
  return true;
}

std::mutex g_store_lock;
std::optional<RegistryStore>& machine_store() {
  static std::optional<RegistryStore> store;
  return store;
}

std::string data_folder(Tknown_folder kind, const std::string& relative) {
  std::string folder = get_known_location(kind);
  if (folder.empty()) return {};
  return path_include_trailing_delimiter(path_combine(folder, relative));
}

}  // namespace

// ---------------------------------------------------------------- TQELProduct

TQELProduct::TQELProduct() { Reset(); }

void TQELProduct::Reset() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FAppPrefix = FAppDataPath = FCommonAppDataPath = FPublicDocumentsPath = Fexe_path = "#";
  DB_Architecture = EProcessorArchitecture::arIntelX86;
  DB_Platform = EOsPlatform::pfWindows;
}

std::string TQELProduct::cached(std::string& slot, const std::function<std::string()>& compute) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (slot == "#") slot = compute();
  return slot;
}

std::string TQELProduct::ProductNameWithVersion(bool OnlyMajorVersionNumber) const {
  return DB_ProductName + " " + (OnlyMajorVersionNumber ? DB_MajorVersion : FileVersion);
}

std::string TQELProduct::log_filename(bool aCrash) const {
  return ProductNameWithVersion(true) + "_" + (aCrash ? "crashlog" : "mainlog") + "_";
}

std::string TQELProduct::RegistryPath(bool ForOldVersions, bool WithSubProductKey) const {
  if (DB_RegistryPath.empty()) return {};
  if (ForOldVersions) return "\\Software\\Qel\\" + DB_RegistryPath;
  std::string path = "\\Software\\Qel\\" + DB_RegistryPath + "\\" + DB_MajorVersion;
  if (WithSubProductKey && !DB_RegSubKey.empty()) path += "\\" + DB_RegSubKey;
  return path;
}

std::string TQELProduct::GetAppPrefix() const { return "Qel\\" + DB_RegistryPath + "\\" + DB_MajorVersion; }

std::string TQELProduct::AppPrefix() {
  return cached(FAppPrefix, [&] { return GetAppPrefix(); });
}

std::string TQELProduct::AppDataPath() {
  return cached(FAppDataPath, [&] {
    return data_folder(Tknown_folder::KF_USER_APPDATA, "Qel/" + DB_RegistryPath + "/" + DB_MajorVersion);
  });
}

std::string TQELProduct::CommonAppDataPath() {
  return cached(FCommonAppDataPath, [&] {
    return data_folder(Tknown_folder::KF_COMMON_APPDATA, "Qel/" + DB_RegistryPath + "/" + DB_MajorVersion);
  });
}

void TQELProduct::SetCommonAppDataPath(const std::string& aPath) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FCommonAppDataPath = aPath;
}

std::string TQELProduct::PublicDocumentsPath() {
  return cached(FPublicDocumentsPath, [&] {
    return data_folder(Tknown_folder::KF_COMMON_DOCUMENTS, DB_RegistryPath + "/" + DB_MajorVersion);
  });
}

std::string TQELProduct::DefaultOutputDirectory() const {
  std::string documents = get_documents_folder();
  if (documents.empty()) return {};
  return path_include_trailing_delimiter(documents) + DB_ProductName;
}

void TQELProduct::SetMachineStore(std::optional<RegistryStore> store) {
  std::lock_guard<std::mutex> guard(g_store_lock);
  machine_store() = std::move(store);
}

void TQELProduct::set_exe_path(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  Fexe_path = path;
}

std::string TQELProduct::find_exe_path() {
  std::string path;
  try {
    TRegistry reg(HKEY::HKEY_LOCAL_MACHINE);
    {
      std::lock_guard<std::mutex> guard(g_store_lock);
      if (machine_store()) reg.set_store(*machine_store());
    }
    if (!reg.OpenKeyReadOnly("\\SOFTWARE\\Qel")) return "#";
    // The suite's components share one registry key and differ by sub-key.
    std::string value_name = DB_ProductID == 32 ? DB_RegistryPath : DB_ProductName;
    if (DB_RegistryPath.empty()) value_name.clear();
    std::string value;
    if (!value_name.empty() && reg.ValueExists(value_name)) value = reg.ReadString(value_name);
    reg.CloseKey();
    // A value naming a folder is joined with the program's name as it stands.
    path = value;
    if (!value.empty() && !file_exists(path)) path = value + DB_EXEName + std::string(kExeSuffix);
    if (!path.empty() && file_exists(path)) {
      std::string version;
      get_file_version(path, version, true);
      FileVersion = version;
      int64_t found = major_number(version);
      int64_t wanted = major_number(DB_MajorVersion);
      if (std::llabs(found - wanted) >= 1) path.clear();
    } else {
      path.clear();
    }
  } catch (const std::exception&) {
    path.clear();
  }
  return path.empty() || !file_exists(path) ? "#" : path;
}

std::string TQELProduct::ExePath() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (Fexe_path == "#" || !file_exists(Fexe_path)) Fexe_path = find_exe_path();
  return Fexe_path;
}

bool TQELProduct::Installed() {
  std::string path = ExePath();
  return path != "#" && file_exists(path);
}

int TQELProduct::InstanceCount() const {
  const std::string wanted = DB_EXEName + std::string(kExeSuffix);
  int count = 0;
  for (const auto& [pid, name] : process_list())
    if (ascii_equal_ci(name, wanted)) ++count;
  return count;
}

bool TQELProduct::IsRunning(bool aSetToForeground) const {
  int pid = find_process_id(DB_EXEName + std::string(kExeSuffix), false);
  if (pid < 0) return false;
  if (aSetToForeground) bring_process_to_front(pid);
  return true;
}

bool TQELProduct::Run() {
  std::string path = ExePath();
  if (path == "#" || !file_exists(path)) return false;
  // The runner keeps itself alive until the program ends.
  return new_run_app(quote_command_line_argument(path))->run(true);
}

std::string TQELProduct::ProductPageLink() const {
  if (DB_ProductPage.find("http://") != std::string::npos || DB_ProductPage.find("https://") != std::string::npos)
    return DB_ProductPage;
  if (!DB_ProductPage.empty()) return kMakerSite + "/products/" + DB_ProductPage;
  return kMakerSite + "/products.php";
}

std::string TQELProduct::HistoryPage() const { return kMakerSite + "/products/" + DB_HistoryPage; }

std::string TQELProduct::UpdaterFileLink() const {
  return DB_UpdaterFile.empty() ? std::string() : kMakerSite + "/update/" + DB_UpdaterFile;
}

std::string TQELProduct::DecoratedURL(const std::string& aUrl) const {
  std::string url = aUrl;
  if (url.find(kMakerWebDomain) != std::string::npos) {
    url_add_param(url, "adl", "1");
    url_add_param(url, "soft", ProductNameWithVersion(true));
  }
  return url;
}

bool TQELProduct::StartURL(const std::string& aUrl) const { return shell_open(DecoratedURL(aUrl)); }

// ---------------------------------------------------------------- TQELProductTable

TQELProduct* TQELProductTable::AddNew() {
  FItems.push_back(std::make_unique<TQELProduct>());
  return FItems.back().get();
}

TQELProduct* TQELProductTable::GetProduct(int Index) const {
  if (Index < 0 || Index >= Count())
    throw EArgumentOutOfRangeException("Product index " + std::to_string(Index) + " out of range");
  return FItems[static_cast<size_t>(Index)].get();
}

TQELProduct* TQELProductTable::ProductByEXEName(EProcessorArchitecture aArch, EOsPlatform aPlatform,
                                                std::string_view aEXEName, std::string_view aMajorVersion) const {
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
    const TQELProduct& p = **it;
    if (p.DB_Architecture != aArch || p.DB_Platform != aPlatform || !ascii_equal_ci(p.DB_EXEName, aEXEName)) continue;
    if (!aMajorVersion.empty() && p.DB_MajorVersion != aMajorVersion) continue;
    return it->get();
  }
  return nullptr;
}

TQELProduct* TQELProductTable::ProductByID(int32_t aProductID) const {
  for (const auto& p : FItems)
    if (p->DB_ProductID == aProductID) return p.get();
  return nullptr;
}

TQELProductArray TQELProductTable::ProductsByFamily(EQelFamily aFamily) const {
  TQELProductArray result;
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
    if ((*it)->DB_ProductFamily == aFamily) result.push_back(it->get());
  return result;
}

TQELProduct* TQELProductTable::ProductByFamily(EQelFamily aFamily) const {
  auto rows = ProductsByFamily(aFamily);
  return rows.empty() ? nullptr : rows.front();
}

TQELProduct* TQELProductTable::ProductByFamily(EQelFamily aFamily, bool aInstalledFirst) const {
  if (aInstalledFirst)
    for (TQELProduct* p : ProductsByFamily(aFamily))
      if (p->Installed()) return p;
  return ProductByFamily(aFamily);
}

bool TQELProductTable::ProductByFamily(EQelFamily aFamily, TQELProduct*& aProduct) const {
  aProduct = ProductByFamily(aFamily);
  return aProduct != nullptr;
}

bool TQELProductTable::ProductByFamily(EQelFamily aFamily, TQELProduct*& aProduct, bool& InstalledFound) const {
  auto rows = ProductsByFamily(aFamily);
  aProduct = rows.empty() ? nullptr : rows.front();
  InstalledFound = false;
  for (TQELProduct* p : rows) {
    if (p->Installed()) {
      aProduct = p;
      InstalledFound = true;
      break;
    }
  }
  return aProduct != nullptr;
}

TQELProductArray TQELProductTable::ProductsByProductName(std::string_view aProductName, bool aNearest) const {
  TQELProductArray result;
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
    const std::string& name = (*it)->DB_ProductName;
    bool match = ascii_equal_ci(name, aProductName);
    if (!match && aNearest) {
      std::string compact;
      for (char c : name)
        if (c != ' ') compact += c;
      match = ascii_equal_ci(compact, aProductName);
    }
    if (match) result.push_back(it->get());
  }
  return result;
}

TQELProduct* TQELProductTable::ProductByProductName(std::string_view aProductName, bool aNearest) const {
  auto rows = ProductsByProductName(aProductName, aNearest);
  return rows.empty() ? nullptr : rows.front();
}

bool TQELProductTable::ProductByProductName(std::string_view aProductName, TQELProduct*& aProduct,
                                            bool aNearest) const {
  aProduct = ProductByProductName(aProductName, aNearest);
  return aProduct != nullptr;
}

// ---------------------------------------------------------------- the maker's products

namespace {

constexpr const char* kZevazevodGuid7 = "{5E0C7A91-3B2D-4F6A-9C1E-7D4B2A8F6031}";
constexpr const char* kBatchGuid7 = "{A3D94F20-6C1B-4E87-8B5D-2F0E9C7A1B44}";

void add_zevazevod(TQELProductTable& table, int32_t id, EProcessorArchitecture arch, int major, const char* guid) {
  TQELProduct* p = table.AddNew();
  p->DB_ProductID = id;
  p->DB_Architecture = arch;
  p->DB_ProductFamily = EQelFamily::vfZevazevodIDI;
  p->DB_ProductName = "ZevazevodIDI";
  p->DB_GUID = guid;
  p->DB_EXEName = "ZevazevodIdi";
  p->DB_RegistryPath = "ZevazevodIDI";
  p->DB_MajorVersion = std::to_string(major);
  p->DB_ProductPage = kMakerSite + "/products.php";
  p->DB_UpdaterFile = "velmora" + std::to_string(major) + ".htm";
  p->DB_HistoryPage = "velmora/history.php";
}

void add_batch(TQELProductTable& table, int32_t id, EProcessorArchitecture arch, int major, const char* guid) {
  TQELProduct* p = table.AddNew();
  p->DB_ProductID = id;
  p->DB_Architecture = arch;
  p->DB_ProductFamily = EQelFamily::vfZevazevodIDIBatch;
  p->DB_ProductName = "ZevazevodIDI Batch";
  p->DB_GUID = guid;
  p->DB_EXEName = "ZevazevodIdiBatch";
  p->DB_RegistryPath = "ZevazevodIDI Batch";
  p->DB_MajorVersion = std::to_string(major);
  p->DB_ProductPage = "velmora-batch.php";
}

void fill_product_table(TQELProductTable& table) {
  using A = EProcessorArchitecture;
  TQELProduct* unknown = table.AddNew();
  unknown->DB_ProductName = "UNKNOWN";
  unknown->DB_EXEName = "UNKNOWN";
  // Earlier major versions, then the 32-bit and 64-bit builds of the current ones.
  for (int major = 2; major <= 6; ++major) add_zevazevod(table, 10 * major, A::arIntelX86, major, "");
  add_zevazevod(table, 65, A::arIntelX86, 7, kZevazevodGuid7);
  add_batch(table, 66, A::arIntelX86, 7, kBatchGuid7);
  add_zevazevod(table, 75, A::arIntelX64, 6, "");
  add_zevazevod(table, 85, A::arIntelX64, 7, kZevazevodGuid7);
  add_batch(table, 76, A::arIntelX64, 6, "");
  add_batch(table, 86, A::arIntelX64, 7, kBatchGuid7);
}

}  // namespace

TQELProductTable& product_table() {
  static TQELProductTable table = [] {
    TQELProductTable t;
    fill_product_table(t);
    return t;
  }();
  return table;
}

// ---------------------------------------------------------------- identification

TQELProduct* identify_product(const TQELProductTable& table, const TRunningProgram& program) {
  TQELProduct* row = nullptr;
  if (program.product_id != 0) {
    // Of the rows with the id, the one built for this architecture, else the first.
    for (int i = table.Count() - 1; i >= 0 && !row; --i) {
      TQELProduct* p = table.GetProduct(i);
      if (p->DB_ProductID == program.product_id && p->DB_Architecture == program.architecture) row = p;
    }
    if (!row) row = table.ProductByID(program.product_id);
  }
  if (!row && !program.exe_name.empty()) {
    if (!program.version_text.empty())
      row = table.ProductByEXEName(program.architecture, EOsPlatform::pfWindows, program.exe_name,
                                   program.version_text);
    if (!row) row = table.ProductByEXEName(program.architecture, EOsPlatform::pfWindows, program.exe_name, {});
  }
  if (!row) throw EProductException("Runtime error: Cannot identify the software.");
  row->FileVersion = program.file_version;
  row->set_exe_path(program.exe_path);
  return row;
}

TQELProduct* get_running_product(std::string_view exe_name) {
  static std::mutex lock;
  static TQELProduct* running = nullptr;
  std::lock_guard<std::mutex> guard(lock);
  if (running) return running;
  TRunningProgram program;
  program.architecture = built_architecture();
  program.exe_path = get_module_file_name(nullptr);
  if (exe_name.empty()) {
    program.product_id = QEL_PRODUCT_ID;
    program.exe_name = path_extract_name_no_ext(program.exe_path);
  } else {
    program.exe_name = path_extract_name_no_ext(exe_name);
  }
  TVSFixedFileInfo info;
  if (get_fixed_file_version(program.exe_path, info)) {
    uint32_t ms = info.dwFileVersionMS;
    program.version_text = (ms >> 16) == 0 ? std::to_string(ms)
                                           : std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF);
  }
  program.file_version = get_version_text(program.exe_path, "");
  running = identify_product(product_table(), program);
  return running;
}

}  // namespace qel
