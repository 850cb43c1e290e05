/* A file system that reports the size of every regular file as 0, as some
 * FUSE file systems do, though it hands over the file's bytes to whoever
 * reads it past that size: a FUSE passthrough to a folder, without direct
 * I/O, so that the kernel itself reads each file as empty, but with direct
 * I/O for an open that asks for it (O_DIRECT), whose reads then reach this
 * server. It serves reads alone: nothing can be written.
 *
 *   sizeless_fs FOLDER MOUNTPOINT
 *
 * It stays in the foreground until the file system is unmounted. */

#define FUSE_USE_VERSION 312
#define _GNU_SOURCE 1

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static const char* g_folder;

/* The backing path of `path` (which begins with "/"), in `buffer`. */
static const char* Backing(const char* path, char* buffer, size_t size) {
  snprintf(buffer, size, "%s%s", g_folder, path);
  return buffer;
}

static int SizelessGetattr(const char* path, struct stat* info,
                           struct fuse_file_info* file) {
  (void)file;
  char backing[4096];
  if (lstat(Backing(path, backing, sizeof backing), info) != 0) return -errno;
  if (S_ISREG(info->st_mode)) {
    info->st_size = 0;
    info->st_blocks = 0;
  }
  return 0;
}

static int SizelessOpen(const char* path, struct fuse_file_info* file) {
  char backing[4096];
  int fd = open(Backing(path, backing, sizeof backing),
                file->flags & ~(O_CREAT | O_TRUNC | O_DIRECT));
  if (fd < 0) return -errno;
  file->fh = (uint64_t)fd;
  file->direct_io = (file->flags & O_DIRECT) != 0;
  return 0;
}

static int SizelessRead(const char* path, char* buffer, size_t size,
                        off_t offset, struct fuse_file_info* file) {
  (void)path;
  ssize_t count = pread((int)file->fh, buffer, size, offset);
  return count >= 0 ? (int)count : -errno;
}

static int SizelessRelease(const char* path, struct fuse_file_info* file) {
  (void)path;
  close((int)file->fh);
  return 0;
}

static const struct fuse_operations kOperations = {
    .getattr = SizelessGetattr,
    .open = SizelessOpen,
    .read = SizelessRead,
    .release = SizelessRelease,
};

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s FOLDER MOUNTPOINT\n", argv[0]);
    return 2;
  }
  g_folder = realpath(argv[1], NULL);
  if (!g_folder) {
    perror(argv[1]);
    return 2;
  }
  char* fuseArgv[] = {argv[0], "-o", "default_permissions"};
  struct fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
  struct fuse* fs = fuse_new(&args, &kOperations, sizeof kOperations, NULL);
  if (!fs) return 1;
  if (fuse_mount(fs, argv[2]) != 0) {
    fuse_destroy(fs);
    return 1;
  }
  int status = fuse_loop(fs);
  fuse_unmount(fs);
  fuse_destroy(fs);
  return status == 0 ? 0 : 1;
}
