/* A slow file system, as a file server over a network is: a FUSE
 * passthrough to a folder that answers each request after a given delay,
 * serving many requests at once on many threads. For the benchmark, and for
 * the tests of reads kept in flight, it also fails on purpose: a name that
 * holds "fail-open" cannot be opened (EIO), one that holds "fail-read"
 * cannot be read (EIO), one that holds "would-wait" is refused every read
 * as one that would wait (EAGAIN), one that holds "no-descriptor" cannot
 * be opened for want of descriptors (EMFILE), one that holds "interrupted"
 * is refused every read as interrupted (EINTR), one that holds "no-seek"
 * opens as a regular file that cannot seek (a streaming file system's),
 * and one that holds "direct-zero" claims a size of 0 and is read past it
 * by direct I/O. A name that holds "once-emfile" or "once-enfile" is
 * refused its first open only, for want of descriptors (EMFILE, ENFILE), as
 * a server short of handles for a moment. A name that holds "cached" is
 * answered at once, as one the client holds in its cache. With --untyped
 * its listing gives no entry's type, as a network file system's cached
 * listing may not.
 *
 *   slow_fs FOLDER MOUNTPOINT DELAY_MICROSECONDS [--untyped] [FUSE options]
 *
 * It stays in the foreground until the file system is unmounted. */

#define FUSE_USE_VERSION 312
#define _GNU_SOURCE 1

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const char* g_folder;
static long g_delayMicroseconds;
static int g_untyped;

static int Marked(const char* path, const char* mark);

/* Each request for `path` waits before it is answered, as one sent over a
 * network, unless the client holds the file in its cache. */
static void Delay(const char* path) {
  if (g_delayMicroseconds <= 0 || (path && Marked(path, "cached"))) return;
  struct timespec wait = {g_delayMicroseconds / 1000000,
                          (g_delayMicroseconds % 1000000) * 1000};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

/* The backing path of `path` (which begins with "/"), in `buffer`. */
static const char* Backing(const char* path, char* buffer, size_t size) {
  snprintf(buffer, size, "%s%s", g_folder, path);
  return buffer;
}

static int Marked(const char* path, const char* mark) {
  const char* name = strrchr(path, '/');
  return strstr(name ? name + 1 : path, mark) != NULL;
}

/* Whether this is the first open asked for `path`: the paths already
 * opened are kept, up to a few hundred. */
static int FirstOpen(const char* path) {
  static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  static char opened[256][256];
  static int count;
  int first = 1;
  pthread_mutex_lock(&lock);
  for (int i = 0; i < count && first; ++i) first = strcmp(opened[i], path) != 0;
  if (first && count < 256) snprintf(opened[count++], sizeof opened[0], "%s", path);
  pthread_mutex_unlock(&lock);
  return first;
}

static int SlowGetattr(const char* path, struct stat* info,
                       struct fuse_file_info* file) {
  (void)file;
  char backing[4096];
  Delay(path);
  if (lstat(Backing(path, backing, sizeof backing), info) != 0) return -errno;
  if (Marked(path, "direct-zero")) info->st_size = 0;
  return 0;
}

static int SlowReadlink(const char* path, char* target, size_t size) {
  char backing[4096];
  Delay(path);
  ssize_t length = readlink(Backing(path, backing, sizeof backing), target,
                            size - 1);
  if (length < 0) return -errno;
  target[length] = '\0';
  return 0;
}

static int SlowReaddir(const char* path, void* buffer, fuse_fill_dir_t fill,
                       off_t offset, struct fuse_file_info* file,
                       enum fuse_readdir_flags flags) {
  (void)offset;
  (void)file;
  (void)flags;
  char backing[4096];
  Delay(NULL);
  DIR* dir = opendir(Backing(path, backing, sizeof backing));
  if (!dir) return -errno;
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    struct stat info = {0};
    info.st_ino = entry->d_ino;
    info.st_mode = g_untyped ? 0 : (mode_t)DTTOIF(entry->d_type);
    if (fill(buffer, entry->d_name, &info, 0, 0)) break;
  }
  closedir(dir);
  return 0;
}

