// The Windows console: its character set and width, the writing of UTF-8
// to it, and the blanking of the status line on Ctrl-C.

#include "platform/win32/win32.h"

#include <algorithm>
#include <atomic>

#include "platform/terminal.h"

namespace clefdex::platform {

using namespace win32;

namespace {

// Text is decoded and written in slices, through buffers on the stack:
// nothing is allocated, so the failure report reaches the console when
// memory has run out, or from a thread that crashed. A code page's text is
// decoded in smaller slices, as that takes a second buffer.
constexpr std::size_t kWriteSlice = 2048;
constexpr std::size_t kDecodeSlice = 512;

// How many bytes of `text`, at most `limit`, end on a character boundary of
// the code page `codePage` (CP_UTF8, or one of one or two bytes a
// character).
std::size_t WholeCharacters(UINT codePage, std::string_view text,
                            std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t end = 0;
  if (codePage == CP_UTF8) {
    end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
      --end;
    }
    return end > 0 ? end : limit;
  }
  while (end < limit) {
    const bool lead =
        IsDBCSLeadByteEx(codePage, static_cast<BYTE>(text[end])) != 0;
    if (lead && end + 2 > limit) break;
    end += lead ? 2 : 1;
  }
  return end > 0 ? end : limit;
}

// Calls `take` with each slice of `text`, of the code page `codePage`, in
// UTF-16.
template <std::size_t kSlice, class Take>
void ForEachSliceInUtf16(UINT codePage, std::string_view text, Take take) {
  wchar_t wide[kSlice];
  while (!text.empty()) {
    const std::size_t size = WholeCharacters(codePage, text, kSlice);
    const int length =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(size),
                            wide, static_cast<int>(kSlice));
    take(wide, length);
    text.remove_prefix(size);
  }
}

void AppendCodePageAsUtf8(UINT codePage, std::string_view text,
                          std::string& utf8) {
  ForEachSliceInUtf16<kDecodeSlice>(
      codePage, text, [&](const wchar_t* wide, int length) {
        char bytes[3 * kDecodeSlice];  // UTF-8 takes at most 3 bytes a unit
        const int count = WideCharToMultiByte(CP_UTF8, 0, wide, length, bytes,
                                              static_cast<int>(sizeof bytes),
                                              nullptr, nullptr);
        if (count > 0) utf8.append(bytes, static_cast<std::size_t>(count));
      });
}

// Few enough UTF-16 units for one console write on every Windows version.
constexpr std::size_t kConsoleSlice = 8192;

// Writes all of `text`, in slices that never part a surrogate pair.
void WriteConsoleText(HANDLE console, std::wstring_view text) {
  while (!text.empty()) {
    std::size_t count = std::min(text.size(), kConsoleSlice);
    if (count < text.size() && IS_HIGH_SURROGATE(text[count - 1])) --count;
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data(), static_cast<DWORD>(count),
                       &written, nullptr)) {
      throw LastError();
    }
    if (written == 0) throw EInOutError(io_code::SystemDiskFull);
    text.remove_prefix(written);
  }
}

// The console that the status line is drawn on and the columns it covers;
// read by the control handler, on a thread of its own. The console is set
// before the columns, which the handler reads first.
std::atomic<HANDLE> g_statusLineConsole{INVALID_HANDLE_VALUE};
std::atomic<std::size_t> g_statusLineColumns{0};

// The console handle `device` writes to; nullptr where it is no console.
HANDLE ConsoleOf(const Device& device) {
  const DeviceFacts& facts = device.Facts();
  if (!facts.isTerminal || facts.handle == DeviceFacts::kNoHandle) {
    return nullptr;
  }
  return reinterpret_cast<HANDLE>(facts.handle);
}

// "\r", `columns` blanks and "\r" again, from a fixed buffer.
void BlankStatusLine(HANDLE console, std::size_t columns) {
  wchar_t blanks[64];
  std::fill(std::begin(blanks), std::end(blanks), L' ');
  DWORD written = 0;
  WriteConsoleW(console, L"\r", 1, &written, nullptr);
  while (columns > 0) {
    std::size_t count = std::min(columns, std::size(blanks));
    if (!WriteConsoleW(console, blanks, static_cast<DWORD>(count), &written,
                       nullptr)) {
      break;
    }
    columns -= count;
  }
  WriteConsoleW(console, L"\r", 1, &written, nullptr);
}

// Called on a thread of the system's for Ctrl-C, Ctrl-Break, the closing of
// the window, logoff and shutdown. Ctrl-C and Ctrl-Break end the process
// here with the status of Windows' own handler, so that no code of the main
// thread runs on; every other event goes on to the default handler.
BOOL WINAPI OnConsoleControl(DWORD event) {
  std::size_t columns = g_statusLineColumns.exchange(0);
  if (columns > 0) BlankStatusLine(g_statusLineConsole.load(), columns);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  }
  return FALSE;
}

}  // namespace

namespace win32 {

void WriteConsoleUtf8(HANDLE console, std::string_view text) {
  ForEachSliceInUtf16<kWriteSlice>(
      CP_UTF8, text, [&](const wchar_t* wide, int length) {
        if (length <= 0) throw LastError();
        WriteConsoleText(console, {wide, static_cast<std::size_t>(length)});
      });
}

void HandleConsoleControl() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

}  // namespace win32

void AppendSystemTextAsUtf8(std::string_view text, std::string& utf8) {
  if (text.empty()) return;
  AppendCodePageAsUtf8(CP_ACP, text, utf8);
}

bool SystemTextIsUtf8() { return AnsiIsUtf8(); }

// The width of the screen buffer, where lines wrap; 0 for a handle that
// cannot tell (one opened for writing alone).
std::size_t TerminalColumns(const Device& terminal) {
  const HANDLE console = ConsoleOf(terminal);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!console || !GetConsoleScreenBufferInfo(console, &info) ||
      info.dwSize.X <= 0) {
    return 0;
  }
  return static_cast<std::size_t>(info.dwSize.X);
}

// A process has one console at most: every console handle shows on it.
bool ShareScreen(const Device& one, const Device& other) {
  return ConsoleOf(one) && ConsoleOf(other);
}

// No pipe is told apart from a named one here.
std::optional<bool> IsUnnamedPipe(const Device& /*device*/) { return false; }

void BlankRowOnInterrupt(const Device& terminal, std::size_t columns) {
  const HANDLE console = ConsoleOf(terminal);
  if (!console) columns = 0;
  if (columns > 0) g_statusLineConsole.store(console);
  g_statusLineColumns.store(std::min(columns, kMaxBlankOnInterrupt));
}

// A console program is never stopped and continued.
void DrawRowAgainAfterStop(std::string_view) {}

}  // namespace clefdex::platform
