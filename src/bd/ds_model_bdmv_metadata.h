// The disc-library metadata of a Blu-ray structure: one bdmt_<language>.xml
// file per language in BDMV/META/DL with the disc's title and its thumbnail
// pictures. THdBdmT reads one file (with pugixml) and writes it with its
// thumbnails; THDBdmTCollection holds the files of one structure.
//
// Thumbnails named by a file must lie beside it: an href is "./" (optional)
// followed by a plain file name; anything that could reach another folder
// marks the entry corrupted and is neither read nor copied.
#pragma once

#include <memory>
#include <string>

#include "core/U_enhanced_collections.h"
#include "core/rtl_classes.h"
#include "core/rtl_stream.h"

namespace qel {

// The source picture from which a save makes the two generated thumbnails;
// the picture subsystem implements it.
class IBdmtPicture {
 public:
  virtual ~IBdmtPicture() = default;

  // True when there is nothing to make thumbnails from.
  virtual bool is_empty() const = 0;
  // Writes the picture scaled to width x height as a JPEG file at path
  // (created or replaced); false when it could not.
  virtual bool write_jpeg(const std::string& path, int width, int height) const = 0;
};
using IBdmtPicturePtr = std::shared_ptr<IBdmtPicture>;

// The pixel size that a JPEG (its first frame header) or PNG (its IHDR chunk)
// file declares; false for anything else, or a file cut before the size.
bool picture_stream_dimensions(TStream& stream, int& width, int& height);
bool picture_file_dimensions(const std::string& path, int& width, int& height);

// The file text of a title or attribute value: '&', '<', '>', '"' and '\''
// as entities, characters from 128 on as hexadecimal references (one per
// code point), tab, line feed, carriage return and the other ASCII characters
// as they are; the control characters that XML 1.0 cannot carry are dropped.
std::string bdmt_escape(std::string_view text);

class THdBdmT : public TCollectionItem {
 public:
  // Reads one metadata file; file_name (its path) gives the language and the
  // folder of its thumbnails. Never raises for bad content: a missing stream,
  // a language the language tables do not know, a document that is not
  // well-formed XML, an href that is not a plain file name or a thumbnail
  // file that does not exist marks the entry corrupted. True when a title or
  // at least one existing thumbnail was found.
  bool Load(TStream* stream, const std::string& file_name);
  // Writes bdmt_<Language>.xml into the folder (replacing an existing one)
  // with the listed thumbnails copied beside it (never replacing a file), or
  // else two JPEG thumbnails (416 x 240 and 640 x 360) made from
  // RessourcePict. Everything is written under temporary names first and
  // renamed at the end, so a failure leaves the folder's old files. False on
  // any failure: a listed thumbnail that already exists in the folder or whose
  // size cannot be read, two listed thumbnails of the same name, a file that
  // cannot be written.
  bool Save(const std::string& folder);
  // Copies thumbnails, title, language and the corrupted flag (not the
  // picture) into another THdBdmT.
  void AssignTo(TCollectionItem& target) const override;

  bool Corrupted() const { return FIsCorrupted; }
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& value) { FTitle = value; }
  const std::string& Language() const { return FLanguage; }
  void SetLanguage(const std::string& value) { FLanguage = value; }
  // Full paths of the thumbnail pictures.
  const TStringList& Thumbnails() const { return FThumbnails; }
  void SetThumbnails(const TStringList& value);

  IBdmtPicturePtr RessourcePict;  // source of generated thumbnails; none unless an owner sets it

 private:
  bool FIsCorrupted = false;
  std::string FTitle;
  TStringList FThumbnails;
  std::string FLanguage;
};

class THDBdmTCollection : public TGenericCollection<THdBdmT> {
 public:
  // The first entry whose language is exactly lang; nullptr when none.
  THdBdmT* FindByLanguage(const std::string& lang) const;
};

}  // namespace qel