static int SlowOpen(const char* path, struct fuse_file_info* file) {
  char backing[4096];
  Delay(path);
  if (Marked(path, "fail-open")) return -EIO;
  if (Marked(path, "no-descriptor")) return -EMFILE;
  if (Marked(path, "once-emfile") && FirstOpen(path)) return -EMFILE;
  if (Marked(path, "once-enfile") && FirstOpen(path)) return -ENFILE;
  int fd = open(Backing(path, backing, sizeof backing),
                file->flags & ~(O_CREAT | O_TRUNC));
  if (fd < 0) return -errno;
  file->fh = (uint64_t)fd;
  if (Marked(path, "no-seek")) file->nonseekable = 1;
  if (Marked(path, "direct-zero")) file->direct_io = 1;
  return 0;
}

static int SlowRead(const char* path, char* buffer, size_t size, off_t offset,
                    struct fuse_file_info* file) {
  Delay(path);
  if (Marked(path, "fail-read")) return -EIO;
  if (Marked(path, "would-wait")) return -EAGAIN;
  if (Marked(path, "interrupted")) return -EINTR;
  ssize_t count = pread((int)file->fh, buffer, size, offset);
  return count >= 0 ? (int)count : -errno;
}

static int SlowFlush(const char* path, struct fuse_file_info* file) {
  (void)file;
  Delay(path);
  return 0;
}

static int SlowRelease(const char* path, struct fuse_file_info* file) {
  (void)path;
  close((int)file->fh);
  return 0;
}

/* Many requests at once: the kernel may keep up to this many background
 * requests (reads ahead, releases) waiting on the server. */
static void* SlowInit(struct fuse_conn_info* connection,
                      struct fuse_config* config) {
  (void)config;
  connection->max_background = 256;
  connection->congestion_threshold = 192;
  return NULL;
}

static const struct fuse_operations kOperations = {
    .getattr = SlowGetattr,
    .readlink = SlowReadlink,
    .open = SlowOpen,
    .read = SlowRead,
    .flush = SlowFlush,
    .release = SlowRelease,
    .readdir = SlowReaddir,
    .init = SlowInit,
};

enum { kThreads = 256 };

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr,
            "usage: %s FOLDER MOUNTPOINT DELAY_MICROSECONDS [--untyped] "
            "[FUSE options]\n",
            argv[0]);
    return 2;
  }
  g_folder = realpath(argv[1], NULL);
  if (!g_folder) {
    perror(argv[1]);
    return 2;
  }
  g_delayMicroseconds = atol(argv[3]);
  /* Every user may read (the tests run clefdex as another user too). */
  char* fuseArgv[64] = {argv[0], "-o", "allow_other,default_permissions"};
  int fuseArgc = 3;
  int first = 4;
  if (argc > first && strcmp(argv[first], "--untyped") == 0) {
    g_untyped = 1;
    ++first;
  }
  for (int i = first; i < argc && fuseArgc < 63; ++i) {
    fuseArgv[fuseArgc++] = argv[i];
  }
  struct fuse_args args = FUSE_ARGS_INIT(fuseArgc, fuseArgv);
  struct fuse* fs = fuse_new(&args, &kOperations, sizeof kOperations, NULL);
  if (!fs) return 1;
  if (fuse_mount(fs, argv[2]) != 0) {
    fuse_destroy(fs);
    return 1;
  }
  /* Served on many threads, each reading requests from a descriptor of its
   * own, as a file server serves many clients. */
  struct fuse_loop_config* loop = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(loop, kThreads);
  fuse_loop_cfg_set_idle_threads(loop, kThreads);
  fuse_loop_cfg_set_clone_fd(loop, 1);
  int status = fuse_loop_mt(fs, loop);
  fuse_loop_cfg_destroy(loop);
  fuse_unmount(fs);
  fuse_destroy(fs);
  return status == 0 ? 0 : 1;
}
