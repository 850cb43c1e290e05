/* What the job costs with many requests in flight from one thread, as the
 * yardstick for slow storage (a cold disk, a network share):
 *   bench_reference DIR
 * writes to standard output the same bytes as "clefdex DIR" with the
 * default template (see floor.c), from the same listing, while it keeps up
 * to 64 files being opened, read (1024 bytes) and closed at once through
 * io_uring: each file one linked chain of three requests on a descriptor
 * of the ring's own (openat direct, read, close direct). Lines come out in
 * listing order. Unreadable files are skipped without a message. */

#define _GNU_SOURCE
#include <fcntl.h>
#include <liburing.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>

#include "toc_line.h"

enum { kDepth = 64 };

struct Slot {
  const char* name;
  size_t nameLength;
  int pending;   /* requests of its chain not yet completed */
  int count;     /* the read's result */
  unsigned char header[kHeaderSize];
};

static struct io_uring ring;
static struct Slot slots[kDepth];

/* Every name ending in ".mus", in listing order, in one block. */
static char* names;
static size_t namesUsed, namesSize;
static size_t* starts;
static size_t nameCount, startsSize;

static void listFolder(int dirFd) {
  for (;;) {
    long size = syscall(SYS_getdents64, dirFd, dirBlock, sizeof dirBlock);
    if (size <= 0) return;
    for (long at = 0; at < size;) {
      const struct linux_dirent64* entry =
          (const struct linux_dirent64*)(dirBlock + at);
      size_t length = strlen(entry->d_name);
      if (isScoreName(entry->d_name, length)) {
        if (namesUsed + length + 1 > namesSize) {
          namesSize = 2 * namesSize + length + 4096;
          names = realloc(names, namesSize);
        }
        if (nameCount == startsSize) {
          startsSize = 2 * startsSize + 1024;
          starts = realloc(starts, startsSize * sizeof *starts);
        }
        if (!names || !starts) exit(1);
        starts[nameCount++] = namesUsed;
        memcpy(names + namesUsed, entry->d_name, length + 1);
        namesUsed += length + 1;
      }
      at += entry->d_reclen;
    }
  }
}

static void queueFile(int dirFd, size_t index) {
  const unsigned slot = (unsigned)(index % kDepth);
  struct Slot* s = &slots[slot];
  s->name = names + starts[index];
  s->nameLength = strlen(s->name);
  s->pending = 3;
  s->count = -1;
  struct io_uring_sqe* sqe = io_uring_get_sqe(&ring);
  io_uring_prep_openat_direct(sqe, dirFd, s->name,
                              O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, slot);
  sqe->flags |= IOSQE_IO_LINK;
  io_uring_sqe_set_data64(sqe, slot * 4u + 0);
  sqe = io_uring_get_sqe(&ring);
  io_uring_prep_read(sqe, (int)slot, s->header, kHeaderSize, 0);
  sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_LINK;
  io_uring_sqe_set_data64(sqe, slot * 4u + 1);
  sqe = io_uring_get_sqe(&ring);
  io_uring_prep_close_direct(sqe, slot);
  io_uring_sqe_set_data64(sqe, slot * 4u + 2);
}

static void handle(struct io_uring_cqe* cqe) {
  const uint64_t data = io_uring_cqe_get_data64(cqe);
  struct Slot* s = &slots[data / 4];
  if (data % 4 == 1) s->count = cqe->res;
  --s->pending;
}

int main(int argc, char** argv) {
  int dirFd = open(argc > 1 ? argv[1] : ".",
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 1;
  listFolder(dirFd);
  if (io_uring_queue_init(kDepth * 4, &ring, 0) != 0 ||
      io_uring_register_files_sparse(&ring, kDepth) != 0) {
    fputs("bench_reference: io_uring cannot be had here\n", stderr);
    return 1;
  }
  size_t queued = 0;
  for (size_t next = 0; next < nameCount; ++next) {
    while (queued < nameCount && queued < next + kDepth) queueFile(dirFd, queued++);
    struct Slot* s = &slots[next % kDepth];
    while (s->pending > 0) {
      struct io_uring_cqe* cqe;
      if (io_uring_submit_and_wait(&ring, 1) < 0) return 1;
      unsigned head, seen = 0;
      io_uring_for_each_cqe(&ring, head, cqe) {
        handle(cqe);
        ++seen;
      }
      io_uring_cq_advance(&ring, seen);
    }
    if (s->count >= 0) {
      appendEntry(s->name, s->nameLength, s->header, (size_t)s->count);
    }
  }
  flushOut();
  return 0;
}
