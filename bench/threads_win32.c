/* The Windows program's yardstick under Wine: 64 threads, each opening,
 * reading and closing one file at a time, as bench/threads.c does on
 * Linux, cross-built with the program:
 *   bench_threads_win32.exe DIR
 * writes to standard output the same bytes as "clefdex DIR" with the
 * default template for a folder of names in the code page, from the same
 * listing. Unreadable files are skipped without a message. */

#include <windows.h>

#include <stdlib.h>
#include <string.h>

enum {
  kThreads = 64,
  kHeaderSize = 1024,
  kTitleOffset = 216,
  kTitleMax = 64,
};

static char folder[MAX_PATH];
static char** names;
static LONG nameCount;
static unsigned char* headers;
static int* counts;
static volatile LONG next = -1;

static int isScoreName(const char* name) {
  size_t length = strlen(name);
  if (length < 4) return 0;
  const char* ext = name + length - 4;
  return ext[0] == '.' && (ext[1] | 0x20) == 'm' && (ext[2] | 0x20) == 'u' &&
         (ext[3] | 0x20) == 's';
}

static void listFolder(void) {
  char pattern[MAX_PATH + 8];
  lstrcpynA(pattern, folder, MAX_PATH);
  lstrcatA(pattern, "\\*.mus");
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileExA(pattern, FindExInfoBasic, &found,
                                 FindExSearchNameMatch, NULL,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return;
  LONG size = 0;
  do {
    if (!isScoreName(found.cFileName)) continue;
    if (nameCount == size) {
      size = 2 * size + 1024;
      names = realloc(names, (size_t)size * sizeof *names);
      if (!names) ExitProcess(1);
    }
    names[nameCount] = _strdup(found.cFileName);
    if (!names[nameCount++]) ExitProcess(1);
  } while (FindNextFileA(find, &found));
  FindClose(find);
}

static DWORD WINAPI readFiles(LPVOID unused) {
  (void)unused;
  char path[2 * MAX_PATH + 2];
  for (;;) {
    const LONG index = InterlockedIncrement(&next);
    if (index >= nameCount) return 0;
    counts[index] = -1;
    lstrcpynA(path, folder, MAX_PATH);
    lstrcatA(path, "\\");
    lstrcatA(path, names[index]);
    HANDLE file = CreateFileA(path, GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) continue;
    DWORD count = 0;
    if (ReadFile(file, headers + (size_t)index * kHeaderSize, kHeaderSize,
                 &count, NULL)) {
      counts[index] = (int)count;
    }
    CloseHandle(file);
  }
}

/* The line of a Finale score, as clefdex writes it with the default
 * template: its name, a tab, its title, CR LF. */
static void writeEntry(HANDLE out, const char* name,
                       const unsigned char* header, size_t count) {
  static const char kSignature[] = "ENIGMA BINARY FILE";
  const size_t length = sizeof kSignature - 1;
  if (count < length || memcmp(header, kSignature, length) != 0 ||
      (count > length && header[length] != 0)) {
    return;
  }
  size_t titleLength = 0;
  if (count > kTitleOffset) {
    size_t room = count - kTitleOffset;
    titleLength = room < kTitleMax ? room : kTitleMax;
    const unsigned char* end = memchr(header + kTitleOffset, 0, titleLength);
    if (end) titleLength = (size_t)(end - (header + kTitleOffset));
  }
  char line[MAX_PATH + kTitleMax + 4];
  size_t used = strlen(name);
  memcpy(line, name, used);
  line[used++] = '\t';
  memcpy(line + used, header + kTitleOffset, titleLength);
  used += titleLength;
  line[used++] = '\r';
  line[used++] = '\n';
  DWORD written;
  WriteFile(out, line, (DWORD)used, &written, NULL);
}

int main(int argc, char** argv) {
  lstrcpynA(folder, argc > 1 ? argv[1] : ".", MAX_PATH);
  listFolder();
  headers = malloc((size_t)nameCount * kHeaderSize + 1);
  counts = malloc((size_t)nameCount * sizeof *counts + 1);
  if (!headers || !counts) return 1;
  HANDLE threads[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    threads[i] = CreateThread(NULL, 64 * 1024, readFiles, NULL,
                              STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
    if (!threads[i]) return 1;
  }
  WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  for (LONG i = 0; i < nameCount; ++i) {
    if (counts[i] >= 0) {
      writeEntry(out, names[i], headers + (size_t)i * kHeaderSize,
                 (size_t)counts[i]);
    }
  }
  return 0;
}
