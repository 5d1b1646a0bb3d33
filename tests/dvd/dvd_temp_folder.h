// A temporary folder for tests that write VIDEO_TS files (removed with its
// contents at the end of the test), a copy of the DVD fixture in it, and the
// outside judge lsdvd.
#pragma once

#include <string>

namespace qel::test {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string at(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Copies the fixture's VIDEO_TS folder into the folder; returns the copy's
// VIDEO_TS path (ending with "/").
std::string copy_fixture_video_ts(const TempFolder& folder);

// `lsdvd -x -Ox` of the folder holding VIDEO_TS, with the device line and the
// provider id left out (the two lines that name where the disc came from).
std::string lsdvd_report(const std::string& disc_folder);

// Runs a shell command; its standard output, or "" with a test failure when
// the command fails.
std::string run_command(const std::string& command);

}  // namespace qel::test
