/* What the job costs with 64 threads, each opening, reading and closing
 * one file at a time, as the second yardstick for slow storage:
 *   bench_threads DIR
 * writes to standard output the same bytes as "clefdex DIR" with the
 * default template (see floor.c), from the same listing. The threads take
 * the listing's names in turn; the lines come out in listing order once
 * every file is read. Unreadable files are skipped without a message. */

#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>

#include "toc_line.h"

enum { kThreads = 64 };

static int dirFd;
static char** names;
static size_t nameCount, namesSize;
static unsigned char* headers;
static int* counts;
static atomic_size_t next;

static void listFolder(void) {
  for (;;) {
    long size = syscall(SYS_getdents64, dirFd, dirBlock, sizeof dirBlock);
    if (size <= 0) return;
    for (long at = 0; at < size;) {
      const struct linux_dirent64* entry =
          (const struct linux_dirent64*)(dirBlock + at);
      if (isScoreName(entry->d_name, strlen(entry->d_name))) {
        if (nameCount == namesSize) {
          namesSize = 2 * namesSize + 1024;
          names = realloc(names, namesSize * sizeof *names);
          if (!names) exit(1);
        }
        names[nameCount] = strdup(entry->d_name);
        if (!names[nameCount++]) exit(1);
      }
      at += entry->d_reclen;
    }
  }
}

static void* readFiles(void* unused) {
  (void)unused;
  for (;;) {
    const size_t index = atomic_fetch_add(&next, 1);
    if (index >= nameCount) return NULL;
    counts[index] = -1;
    const int fd = openat(dirFd, names[index], O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    counts[index] = (int)pread(fd, headers + index * kHeaderSize, kHeaderSize, 0);
    close(fd);
  }
}

int main(int argc, char** argv) {
  dirFd = open(argc > 1 ? argv[1] : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 1;
  listFolder();
  headers = malloc(nameCount * kHeaderSize + 1);
  counts = malloc(nameCount * sizeof *counts + 1);
  if (!headers || !counts) return 1;
  pthread_t threads[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    if (pthread_create(&threads[i], NULL, readFiles, NULL) != 0) return 1;
  }
  for (int i = 0; i < kThreads; ++i) pthread_join(threads[i], NULL);
  for (size_t i = 0; i < nameCount; ++i) {
    if (counts[i] >= 0) {
      appendEntry(names[i], strlen(names[i]), headers + i * kHeaderSize,
                  (size_t)counts[i]);
    }
  }
  flushOut();
  return 0;
}
