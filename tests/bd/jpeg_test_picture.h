// A stand-in for the picture subsystem's source pictures in the BD tests:
// a colour gradient of a given size, written as JPEG files through
// libjpeg-turbo.
#pragma once

#include <string>

#include "bd/ds_model_bdmv_metadata.h"

namespace qel::test {

// Writes a width x height gradient as a JPEG file; false when it cannot.
bool write_test_jpeg(const std::string& path, int width, int height);

class TJpegTestPicture : public IBdmtPicture {
 public:
  TJpegTestPicture(int width, int height) : FWidth(width), FHeight(height) {}

  bool is_empty() const override { return FWidth <= 0 || FHeight <= 0; }
  bool write_jpeg(const std::string& path, int width, int height) const override {
    return !is_empty() && write_test_jpeg(path, width, height);
  }

 private:
  int FWidth;
  int FHeight;
};

}  // namespace qel::test
