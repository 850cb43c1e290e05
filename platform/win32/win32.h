#pragma once

// What the Win32 files of the platform layer share: handles, the system's
// error codes, UTF-16 conversions and the device on a handle.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/device.h"
#include "platform/io_error.h"
#include "platform/native_name.h"
#include "platform/output.h"

namespace clefdex::platform::win32 {

// The system's error codes that the failure messages word themselves; every
// other code is reported by its number ("I/O error 32" for a sharing
// violation, "I/O error 112" for a full disk).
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

// A handle that is closed when its owner goes, so that one opened just
// before an allocation that fails is not left behind.
class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  HANDLE Get() const { return handle_; }
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Reset(HANDLE handle) {
    Close();
    handle_ = handle;
  }
  void Close() {
    if (IsOpen()) CloseHandle(Release());
  }

 private:
  HANDLE handle_;
};

// `text` in the code page `codePage`, as UTF-16.
inline std::wstring ToUtf16(UINT codePage, std::string_view text) {
  if (text.empty()) return {};
  int size = static_cast<int>(text.size());
  int length =
      MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
  return wide;
}

// UTF-16 `wide` in the code page `codePage`. For the ANSI code page this is
// the conversion the "A" functions make of a name: a character the code page
// lacks becomes its best-fit look-alike (U+0141, L with stroke, becomes "L"
// in code page 1252) or "?".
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

// ANSI text in UTF-16, as the "A" functions pass a name on to the system.
inline std::wstring FromAnsi(std::string_view text) { return ToUtf16(CP_ACP, text); }

inline bool AnsiIsUtf8() { return GetACP() == CP_UTF8; }

// A native name holds the UTF-16 units of the name, as their bytes.
inline NativeName NativeNameOfWide(std::wstring_view wide) {
  return NativeName(std::string(reinterpret_cast<const char*>(wide.data()),
                                wide.size() * sizeof(wchar_t)));
}

inline std::wstring Wide(const NativeName& name) {
  const std::string& units = name.Units();
  std::wstring wide(units.size() / sizeof(wchar_t), L'\0');
  std::memcpy(wide.data(), units.data(), wide.size() * sizeof(wchar_t));
  return wide;
}

// Whether `handle` writes to the console screen, as the WriteConsole
// documentation has it told: GetConsoleMode succeeds on console handles
// alone. It needs a handle that may read (GENERIC_READ); a console handed
// over for writing alone fails it, and is written as any character device
// is, its bytes read in the console's own output code page.
inline bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// Writes UTF-8 `text` to the console, allocating nothing (terminal.cpp).
void WriteConsoleUtf8(HANDLE console, std::string_view text);

// Routes the console's control events to the blanking of the status line
// (terminal.cpp).
void HandleConsoleControl();

// The full path of `path` as the system resolves it (folder.cpp).
std::wstring FullPathOf(const std::wstring& path);

// The kind of file that `handle` is; a failure to tell throws
// (standard_stream.cpp).
DWORD FileTypeOf(HANDLE handle);

// One read of the start of a file just opened (standard_stream.cpp).
std::size_t ReadOnce(HANDLE file, std::span<unsigned char> buffer);

// Whether `file`, opened on the stream `stream`, is the disk file that
// standard output writes to (standard_stream.cpp).
bool IsStandardOutputHandle(HANDLE file, const std::wstring& stream);

// The file `path` opened for its check alone (output.cpp).
std::unique_ptr<OpenedOutput> OpenFileToCheck(const std::wstring& path);

// A file, device or the console on a handle. WriteFile passes the bytes as
// they are: there is no text mode that could turn CR LF into CR CR LF. The
// console gets UTF-8 text from the output, written as its characters.
class HandleDevice : public Device {
 public:
  HandleDevice(HANDLE handle, bool closeOnClose)
      : handle_(handle),
        closeOnClose_(closeOnClose),
        isTerminal_(IsConsole(handle)) {}

  ~HandleDevice() override {
    if (closeOnClose_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  std::size_t Write(const char* data, std::size_t size) override {
    if (isTerminal_) {
      WriteConsoleUtf8(handle_, {data, size});
      return size;
    }
    DWORD written = 0;
    if (!WriteFile(handle_, data, static_cast<DWORD>(size), &written,
                   nullptr)) {
      throw LastError();
    }
    return written;
  }

  // Standard output stays open for the failure report.
  void Close() override {
    if (!closeOnClose_) return;
    HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    if (!CloseHandle(handle)) throw LastError();
  }

  bool IsTerminal() const override { return isTerminal_; }
  HANDLE Handle() const { return handle_; }

 private:
  HANDLE handle_;
  bool closeOnClose_;
  bool isTerminal_;
};

}  // namespace clefdex::platform::win32
