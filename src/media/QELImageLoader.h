// The image loader registry: loader objects, tried in registration order, read
// picture files into a 32-bit bitmap and fill a picture's metadata. The
// registry owns its loaders; one of them is the default loader that the
// picture-thumbnail functions use directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/rtl_stream.h"
#include "media/U_QELMetaData.h"
#include "os/win_registry.h"
#include "picture/qelpicture_helpers.h"

namespace qel {

// The result of every load and save.
enum class E_LOAD_RESULT : uint8_t {
  LOAD_ERROR = 0,                // failure (also: nothing was done)
  LOAD_SUCCESS = 1,
  LOAD_INCOMPLETE = 2,           // some of the requested metadata kinds were obtained, not all
  LOAD_INVALID_FILENAME = 3,     // the file does not exist
  LOAD_INVALID_FILE_FORMAT = 4,  // no bitmap, a file the loader does not take, or reading raised
};

// What the caller wants the bitmap for.
enum class E_LOAD_MODE : uint8_t {
  LM_FULLVIEW = 0,
  LM_PREVIEW = 1,
  LM_THUMBNAIL = 2,
  LM_EXCLUSIVE_PREVIEW = 3,
  LM_EXCLUSIVE_THUMBNAIL = 4,  // routed to the loader's thumbnail-database read
};

// "LM_FULLVIEW" ... for the modes, "unknown" for any other value.
std::string load_mode_name(uint8_t mode);

class TQELImageLoader {
 public:
  TQELImageLoader() = default;
  virtual ~TQELImageLoader() = default;
  TQELImageLoader(const TQELImageLoader&) = delete;
  TQELImageLoader& operator=(const TQELImageLoader&) = delete;

  // Fills the system data when mtSystem is pending (and removes it); always
  // LOAD_ERROR, so that further loaders are asked.
  virtual E_LOAD_RESULT LoadMetaData(TQELMetaData& meta_data, const std::string& file_name,
                                     TMetaDataType& pending);
  // Writes the summary kept beside the file (TQELMetaStream); LOAD_SUCCESS.
  virtual E_LOAD_RESULT UpdateMetaData(TQELMetaData& meta_data, const std::string& file_name);
  virtual bool IsValidFormat(const std::string&) { return false; }
  virtual bool GetResolution(const std::string&, int32_t& width, int32_t& height) {
    width = 0;
    height = 0;
    return false;
  }
  virtual bool IsMetaDataValidFormat(const std::string& file_name) { return IsValidFormat(file_name); }
  virtual E_LOAD_RESULT SaveToStream(const TBitmap32&, TQELMetaData*, TStream&) { return E_LOAD_RESULT::LOAD_ERROR; }
  virtual E_LOAD_RESULT SaveThumbFile(const TBitmap32&, const std::string&, int32_t) {
    return E_LOAD_RESULT::LOAD_ERROR;
  }
  // No meta data, or a file IsMetaDataValidFormat refuses: LOAD_INVALID_FILE_FORMAT;
  // else LoadMetaData, an exception giving LOAD_INVALID_FILE_FORMAT.
  virtual E_LOAD_RESULT LoadMetaDataFromFile(TQELMetaData* meta_data, const std::string& file_name,
                                             TMetaDataType& pending);
  virtual E_LOAD_RESULT LoadThumbDBFile(TBitmap32&, const std::string&) { return E_LOAD_RESULT::LOAD_ERROR; }
  virtual E_LOAD_RESULT LoadFromValidFile(TBitmap32&, const std::string&, E_LOAD_MODE) {
    return E_LOAD_RESULT::LOAD_INVALID_FILE_FORMAT;
  }
  virtual E_LOAD_RESULT LoadFromValidStream(TBitmap32&, TStream&, E_LOAD_MODE) {
    return E_LOAD_RESULT::LOAD_INVALID_FILE_FORMAT;
  }

