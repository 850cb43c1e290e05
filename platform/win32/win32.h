#pragma once

// What the Win32 files of the platform layer share. Text passes through the
// program in the ANSI code page and reaches the system through the UTF-16
// ("W") functions; the console is written in UTF-16.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/device.h"
#include "platform/io_error.h"
#include "platform/native_name.h"
#include "platform/output.h"

namespace clefdex::platform::win32 {

// The codes that the failure texts word themselves; any other is reported
// by its number ("I/O error 32" for a sharing violation).
inline EInOutError ErrorFromCode(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_ACCESS_DENIED:
      return EInOutError(static_cast<int>(code));
    default:
      return NumberedIoError(static_cast<int>(code));
  }
}

inline EInOutError LastError() { return ErrorFromCode(GetLastError()); }

// For a handle that only looks: every other user is let in.
inline constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens a name that came from outside (the command line, a listing, a
// handle's final path), which may lead to a named pipe: its server is let
// identify the program but never act as it (SECURITY_SQOS_PRESENT with
// SECURITY_IDENTIFICATION; without them it would be given full
// impersonation).
inline HANDLE OpenOutsideName(const wchar_t* name, DWORD access, DWORD share,
                              DWORD creation,
                              DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileW(name, access, share, nullptr, creation,
                     flags | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                     nullptr);
}

// A handle closed when its owner goes, so that none is left behind by an
// allocation that fails.
class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { Reset(INVALID_HANDLE_VALUE); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  HANDLE Get() const { return handle_; }
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Reset(HANDLE handle) {
    if (IsOpen()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

// UTF-16 `wide` in the code page `codePage`. In the ANSI code page a
// character it lacks becomes its best-fit look-alike or "?", as the "A"
// functions give a name.
inline std::string FromUtf16(UINT codePage, std::wstring_view wide) {
  if (wide.empty()) return {};
  int size = static_cast<int>(wide.size());
  int length = WideCharToMultiByte(codePage, 0, wide.data(), size, nullptr, 0,
                                   nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), size, text.data(), length,
                      nullptr, nullptr);
  return text;
}

inline bool AnsiIsUtf8() { return GetACP() == CP_UTF8; }

// The UTF-16 units that a native name holds as their bytes.
inline std::wstring Wide(const NativeName& name) {
  const std::string& units = name.Units();
  std::wstring wide(units.size() / sizeof(wchar_t), L'\0');
  std::memcpy(wide.data(), units.data(), wide.size() * sizeof(wchar_t));
  return wide;
}

// The path that `fill(buffer, size)` writes, where it returns the length
// written, the size it needs when that is more, or 0 on failure (empty).
template <class Fill>
std::wstring GrownPath(Fill fill) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = fill(path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    const bool whole = length < path.size();
    path.resize(length);
    if (whole) return path;
  }
}

// The full path of `path` as the system resolves it ("\\.\CON" for
// "con.txt"); empty where it cannot say (folder.cpp).
std::wstring FullPathOf(const std::wstring& path);

// Writes UTF-8 `text` to the console as its characters, allocating nothing
// (terminal.cpp).
void WriteConsoleUtf8(HANDLE console, std::string_view text);

// Has the console's control events blank the status line (terminal.cpp).
void HandleConsoleControl();

// What GetFileType says of `handle`; a failure to tell throws.
inline DWORD FileTypeOf(HANDLE handle) {
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    throw LastError();
  }
  return type;
}

inline std::uint64_t SizeOf(HANDLE file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) throw LastError();
  return static_cast<std::uint64_t>(size.QuadPart);
}

// One read, from where `file` is: the caller compares what it brings with
// the size, so a short read is a doubt rather than a reason to read on.
inline std::size_t ReadOnce(HANDLE file, std::span<unsigned char> buffer) {
  DWORD count = 0;
  if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &count,
                nullptr)) {
    throw LastError();
  }
  return count;
}

// The size of the disk file `file` and, where it is a File, its start, read
// from where the handle stands; a failure of either is kept as the facts'.
inline void ReadFileFacts(HANDLE file, FileFacts& facts) {
  try {
    facts.size = SizeOf(file);
    if (facts.kind == FileFacts::Kind::File) {
      facts.startCount = ReadOnce(file, facts.start);
    }
  } catch (const EInOutError& failure) {
    facts.failure = failure;
  }
}

// Whether `file`, opened on the stream `stream` (see StreamOf), is the disk
// file that standard output writes to (standard_stream.cpp).
bool IsStandardOutputHandle(HANDLE file, const std::wstring& stream);

// Whether `file`, opened on `fileStream`, and `other` are one file and one
// stream of it (standard_stream.cpp).
bool SameFile(HANDLE file, const std::wstring& fileStream, HANDLE other);

