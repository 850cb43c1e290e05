/* The least work a table of contents of a folder can cost on Linux, as the
 * yardstick the benchmark holds clefdex against:
 *   bench_floor DIR [FILE]
 * writes to FILE (created or emptied), or else to standard output, the same
 * bytes as "clefdex DIR [FILE]" with the default template: for each entry whose name ends in ".mus" (any ASCII case), in
 * directory order, whose first bytes are "ENIGMA BINARY FILE" and a zero
 * byte, the name, a TAB, the title (offset 216, at most 64 characters, up to
 * the first zero byte) and CR LF.
 *
 * Only the system calls the job cannot do without: the directory read in
 * large blocks with getdents64, for each matching name one openat relative
 * to the directory, one read of 1024 bytes and one close, and the output
 * written in large blocks. No stat, no allocation per entry. Unreadable
 * files are skipped without a message. */

#define _GNU_SOURCE
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "toc_line.h"

static void listEntry(int dirFd, const char* name, size_t nameLength) {
  unsigned char header[kHeaderSize];
  int fd = openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t count = read(fd, header, sizeof header);
  close(fd);
  if (count >= 0) appendEntry(name, nameLength, header, (size_t)count);
}

int main(int argc, char** argv) {
  if (argc > 2) {
    outFd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (outFd < 0) return 1;
  }
  int dirFd = open(argc > 1 ? argv[1] : ".",
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    for (;;) {
      long size = syscall(SYS_getdents64, dirFd, dirBlock, sizeof dirBlock);
      if (size <= 0) break;
      for (long at = 0; at < size;) {
        const struct linux_dirent64* entry =
            (const struct linux_dirent64*)(dirBlock + at);
        size_t nameLength = strlen(entry->d_name);
        if (isScoreName(entry->d_name, nameLength)) {
          listEntry(dirFd, entry->d_name, nameLength);
        }
        at += entry->d_reclen;
      }
    }
    close(dirFd);
  }
  flushOut();
  return outFd == STDOUT_FILENO || close(outFd) == 0 ? 0 : 1;
}
