// Replacing a file in one step through a temporary beside it: the target
// changes only when everything worked, and no temporary is ever left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/file_system.h"
#include "platform/file_transfer.h"
#include "platform/win_errors.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

class FileReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs_make_private_dir(fs::temp_directory_path().string(), "qel-replace-");
    ASSERT_FALSE(dir_.empty());
    target_ = dir_ + "/store.bin";
    temp_ = target_ + ".tmp";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  std::string dir_, target_, temp_;
};

TEST_F(FileReplace, PutsTheNewContentsInPlaceWithTheModeAndNoTemporary) {
  put(target_, "old contents, longer than the new");
  const std::string text = "new";
  FsReplaceFailure failure;
  ASSERT_TRUE(fs_replace_file_contents(target_, ".tmp", 0600, text.data(), text.size(), &failure));
  EXPECT_EQ(failure.step, FsReplaceStep::none);
  EXPECT_EQ(contents(target_), "new");
  EXPECT_FALSE(fs::exists(temp_));
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A target that did not exist yet is made; a temporary left by a writer
  // that died is emptied first.
  const std::string fresh = dir_ + "/fresh.json";
  put(fresh + ".part", "left by a writer that died");
  ASSERT_TRUE(fs_replace_file_contents(fresh, ".part", 0644, "{}", 2));
  EXPECT_EQ(contents(fresh), "{}");
  EXPECT_FALSE(fs::exists(fresh + ".part"));
}

TEST_F(FileReplace, AWriterThatGivesUpOrRaisesLeavesTheTargetAsItWas) {
  put(target_, "old");
  FsReplaceFailure failure;
  EXPECT_FALSE(fs_replace_file(
      target_, ".tmp", 0666,
      [](int fd) {
        fs_write(fd, "half", 4);
        return false;
      },
      &failure));
  EXPECT_EQ(failure.step, FsReplaceStep::write);
  EXPECT_EQ(contents(target_), "old");
  EXPECT_FALSE(fs::exists(temp_));

  EXPECT_THROW(fs_replace_file(target_, ".tmp", 0666,
                               [](int fd) -> bool {
                                 fs_write(fd, "half", 4);
                                 throw std::runtime_error("disk full");
                               }),
               std::runtime_error);
  EXPECT_EQ(contents(target_), "old");
  EXPECT_FALSE(fs::exists(temp_));
}

TEST_F(FileReplace, TellsWhichStepFailed) {
  FsReplaceFailure failure;
  // No folder: the temporary cannot be made.
  EXPECT_FALSE(fs_replace_file_contents(dir_ + "/missing/store.bin", ".tmp", 0666, "x", 1, &failure));
  EXPECT_EQ(failure.step, FsReplaceStep::create);
  EXPECT_EQ(failure.error, ENOENT);
  EXPECT_EQ(get_last_error(), ERROR_FILE_NOT_FOUND);

  // A folder that is not empty cannot be replaced by a file.
  const std::string busy = dir_ + "/busy";
  ASSERT_TRUE(fs::create_directories(busy + "/inside"));
  EXPECT_FALSE(fs_replace_file_contents(busy, ".tmp", 0666, "x", 1, &failure));
  EXPECT_EQ(failure.step, FsReplaceStep::rename);
  EXPECT_EQ(failure.error, EISDIR);
  EXPECT_TRUE(fs::is_directory(busy + "/inside"));
  EXPECT_FALSE(fs::exists(busy + ".tmp"));
}

}  // namespace
}  // namespace qel
