#include "log/log_file_io.h"

#include "os/iostream_classes.h"
#include "os/path_types.h"

namespace qel {

std::unique_ptr<TStream> log_open_rw_file(std::string_view name) {
  std::unique_ptr<TQelFileStream> file;
  if (!open_rw_file_stream(name, file, 1, false)) return nullptr;
  return file;
}

std::unique_ptr<TStream> log_open_read_file(std::string_view name) {
  std::unique_ptr<TQelFileStream> file;
  if (!open_file_stream(name, file, 2, false)) return nullptr;
  return file;
}

std::unique_ptr<TStream> log_create_file(std::string_view name) {
  auto file = std::make_unique<TQelFileStream>(name, EFileAccess::rw_access, EFileShareMode::share_allow_read,
                                               EFileOpenMode::fom_create_always,
                                               EFileFlagSet{EFileFlags::flag_force_directories});
  if (!file->opened()) return nullptr;
  return file;
}

bool log_replace_file(const std::string& from, const std::string& to) { return move_file(from, to) == 0; }

void log_delete_file(const std::string& name) { delete_file_retry(name, 200); }

std::string log_user_data_folder() { return get_known_location(Tknown_folder::KF_USER_APPDATA); }

bool log_file_facts(std::string_view file, TLogFileFacts& facts) {
  TPathInformation info;
  const ENodeInfos wanted{ENodeInfo::ninf_path,         ENodeInfo::ninf_name,          ENodeInfo::ninf_size,
                          ENodeInfo::ninf_attribs,      ENodeInfo::ninf_creationtime, ENodeInfo::ninf_lastwritetime,
                          ENodeInfo::ninf_lastchangetime};
  if (file.empty() || !info.init(file, wanted, true)) return false;
  facts.size = info.Size;
  facts.path = info.Path;
  facts.attributes = attributes_text(info.Attributes);
  facts.creation_time = info.CreationTime;
  facts.last_write_time = info.LastWriteTime;
  facts.last_change_time = info.LastChangeTime;
  return true;
}

}  // namespace qel
