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

bool log_replace_file(std::string_view name, std::string_view temp_suffix,
                      const std::function<void(TStream&)>& write) {
  try {
    return replace_file_by_stream(name, temp_suffix, write);
  } catch (const std::exception&) {
    return false;
  }
}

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
