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

enum {
  kHeaderSize = 1024,
  kTitleOffset = 216,
  kTitleMax = 64,
  kDirBlock = 256 * 1024,
  kOutBlock = 256 * 1024,
  kLineMax = 256 + 1 + kTitleMax + 2 /* name, TAB, title, CR LF */
};

struct linux_dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

static char dirBlock[kDirBlock] __attribute__((aligned(8)));
static char outBlock[kOutBlock];
static size_t outUsed;
static int outFd = STDOUT_FILENO;

static void flushOut(void) {
  size_t done = 0;
  while (done < outUsed) {
    ssize_t n = write(outFd, outBlock + done, outUsed - done);
    if (n < 0) _exit(1);
    done += (size_t)n;
  }
  outUsed = 0;
}

static int isScoreName(const char* name, size_t length) {
  if (length < 4) return 0;
  const char* ext = name + length - 4;
  return ext[0] == '.' && (ext[1] | 0x20) == 'm' && (ext[2] | 0x20) == 'u' &&
         (ext[3] | 0x20) == 's';
}

static int isFinale(const unsigned char* header, size_t count) {
  static const char kSignature[] = "ENIGMA BINARY FILE";
  const size_t length = sizeof kSignature - 1;
  return count >= length && memcmp(header, kSignature, length) == 0 &&
         (count == length || header[length] == 0);
}

static void listEntry(int dirFd, const char* name, size_t nameLength) {
  unsigned char header[kHeaderSize];
  int fd = openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t count = read(fd, header, sizeof header);
  close(fd);
  if (count < 0 || !isFinale(header, (size_t)count)) return;

  size_t titleLength = 0;
  if ((size_t)count > kTitleOffset) {
    size_t room = (size_t)count - kTitleOffset;
    titleLength = room < kTitleMax ? room : kTitleMax;
    const unsigned char* end = memchr(header + kTitleOffset, 0, titleLength);
    if (end) titleLength = (size_t)(end - (header + kTitleOffset));
  }
  if (outUsed + kLineMax > kOutBlock) flushOut();
  char* line = outBlock + outUsed;
  memcpy(line, name, nameLength);
  line += nameLength;
  *line++ = '\t';
  memcpy(line, header + kTitleOffset, titleLength);
  line += titleLength;
  *line++ = '\r';
  *line++ = '\n';
  outUsed = (size_t)(line - outBlock);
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
