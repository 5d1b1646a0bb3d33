#include "platform/volumes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "platform/file_system.h"
#include "platform/win_errors.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

TEST(Volumes, SpaceMatchesStatvfs) {
  uint64_t total = 0, free_bytes = 0;
  ASSERT_TRUE(volume_space("/", total, free_bytes));
  struct statvfs vfs {};
  ASSERT_EQ(statvfs("/", &vfs), 0);
  EXPECT_EQ(total, static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize);
  EXPECT_LE(free_bytes, total);
  EXPECT_FALSE(volume_space("/no/such/folder", total, free_bytes));
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(get_last_error(), ERROR_FILE_NOT_FOUND);
}

TEST(Volumes, MountOfAPath) {
  VolumeMount root;
  ASSERT_TRUE(volume_mount_of("/", root));
  EXPECT_EQ(root.mount_point, "/");
  EXPECT_FALSE(root.fs_type.empty());
  VolumeMount proc;
  ASSERT_TRUE(volume_mount_of("/proc/self", proc));
  EXPECT_EQ(proc.mount_point, "/proc");
  EXPECT_EQ(proc.fs_type, "proc");
  struct stat st {};
  ASSERT_EQ(stat("/proc", &st), 0);
  EXPECT_EQ(proc.major, major(st.st_dev));
  EXPECT_EQ(proc.minor, minor(st.st_dev));
  EXPECT_FALSE(volume_mount_of("/no/such/thing", proc));
  EXPECT_EQ(volume_device_label("tmpfs"), "");
}

TEST(Volumes, FileSystemKinds) {
  EXPECT_TRUE(volume_type_is_remote("nfs4"));
  EXPECT_TRUE(volume_type_is_remote("fuse.sshfs"));
  EXPECT_FALSE(volume_type_is_remote("ext4"));
  EXPECT_TRUE(volume_type_is_case_insensitive("vfat"));
  EXPECT_FALSE(volume_type_is_case_insensitive("ext4"));
  EXPECT_FALSE(volume_type_has_links("exfat"));
  EXPECT_TRUE(volume_type_has_links("btrfs"));
  EXPECT_TRUE(volume_type_is_optical("iso9660"));
  EXPECT_TRUE(volume_type_is_optical("udf"));
  EXPECT_FALSE(volume_type_is_optical("ext4"));
}

class FileSystemNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qel_fsnode_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string root_;
};

TEST_F(FileSystemNodes, NodeInfoAndListing) {
  std::ofstream(root_ + "/f") << "hello";
  fs::create_directory(root_ + "/d");
  fs::create_symlink("f", root_ + "/l");
  FsNodeInfo info;
  ASSERT_TRUE(fs_node_info(root_ + "/f", true, info));
  struct stat st {};
  ASSERT_EQ(stat((root_ + "/f").c_str(), &st), 0);
  EXPECT_EQ(info.inode, st.st_ino);
  EXPECT_EQ(info.device, st.st_dev);
  EXPECT_EQ(info.size_bytes, 5u);
  EXPECT_EQ(info.mtime_ns, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
  ASSERT_TRUE(fs_node_info(root_ + "/l", false, info));
  EXPECT_TRUE(S_ISLNK(info.mode));

  FsDirReader reader;
  ASSERT_TRUE(reader.open(root_));
  FsDirEntry e;
  int files = 0, dirs = 0, links = 0;
  while (reader.next(e)) {
    files += !e.is_directory && !e.is_symlink;
    dirs += e.is_directory;
    links += e.is_symlink;
  }
  EXPECT_EQ(get_last_error(), ERROR_NO_MORE_FILES);
  EXPECT_EQ(files + dirs + links, 3);
  EXPECT_EQ(links, 1);
  // A link in the folder's own place is refused when asked, a file is no folder.
  fs::create_directory_symlink(root_ + "/d", root_ + "/dl");
  EXPECT_FALSE(reader.open(root_ + "/dl", true));
  EXPECT_TRUE(reader.open(root_ + "/dl", false));
  EXPECT_FALSE(reader.open(root_ + "/f"));
  EXPECT_EQ(get_last_error(), ERROR_DIRECTORY);
}

TEST_F(FileSystemNodes, ExclusiveCreateNeverFollowsOrReplaces) {
  std::ofstream(root_ + "/taken") << "old";
  fs::create_symlink(root_ + "/target", root_ + "/link");
  EXPECT_LT(fs_create_exclusive(root_ + "/taken"), 0);
  EXPECT_EQ(get_last_error(), ERROR_FILE_EXISTS);
  EXPECT_LT(fs_create_exclusive(root_ + "/link"), 0);
  EXPECT_FALSE(fs::exists(root_ + "/target"));
  int fd = fs_create_exclusive(root_ + "/new");
  ASSERT_GE(fd, 0);
  fs_close(fd);
  EXPECT_TRUE(fs::exists(root_ + "/new"));
}

}  // namespace
}  // namespace qel
