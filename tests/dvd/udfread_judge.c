/* The outside judge of our UDF images: lists every file that libudfread
 * finds in an image with its size and an FNV-1a 64 hash of the bytes it
 * reads, one line each: "<path>\t<size>\t<hash>", folders as "<path>/".
 *
 *   udfread_judge IMAGE
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <udfread/udfread.h>

static int list(udfread *udf, const char *path) {
  UDFDIR *dir = udfread_opendir(udf, path);
  if (!dir) {
    fprintf(stderr, "cannot open folder %s\n", path);
    return 1;
  }
  struct udfread_dirent entry;
  int faults = 0;
  while (udfread_readdir(dir, &entry)) {
    if (!strcmp(entry.d_name, ".") || !strcmp(entry.d_name, "..")) continue;
    char child[4096];
    snprintf(child, sizeof child, "%s%s%s", path, strcmp(path, "/") ? "/" : "", entry.d_name);
    if (entry.d_type == UDF_DT_DIR) {
      printf("%s/\n", child);
      faults += list(udf, child);
      continue;
    }
    UDFFILE *file = udfread_file_open(udf, child);
    if (!file) {
      fprintf(stderr, "cannot open file %s\n", child);
      ++faults;
      continue;
    }
    uint64_t hash = 1469598103934665603ULL;
    int64_t total = 0;
    unsigned char buffer[65536];
    ssize_t got;
    while ((got = udfread_file_read(file, buffer, sizeof buffer)) > 0) {
      for (ssize_t i = 0; i < got; ++i) hash = (hash ^ buffer[i]) * 1099511628211ULL;
      total += got;
    }
    if (got < 0 || total != udfread_file_size(file)) {
      fprintf(stderr, "short read of %s\n", child);
      ++faults;
    }
    printf("%s\t%lld\t%016llx\n", child, (long long)total, (unsigned long long)hash);
    udfread_file_close(file);
  }
  udfread_closedir(dir);
  return faults;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
    return 2;
  }
  udfread *udf = udfread_init();
  if (!udf || udfread_open(udf, argv[1]) < 0) {
    fprintf(stderr, "libudfread cannot open %s\n", argv[1]);
    return 1;
  }
  printf("volume\t%s\n", udfread_get_volume_id(udf));
  const int faults = list(udf, "/");
  udfread_close(udf);
  return faults ? 1 : 0;
}
