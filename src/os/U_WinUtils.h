// Small system routines used all over the program: file sizes, the optical
// drives present, cleaning a text for use as a name, special folders, the
// available memory, a program file's version information and the descriptive
// texts of the running system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel {

// --- files and folders ---
// Size of a file opened for reading; 0 when it is missing or cannot be opened.
uint64_t get_file_size(const std::string& file_name);
// Size of the first entry matching the name or pattern, read from the folder
// without opening the file; 0 when nothing matches.
uint64_t find_file_size(const std::string& file_name_or_pattern);
// Total of find_file_size over every file in the folder and its sub-folders
// (those starting with "." left out, as the walker does).
uint64_t folder_files_size(const std::string& folder);
uint64_t make_int64(uint32_t low, uint32_t high);
// The device files of the optical drives ("/dev/sr0", "/dev/sr1" ...) in drive
// number order, found below sysfs_root/block.
std::vector<std::string> optical_drives(const std::string& sysfs_root = "/sys");
// Removes . , ? / * \ : " < > and trims blanks at both ends.
std::string strip_name_chars(const std::string& text);

// Special folders by their old platform numbers: 38 program files, 5 documents,
// 26 application data, 20 fonts, 35 common application data; empty for others.
std::string special_folder_path(int number);
std::string get_program_files_folder();
std::string get_documents_folder();
std::string get_appdata_folder();
std::string get_fonts_folder();
std::string get_common_appdata_folder();
// The user's application-data folder with the maker's level ("<appdata>/Qel").
std::string get_maker_appdata_folder();

// --- system ---
// Physical memory available without swapping, in MiB; 0 when unknown.
uint64_t available_memory_mb();
// The system-wide data-execution-prevention policy; this system has no such
// setting to report, so the answer is always -1.
int get_dep_policy();

// The fixed part of a program file's version information (13 words).
struct TVSFixedFileInfo {
  uint32_t dwSignature = 0;
  uint32_t dwStrucVersion = 0;
  uint32_t dwFileVersionMS = 0;
  uint32_t dwFileVersionLS = 0;
  uint32_t dwProductVersionMS = 0;
  uint32_t dwProductVersionLS = 0;
  uint32_t dwFileFlagsMask = 0;
  uint32_t dwFileFlags = 0;
  uint32_t dwFileOS = 0;
  uint32_t dwFileType = 0;
  uint32_t dwFileSubtype = 0;
  uint32_t dwFileDateMS = 0;
  uint32_t dwFileDateLS = 0;
};
static_assert(sizeof(TVSFixedFileInfo) == 52);
constexpr uint32_t VS_FFI_SIGNATURE = 0xFEEF04BDu;

// Programs here carry no version resource: the running program (an empty name
// or its own file) answers with the version it was built as; any other file
// gives false.
bool get_fixed_file_version(const std::string& file_name, TVSFixedFileInfo& info);
// The FileVersion text of the file (empty name: the running program); false
// with an empty text when there is none.
bool get_version_string(const std::string& file_name, std::string& version);

// --- descriptions of the running system ---
// The distribution and kernel ("Debian GNU/Linux 12 (bookworm), Linux 6.1.0 (x86_64)").
std::string os_version_text();
// The kernel's own report.
std::string os_kernel_version_text();

}  // namespace qel
