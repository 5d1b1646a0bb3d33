// Picture thumbnails: the cache settings, the cache path of a picture and the
// two loading routines that use the cache.
#include <cmath>

#include "media/QELImageLoader.h"
#include "os/path_utils.h"
#include "picture/U_AllResamplers.h"
#include "picture/qelpicture_lowlevel.h"
#include "platform/xdg_folders.h"

namespace qel {

namespace {

constexpr std::string_view kSettingsKey = "Software\\qel";

const TMetaDataType kAllButOrientation{TMetaDataKind::mtSystem, TMetaDataKind::mtImage, TMetaDataKind::mtQEL,
                                       TMetaDataKind::mtExif,   TMetaDataKind::mtIPTC,  TMetaDataKind::mtXMP};

// The thumbnail size of a picture: the longer side becomes the limit, the
// other one follows (halves to the even neighbour).
void thumb_size(int32_t w, int32_t h, int32_t limit_w, int32_t limit_h, int32_t& tw, int32_t& th) {
  const float e = std::max(static_cast<float>(w) / static_cast<float>(limit_w),
                           static_cast<float>(h) / static_cast<float>(limit_h));
  tw = static_cast<int32_t>(std::nearbyint(static_cast<float>(w) / e));
  th = static_cast<int32_t>(std::nearbyint(static_cast<float>(h) / e));
}

bool turn(const TBitmap32& src, TBitmap32& dst, int32_t rotation) {
  dst.set_size(src.height, src.width);
  return rotate_plane32(src.scan_line(0), dst.scan_line(0), src.width * 4, dst.width * 4, src.width, src.height,
                        rotation);
}

}  // namespace

std::string ReadRegistryString(HKEY root, std::string_view key, std::string_view name, const std::string& def) {
  std::string value;
  try {
    if (TRegistry::read_string_value(root, key, name, value)) return value;
  } catch (const std::exception&) {
  }
  return def;
}

int32_t ReadRegistryInteger(HKEY root, std::string_view key, std::string_view name, int32_t def) {
  int32_t value = 0;
  try {
    if (TRegistry::read_integer_value(root, key, name, value)) return value;
  } catch (const std::exception&) {
  }
  return def;
}

TPictureThumbSettings read_picture_thumb_settings() {
  TPictureThumbSettings s;
  s.ThumbExt = ReadRegistryString(HKEY::HKEY_CURRENT_USER, kSettingsKey, "ThumbExt", ".JPG");
  s.ThumbPath = ReadRegistryString(HKEY::HKEY_CURRENT_USER, kSettingsKey, "ThumbPath",
                                   xdg_base_folder(XdgBase::cache) + "/Qel/ThumbsCache/");
  if (s.ThumbPath.empty() || s.ThumbPath.back() != '/') s.ThumbPath += '/';
  s.ThumbQuality = ReadRegistryInteger(HKEY::HKEY_CURRENT_USER, kSettingsKey, "ThumbQuality", 92);
  return s;
}

const TPictureThumbSettings& picture_thumb_settings() {
  static const TPictureThumbSettings settings = read_picture_thumb_settings();
  return settings;
}

std::string LoadPictureThumbPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (path.compare(start, end - start, "..") == 0) return {};
    start = end + 1;
  }
  const TPictureThumbSettings& s = picture_thumb_settings();
  return s.ThumbPath + path.substr(path.find_first_not_of('/')) + s.ThumbExt;
}

E_LOAD_RESULT LoadPictureThumbnail(TBitmap32* bitmap, TQELMetaData* meta, const std::string& path) {
  TQELImageLoader* loader = default_image_loader();
  if (!loader || !bitmap) return E_LOAD_RESULT::LOAD_ERROR;
  const TPictureThumbSettings& settings = picture_thumb_settings();
  const std::string thumb_file = LoadPictureThumbPath(path);
  TBitmap32 work;
  E_LOAD_RESULT result = E_LOAD_RESULT::LOAD_ERROR;
  if (!thumb_file.empty() && file_exists(thumb_file)) {
    result = loader->LoadThumbFile(work, thumb_file);
    if (result != E_LOAD_RESULT::LOAD_SUCCESS)
      result = LoadPictureWithLoaders(&work, nullptr, thumb_file, E_LOAD_MODE::LM_PREVIEW, kAllButOrientation);
  }
  if (result != E_LOAD_RESULT::LOAD_SUCCESS) {
    TQELMetaData picture_meta;
    result = LoadPictureWithLoaders(&work, &picture_meta, path, E_LOAD_MODE::LM_PREVIEW,
                                    TMetaDataType{TMetaDataKind::mtExif});
    if (meta) meta->Assign(picture_meta);
    if (result == E_LOAD_RESULT::LOAD_SUCCESS) {
      int32_t tw = 0;
      int32_t th = 0;
      thumb_size(work.width, work.height, settings.ThumbWidth, settings.ThumbHeight, tw, th);
      TBitmap32 thumb;
      thumb.set_size(std::max(tw, 1), std::max(th, 1));
      scale_bitmap32(work, thumb, SCALER_QEL_FASTLINEAR, nullptr);
      const int32_t orientation = picture_meta.ExifData().Orientation;
      if (orientation == 6 || orientation == 8) {
        TBitmap32 turned;
        if (turn(thumb, turned, orientation == 6 ? 1 : 3)) thumb = std::move(turned);
      }
      loader->SaveThumbFile(thumb, thumb_file, settings.ThumbQuality);
      work = std::move(thumb);
    }
  }
  if (result == E_LOAD_RESULT::LOAD_SUCCESS) {
    *bitmap = std::move(work);
  } else {
    bitmap->set_size(0, 0);
  }
  return result;
}

E_LOAD_RESULT LoadPictureOrThumbnail(TBitmap32* bitmap, TQELMetaData* meta, const std::string& path, int32_t mode) {
  if (mode != 1) return LoadPictureThumbnail(bitmap, meta, path);
  const E_LOAD_RESULT result =
      LoadPictureWithLoaders(bitmap, meta, path, E_LOAD_MODE::LM_EXCLUSIVE_THUMBNAIL, kAllButOrientation);
  if (result == E_LOAD_RESULT::LOAD_SUCCESS) return result;
  const std::string thumb_file = LoadPictureThumbPath(path);
  TQELImageLoader* loader = default_image_loader();
  if (bitmap && loader && !thumb_file.empty() && file_exists(thumb_file)) return loader->LoadThumbFile(*bitmap, thumb_file);
  return result;
}

}  // namespace qel
