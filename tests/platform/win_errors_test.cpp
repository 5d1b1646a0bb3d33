#include "platform/win_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace qel {
namespace {

TEST(WinErrors, ErrnoMapsToTheNumbersRulesBranchOn) {
  const struct {
    int errno_value;
    uint32_t expected;
  } cases[] = {
      {0, ERROR_SUCCESS},           {ENOENT, ERROR_FILE_NOT_FOUND},     {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED}, {EWOULDBLOCK, ERROR_SHARING_VIOLATION}, {ENOSPC, ERROR_DISK_FULL},
      {EISDIR, ERROR_DIRECTORY},    {EEXIST, ERROR_FILE_EXISTS},        {EBUSY, ERROR_BUSY},
      {EPROTO, ERROR_GEN_FAILURE},
  };
  for (const auto& c : cases) EXPECT_EQ(win_error_from_errno(c.errno_value), c.expected) << c.errno_value;
}

TEST(WinErrors, WindowsNumbersMapBackToTheirErrno) {
  // Every errno with a number of its own comes back as itself.
  for (int e : {0, ENOENT, ENOTDIR, EMFILE, EACCES, EBADF, ENOMEM, EXDEV, EROFS, ENOMEDIUM, ESPIPE, EWOULDBLOCK,
                EDEADLK, ENOTSUP, EEXIST, EINVAL, EPIPE, ENOSPC, ENOSYS, ERANGE, EILSEQ, ENOTEMPTY, EBUSY,
                ENAMETOOLONG, ETIMEDOUT, EISDIR, ECANCELED, EIO, ELOOP})
    EXPECT_EQ(errno_from_win_error(win_error_from_errno(e)), e) << e;
  EXPECT_EQ(errno_from_win_error(ERROR_HANDLE_DISK_FULL), ENOSPC);
  EXPECT_EQ(errno_from_win_error(ERROR_GEN_FAILURE), EIO);
  EXPECT_EQ(errno_from_win_error(99999), EIO);
}

TEST(WinErrors, LastErrorIsPerThread) {
  set_last_error_from_errno(EACCES);
  uint32_t seen_elsewhere = 1;
  std::thread([&] { seen_elsewhere = get_last_error(); }).join();
  EXPECT_EQ(seen_elsewhere, ERROR_SUCCESS);
  EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);
}

TEST(WinErrors, TextsAreTheSystemsOwn) {
  EXPECT_EQ(system_error_text(ERROR_SHARING_VIOLATION),
            "The process cannot access the file because it is being used by another process.");
  EXPECT_EQ(system_error_text(99999), "Unknown error 99999.");
}

}  // namespace
}  // namespace qel