  // No bitmap, or a file IsValidFormat refuses: LOAD_INVALID_FILE_FORMAT;
  // else the thumbnail-database read (LM_EXCLUSIVE_THUMBNAIL) or the file
  // read; an exception gives LOAD_INVALID_FILE_FORMAT.
  E_LOAD_RESULT LoadBitmapFromFile(TBitmap32* bitmap, const std::string& file_name, E_LOAD_MODE mode);
  // Creates or truncates the file and saves into it; a file that cannot be
  // created raises EFOpenError.
  E_LOAD_RESULT SaveToFile(const TBitmap32& bitmap, TQELMetaData* meta_data, const std::string& file_name);
  E_LOAD_RESULT UpdateMetaDataToFile(TQELMetaData& meta_data, const std::string& file_name) {
    return UpdateMetaData(meta_data, file_name);
  }
  E_LOAD_RESULT LoadThumbFile(TBitmap32& bitmap, const std::string& file_name) {
    return LoadFromValidFile(bitmap, file_name, E_LOAD_MODE::LM_FULLVIEW);
  }
};

// Appends the loader (the registry owns it from now on) unless one of exactly
// the same class is registered, in which case the new one is dropped and
// everything stays as it was. Registration happens at start-up only.
void RegisterImageLoader(std::unique_ptr<TQELImageLoader> loader, bool make_default);
// Frees every loader (the end of the program, and tests).
void FreeImageLoaders();
// The default loader, or null.
TQELImageLoader* default_image_loader();
int32_t image_loader_count();

// Loads a bitmap and/or metadata (either may be null) through the loaders.
// A missing file: LOAD_INVALID_FILENAME, nothing touched. With a bitmap the
// bitmap's result (an unfilled bitmap ends 0 x 0); with metadata only,
// LOAD_SUCCESS when every requested kind was obtained, else LOAD_INCOMPLETE.
// Loader exceptions never leave it.
E_LOAD_RESULT LoadPictureWithLoaders(TBitmap32* bitmap, TQELMetaData* meta_data, const std::string& file_name,
                                     E_LOAD_MODE mode, TMetaDataType kinds);
// The file exists and some loader takes its format.
bool IsPictureFile(const std::string& file_name);

// --- picture thumbnails ------------------------------------------------------

// The settings of the picture-thumbnail cache, read from the settings store
// (HKEY_CURRENT_USER "Software\qel") once, at the first use.
struct TPictureThumbSettings {
  std::string ThumbExt;      // "ThumbExt", default ".JPG"
  std::string ThumbPath;     // "ThumbPath", default $XDG_CACHE_HOME/Qel/ThumbsCache/; always ends with "/"
  int32_t ThumbQuality = 92; // "ThumbQuality"
  int32_t ThumbWidth = 512;  // fixed limits of the longer side
  int32_t ThumbHeight = 512;
};
// Reads the settings from the store now.
TPictureThumbSettings read_picture_thumb_settings();
// The settings of this run (read at the first call; later changes to the
// store take effect at the next start).
const TPictureThumbSettings& picture_thumb_settings();

// The value when the key and the value exist, else the default.
std::string ReadRegistryString(HKEY root, std::string_view key, std::string_view name, const std::string& def);
int32_t ReadRegistryInteger(HKEY root, std::string_view key, std::string_view name, int32_t def);

// The cached thumbnail file of a picture: ThumbPath + the absolute path less
// its leading "/" + ThumbExt. Empty for a relative path or one with a ".."
// component (it could point outside the cache).
std::string LoadPictureThumbPath(const std::string& path);
// The picture's thumbnail: the cached file as it is when it reads, else the
// picture loaded, scaled so its longer side is 512, turned by its EXIF
// orientation (6 and 8), written to the cache and returned. meta (when given)
// receives the picture's metadata when the picture itself was loaded.
E_LOAD_RESULT LoadPictureThumbnail(TBitmap32* bitmap, TQELMetaData* meta, const std::string& path);
// mode 1: the loaders' exclusive-thumbnail read, else the cached thumbnail
// when there is one (nothing is made or written); other modes: LoadPictureThumbnail.
E_LOAD_RESULT LoadPictureOrThumbnail(TBitmap32* bitmap, TQELMetaData* meta, const std::string& path, int32_t mode);

// The named file lock that brackets thumbnail writes. Its switch is off and
// nothing turns it on: LockFileByName answers 0 at once and UnlockFileByName
// does nothing.
int64_t LockFileByName(const std::string& name);
void UnlockFileByName(int64_t handle, const std::string& name);

// Creates the folder and its missing parents; false for an empty path or
// when a creation fails.
bool create_directory_path(const std::string& path);

}  // namespace qel
