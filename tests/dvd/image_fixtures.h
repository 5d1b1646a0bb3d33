// Disc images for the image-tree tests, made once per build tree and shared
// by the test processes: a generated folder with its genisoimage (-J -R -udf)
// and xorriso (-J -R) images, and the DVD fixture as a genisoimage
// -dvd-video -udf image.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qel::test {

// The folder holding tree/, udf.iso and xorriso.iso (make_image_fixtures.sh).
const std::string& image_fixture_folder();
// The DVD fixture's folder as an image; made again whenever the DVD fixture is.
const std::string& dvd_image_path();

// Every file and folder below root as `find` lists them: relative path ->
// size for files, relative path + "/" -> -1 for folders.
std::map<std::string, int64_t> find_listing(const std::string& root);

}  // namespace qel::test
