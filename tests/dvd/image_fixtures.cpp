#include "image_fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "dvd_fixture.h"
#include "dvd_test_tools.h"
#include "support/cached_fixture.h"

namespace qel::test {

namespace fs = std::filesystem;

const std::string& image_fixture_folder() {
  static const std::string folder =
      cached_fixture("image_fixtures", std::string(QEL_DVD_TEST_DIR) + "/make_image_fixtures.sh");
  return folder;
}

const std::string& dvd_image_path() {
  static const std::string path = [] {
    const std::string dvd = dvd_fixture_folder();
    if (dvd.empty()) return std::string();
    // The script names the DVD fixture's stamp, so a remade fixture makes a
    // new script text and with it a new image.
    std::ifstream stamp_in(dvd + "/.made_by");
    const std::string stamp((std::istreambuf_iterator<char>(stamp_in)), std::istreambuf_iterator<char>());
    std::ostringstream text;
    text << "# DVD fixture " << std::hash<std::string>{}(stamp) << "\n"
         << "set -euo pipefail\n"
         << "genisoimage -quiet -dvd-video -udf -V DVDFIXTURE -o \"$1/dvd.iso\" " << quoted(dvd) << "\n";
    const fs::path script = fs::path(dvd).parent_path() / "dvd_image.sh";
    const fs::path temporary = script.string() + "." + std::to_string(getpid());
    {
      std::ofstream out(temporary, std::ios::binary);
      out << text.str();
    }
    fs::rename(temporary, script);
    const std::string folder = cached_fixture("dvd_image", script.string());
    return folder.empty() ? folder : folder + "/dvd.iso";
  }();
  return path;
}

std::map<std::string, int64_t> find_listing(const std::string& root) {
  std::map<std::string, int64_t> out;
  std::istringstream files(run_shell("cd " + quoted(root) + " && find . -mindepth 1 -type f -printf '%P\\t%s\\n'"));
  for (std::string line; std::getline(files, line);) {
    const size_t tab = line.rfind('\t');
    out[line.substr(0, tab)] = std::stoll(line.substr(tab + 1));
  }
  std::istringstream dirs(run_shell("cd " + quoted(root) + " && find . -mindepth 1 -type d -printf '%P/\\n'"));
  for (std::string line; std::getline(dirs, line);) out[line] = -1;
  return out;
}

}  // namespace qel::test