// A standard stream as the process was handed it (standard_stream.cpp).
ExaminedOutput ExamineStandardStream(StandardStream stream);

// The facts of the file `path`, opened to be examined alone, as a File or a
// WriteOnlyFile; none where it does not exist (output.cpp).
std::optional<FileFacts> FactsOfFileToCheck(const std::wstring& path);

// Whether `handle` is open on a disk file, whose writes the system may
// still hold in its buffers (a share's write-behind) when WriteFile returns.
inline bool IsDiskFile(HANDLE handle) noexcept {
  return GetFileType(handle) == FILE_TYPE_DISK;
}

// Whether `handle` may only append to its file: FILE_APPEND_DATA without
// FILE_WRITE_DATA (standard_stream.cpp).
bool AppendsOnly(HANDLE handle) noexcept;

// Where a write to a handle goes.
enum class WritePlace { Position, End };

// Writes some of the bytes to `handle`, all of them to the console, which
// is written their characters (WriteConsoleUtf8); throws EInOutError. At
// the End, the write says so itself (an offset of 0xFFFFFFFF, 0xFFFFFFFF,
// as WriteFile documents), rather than leave it to the handle's access:
// only a local file system is promised to append for FILE_APPEND_DATA.
inline std::size_t WriteToHandle(HANDLE handle, bool console, WritePlace place,
                                 const char* data, std::size_t size) {
  if (console) {
    WriteConsoleUtf8(handle, {data, size});
    return size;
  }
  OVERLAPPED atEnd{};
  atEnd.Offset = 0xFFFFFFFF;
  atEnd.OffsetHigh = 0xFFFFFFFF;
  DWORD written = 0;
  if (!WriteFile(handle, data, static_cast<DWORD>(size), &written,
                 place == WritePlace::End ? &atEnd : nullptr)) {
    throw LastError();
  }
  return written;
}

// Where the writes to `handle` go: a disk file that may only append is
// written at its end.
inline WritePlace WritePlaceOf(HANDLE handle) noexcept {
  return IsDiskFile(handle) && AppendsOnly(handle) ? WritePlace::End
                                                   : WritePlace::Position;
}

// Writes the system's buffers of the disk file `handle` to the file and
// throws what that reports: a full share or a quota may show only here,
// and CloseHandle reports no error of a buffered write (FlushFileBuffers).
// A pipe's flush waits for its reader and the console's fails by design,
// so only a disk file is flushed.
inline void FlushWritten(HANDLE handle) {
  if (!FlushFileBuffers(handle)) throw LastError();
}

// A file, device or the console on a handle. WriteFile passes the bytes as
// they are; the console is written the UTF-8 text as its characters. A
// console handle is told by GetConsoleMode, which a handle that may not
// read fails: such a console is written as any device is.
class HandleDevice : public Device {
 public:
  // The console is told by GetConsoleMode; it takes UTF-8, written as
  // UTF-16, and shows the characters the bytes mean.
  HandleDevice(HANDLE handle, bool closeOnClose)
      : Device(FactsOf(handle)),
        handle_(handle),
        closeOnClose_(closeOnClose),
        diskFile_(IsDiskFile(handle)),
        place_(WritePlaceOf(handle)) {}

  ~HandleDevice() override {
    if (closeOnClose_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  std::size_t Write(const char* data, std::size_t size) override {
    const std::size_t written =
        WriteToHandle(handle_, IsTerminal(), place_, data, size);
    wrote_ = wrote_ || written > 0;
    return written;
  }

  // The table's own file is flushed before it is closed, so that a write
  // the system held back fails the run rather than leave a short table.
  // A standard stream stays open, for the failure report; a disk file it
  // was written to is flushed all the same.
  void Close() override {
    if (!closeOnClose_) {
      if (diskFile_ && wrote_) FlushWritten(handle_);
      return;
    }
    UniqueHandle handle(std::exchange(handle_, INVALID_HANDLE_VALUE));
    if (diskFile_) FlushWritten(handle.Get());
    if (!CloseHandle(handle.Release())) throw LastError();
  }

  static DeviceFacts FactsOf(HANDLE handle) noexcept {
    DWORD mode = 0;
    const bool console = GetConsoleMode(handle, &mode) != 0;
    return {.handle = reinterpret_cast<std::intptr_t>(handle),
            .isTerminal = console,
            .charset = console ? Charset::Unicode : Charset::EightBit};
  }

 private:
  HANDLE handle_;
  bool closeOnClose_;
  bool diskFile_;
  WritePlace place_;
  bool wrote_ = false;
};

}  // namespace clefdex::platform::win32
