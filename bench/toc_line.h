/* What the benchmark's own programs (floor.c, reference.c) share: the
 * table's lines with the default template, written as clefdex writes them,
 * and the output in large blocks. */

#ifndef CLEFDEX_BENCH_TOC_LINE_H
#define CLEFDEX_BENCH_TOC_LINE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>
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

/* Appends the line of the file `name` whose first `count` bytes are
 * `header`, when it is a Finale score. */
static void appendEntry(const char* name, size_t nameLength,
                        const unsigned char* header, size_t count) {
  if (!isFinale(header, count)) return;
  size_t titleLength = 0;
  if (count > kTitleOffset) {
    size_t room = count - kTitleOffset;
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

#endif
