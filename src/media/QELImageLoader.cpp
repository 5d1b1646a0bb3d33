#include "media/QELImageLoader.h"

#include <typeinfo>
#include <vector>

#include "core/rtl_exceptions.h"
#include "media/QELMetaStream.h"
#include "os/file_copy.h"
#include "os/path_utils.h"
#include "platform/file_system.h"
#include "platform/win_errors.h"

namespace qel {

namespace {

// Written only at start-up and at the end, read without a lock in between.
struct LoaderRegistry {
  std::vector<std::unique_ptr<TQELImageLoader>> loaders;
  TQELImageLoader* default_loader = nullptr;
};

LoaderRegistry& registry() {
  static LoaderRegistry r;
  return r;
}

TDateTime local_time_of(int64_t ns) {
  TDateTime value = 0;
  const int64_t seconds = ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
  const int msec = static_cast<int>((ns - seconds * 1000000000) / 1000000);
  unix_time_to_datetime(seconds, msec, true, value);
  return value;
}

}  // namespace

std::string load_mode_name(uint8_t mode) {
  switch (mode) {
    case 0: return "LM_FULLVIEW";
    case 1: return "LM_PREVIEW";
    case 2: return "LM_THUMBNAIL";
    case 3: return "LM_EXCLUSIVE_PREVIEW";
    case 4: return "LM_EXCLUSIVE_THUMBNAIL";
    default: return "unknown";
  }
}

E_LOAD_RESULT TQELImageLoader::LoadMetaData(TQELMetaData& meta_data, const std::string& file_name,
                                            TMetaDataType& pending) {
  FsNodeInfo info;
  if (pending.has(TMetaDataKind::mtSystem) && fs_node_info(file_name, true, info)) {
    TSystemData& s = meta_data.SystemData();
    // A file system that keeps no creation time gives the last status change.
    s.DateCreated = local_time_of(info.has_btime ? info.btime_ns : info.ctime_ns);
    s.DateAccessed = local_time_of(info.atime_ns);
    s.DateModified = local_time_of(info.mtime_ns);
    s.Size = static_cast<int64_t>(info.size_bytes);
    pending.exclude(TMetaDataKind::mtSystem);
  }
  return E_LOAD_RESULT::LOAD_ERROR;
}

E_LOAD_RESULT TQELImageLoader::UpdateMetaData(TQELMetaData& meta_data, const std::string& file_name) {
  TQELMetaStream(file_name).update(meta_data);
  return E_LOAD_RESULT::LOAD_SUCCESS;
}

E_LOAD_RESULT TQELImageLoader::LoadMetaDataFromFile(TQELMetaData* meta_data, const std::string& file_name,
                                                    TMetaDataType& pending) {
  try {
    if (!meta_data || !IsMetaDataValidFormat(file_name)) return E_LOAD_RESULT::LOAD_INVALID_FILE_FORMAT;
    return LoadMetaData(*meta_data, file_name, pending);
  } catch (const std::exception&) {
    return E_LOAD_RESULT::LOAD_INVALID_FILE_FORMAT;
  }
}

E_LOAD_RESULT TQELImageLoader::LoadBitmapFromFile(TBitmap32* bitmap, const std::string& file_name,
                                                  E_LOAD_MODE mode) {
  try {
    if (!bitmap || !IsValidFormat(file_name)) return E_LOAD_RESULT::LOAD_INVALID_FILE_FORMAT;
    if (mode == E_LOAD_MODE::LM_EXCLUSIVE_THUMBNAIL) return LoadThumbDBFile(*bitmap, file_name);
    return LoadFromValidFile(*bitmap, file_name, mode);
  } catch (const std::exception&) {
    return E_LOAD_RESULT::LOAD_INVALID_FILE_FORMAT;
  }
}

E_LOAD_RESULT TQELImageLoader::SaveToFile(const TBitmap32& bitmap, TQELMetaData* meta_data,
                                          const std::string& file_name) {
  // Encoded in memory first and put in place whole: a failed save never
  // leaves a cut-off file where a good one was.
  TMemoryStream encoded;
  const E_LOAD_RESULT result = SaveToStream(bitmap, meta_data, encoded);
  if (result != E_LOAD_RESULT::LOAD_SUCCESS && result != E_LOAD_RESULT::LOAD_INCOMPLETE) return result;
  if (replace_file_exclusively(file_name, encoded.Bytes()) != ERROR_SUCCESS)
    throw EFOpenError("Cannot create file \"" + file_name + "\"");
  return result;
}

void RegisterImageLoader(std::unique_ptr<TQELImageLoader> loader, bool make_default) {
  if (!loader) return;
  LoaderRegistry& r = registry();
  for (const auto& l : r.loaders)
    if (typeid(*l) == typeid(*loader)) return;
  r.loaders.push_back(std::move(loader));
  if (make_default) r.default_loader = r.loaders.back().get();
}

void FreeImageLoaders() {
  LoaderRegistry& r = registry();
  r.default_loader = nullptr;
  r.loaders.clear();
}

TQELImageLoader* default_image_loader() { return registry().default_loader; }
int32_t image_loader_count() { return static_cast<int32_t>(registry().loaders.size()); }

E_LOAD_RESULT LoadPictureWithLoaders(TBitmap32* bitmap, TQELMetaData* meta_data, const std::string& file_name,
                                     E_LOAD_MODE mode, TMetaDataType kinds) {
  if (!file_exists(file_name)) return E_LOAD_RESULT::LOAD_INVALID_FILENAME;
  E_LOAD_RESULT bitmap_result = E_LOAD_RESULT::LOAD_ERROR;
  E_LOAD_RESULT meta_result = E_LOAD_RESULT::LOAD_ERROR;
  TMetaDataType pending = kinds;
  if (meta_data) {
    meta_data->MetaDataType = TMetaDataType();
    meta_data->ResetValues();
  }
  for (const auto& loader : registry().loaders) {
    if (bitmap && bitmap_result != E_LOAD_RESULT::LOAD_SUCCESS) {
      try {
        bitmap_result = loader->LoadBitmapFromFile(bitmap, file_name, mode);
      } catch (const std::exception&) {
        bitmap_result = E_LOAD_RESULT::LOAD_ERROR;
      }
    }
    if (meta_data && meta_result != E_LOAD_RESULT::LOAD_SUCCESS && !kinds.empty()) {
      try {
        meta_result = loader->LoadMetaDataFromFile(meta_data, file_name, pending);
      } catch (const std::exception&) {
        meta_result = E_LOAD_RESULT::LOAD_ERROR;
      }
    }
    if (bitmap_result == E_LOAD_RESULT::LOAD_SUCCESS && meta_result == E_LOAD_RESULT::LOAD_SUCCESS) break;
  }
  if (meta_data) meta_data->MetaDataType = kinds - pending;
  const E_LOAD_RESULT meta_final = pending.empty() ? E_LOAD_RESULT::LOAD_SUCCESS : E_LOAD_RESULT::LOAD_INCOMPLETE;
  if (bitmap) {
    if (bitmap_result != E_LOAD_RESULT::LOAD_SUCCESS) {
      try {
        bitmap->set_size(0, 0);
      } catch (const std::exception&) {
      }
    }
    return bitmap_result;
  }
  return meta_final;
}

bool IsPictureFile(const std::string& file_name) {
  if (!file_exists(file_name)) return false;
  for (const auto& loader : registry().loaders)
    if (loader->IsValidFormat(file_name)) return true;
  return false;
}

int64_t LockFileByName(const std::string&) { return 0; }

void UnlockFileByName(int64_t, const std::string&) {}

bool create_directory_path(const std::string& path) {
  const std::string folder = path_exclude_trailing_delimiters(path);
  if (folder.empty()) return false;
  if (dir_exists(folder)) return true;
  const size_t slash = folder.rfind('/');
  if (slash != std::string::npos && slash > 0) create_directory_path(folder.substr(0, slash));
  return fs_make_dir(folder);
}

}  // namespace qel
