// The part of a picture's metadata kept beside the file's data (the rating,
// called interest), so that files of every format carry it without being
// rewritten. It lives in the extended attribute "user.qel.summary" as the
// summary XML of TQELMetaData; where the file system refuses user attributes
// nothing is stored and nothing is read.
#pragma once

#include <string>

#include "media/U_QELMetaData.h"

namespace qel {

class TQELMetaStream {
 public:
  explicit TQELMetaStream(std::string file_name) : FFileName(std::move(file_name)) {}

  // Writes the metadata's summary XML; false when the file is missing or
  // keeps no user attributes.
  bool update(TQELMetaData& meta_data);
  // Reads the summary back into the metadata; a file without it leaves the
  // metadata unchanged (false).
  bool load(TQELMetaData& meta_data);

 private:
  std::string FFileName;
};

}  // namespace qel
