// The Windows console: its character set and width, the writing of UTF-8
// to it, and the blanking of the status line on Ctrl-C.

#include "platform/win32/win32.h"

#include <algorithm>
#include <atomic>

#include "platform/terminal.h"

namespace clefdex::platform {

using namespace win32;

namespace {

// At most this many bytes of a code page's text are decoded at a time, in
// buffers on the stack.
constexpr std::size_t kDecodeSlice = 512;

// How many bytes of `text`, at most `limit`, end on a character boundary
// of the code page `codePage`, whose characters are one byte or a lead
// byte and one more.
std::size_t WholeCodePageCharacters(UINT codePage, std::string_view text,
                                    std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t end = 0;
  while (end < limit) {
    const bool lead =
        IsDBCSLeadByteEx(codePage, static_cast<BYTE>(text[end])) != 0;
    if (lead && end + 2 > limit) break;
    end += lead ? 2 : 1;
  }
  return end > 0 ? end : limit;
}

// Appends `text` of the code page `codePage` (of one or two bytes a
// character) to `utf8` as UTF-8, slice by slice through fixed buffers:
// nothing but `utf8` itself takes memory, so the failure report reaches the
// console when memory has run out, or from a thread that crashed.
void AppendCodePageAsUtf8(UINT codePage, std::string_view text,
                          std::string& utf8) {
  wchar_t wide[kDecodeSlice];
  char bytes[3 * kDecodeSlice];  // UTF-8 takes at most 3 bytes a unit
  while (!text.empty()) {
    const std::size_t size =
        WholeCodePageCharacters(codePage, text, kDecodeSlice);
    const int length =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(size),
                            wide, static_cast<int>(kDecodeSlice));
    const int count =
        WideCharToMultiByte(CP_UTF8, 0, wide, length, bytes,
                            static_cast<int>(sizeof bytes), nullptr, nullptr);
    if (count > 0) utf8.append(bytes, static_cast<std::size_t>(count));
    text.remove_prefix(size);
  }
}

// Few enough UTF-16 units for one console write on every Windows version.
constexpr std::size_t kConsoleSlice = 8192;

// Writes all of `text` to the console, in slices that never part the two
// halves of a surrogate pair.
void WriteConsoleText(HANDLE console, std::wstring_view text) {
  while (!text.empty()) {
    std::size_t count = std::min(text.size(), kConsoleSlice);
    if (count < text.size() && IS_HIGH_SURROGATE(text[count - 1])) --count;
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data(), static_cast<DWORD>(count),
                       &written, nullptr)) {
      throw LastError();
    }
    if (written == 0) throw EInOutError(io_code::DiskFull);
    text.remove_prefix(written);
  }
}

// At most this many bytes of UTF-8 are converted at a time: their UTF-16
// form is never longer, and fits a buffer on the stack.
constexpr std::size_t kConsoleBytes = 2048;

// How many bytes of `text`, at most `limit`, end on a character boundary,
// so that no UTF-8 character is parted between two conversions.
std::size_t WholeCharacters(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return end > 0 ? end : limit;
}

// The width of the console's screen buffer, where its lines wrap; 0 when
// the handle cannot tell (one opened for writing alone).
std::size_t ConsoleColumns(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console, &info) || info.dwSize.X <= 0) {
    return 0;
  }
  return static_cast<std::size_t>(info.dwSize.X);
}

// The console that the status line is drawn on, and the columns of its
// current line that the line covers; read by the console control handler,
// on a thread of its own.
std::atomic<HANDLE> g_statusLineConsole{INVALID_HANDLE_VALUE};
std::atomic<std::size_t> g_statusLineColumns{0};

// `device` where it is a console handle of this layer's own.
const HandleDevice* AsConsole(const Device& device) {
  const auto* handleDevice = dynamic_cast<const HandleDevice*>(&device);
  return handleDevice && handleDevice->IsTerminal() ? handleDevice : nullptr;
}

// "\r", blanks over `columns` columns and "\r" again, straight to
// `console`, from a fixed buffer.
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

// Called by the system, on a thread it starts for the purpose, for Ctrl-C,
// Ctrl-Break, the closing of the console window, logoff and shutdown. The
// status line is blanked. Ctrl-C and Ctrl-Break then end the process here,
// with the status Windows' default handler gives them, whatever the next
// handler would make of the event; the process is terminated, so that no
// code of the main thread runs on, and what was written stays written.
// Every other event is passed on (FALSE) to the system's default handler,
// which ends the process as it would have without this handler
// (HandlerRoutine, SetConsoleCtrlHandler).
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

// Writes UTF-8 `text` to the console, converted slice by slice in a fixed
// buffer: nothing is allocated, so the failure report reaches the console
// when memory has run out too.
void WriteConsoleUtf8(HANDLE console, std::string_view text) {
  wchar_t wide[kConsoleBytes];
  while (!text.empty()) {
    const std::size_t size = WholeCharacters(text, kConsoleBytes);
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(size),
                            wide, static_cast<int>(kConsoleBytes));
    if (length <= 0) throw LastError();
    WriteConsoleText(console, {wide, static_cast<std::size_t>(length)});
    text.remove_prefix(size);
  }
}

void HandleConsoleControl() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

}  // namespace win32

// The console takes UTF-8 from Write and shows its characters.
Charset TerminalCharset(const Device& terminal) {
  return AsConsole(terminal) ? Charset::Unicode : Charset::EightBit;
}

// Text of the ANSI code page in UTF-8, for the console. Where the code page
// is UTF-8 (65001, "Use Unicode UTF-8 for worldwide language support"),
// text that is not UTF-8 can only be a header field written under another
// code page: it is taken as Windows-1252, as a UTF-8 terminal on Linux
// takes it, and not shown as U+FFFD for each of its accents.
void AppendSystemTextAsUtf8(std::string_view text, std::string& utf8) {
  if (text.empty()) return;
  if (!AnsiIsUtf8()) return AppendCodePageAsUtf8(CP_ACP, text, utf8);
  const bool isUtf8 =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                          static_cast<int>(text.size()), nullptr, 0) > 0;
  if (isUtf8) {
    utf8.append(text);
    return;
  }
  constexpr UINT kWindows1252 = 1252;
  AppendCodePageAsUtf8(kWindows1252, text, utf8);
}

std::size_t TerminalColumns(const Device& terminal) {
  const HandleDevice* console = AsConsole(terminal);
  return console ? ConsoleColumns(console->Handle()) : 0;
}

// A process has one console at most: every console handle shows on it.
bool ShareScreen(const Device& one, const Device& other) {
  return AsConsole(one) && AsConsole(other);
}

// No pipe is told apart from a named one here: the answer is no.
std::optional<bool> IsUnnamedPipe(const Device& /*device*/) { return false; }

// The console is set before the count, which the control handler reads
// first (see OnConsoleControl).
void BlankRowOnInterrupt(const Device& terminal, std::size_t columns) {
  const HandleDevice* console = AsConsole(terminal);
  if (!console) columns = 0;
  if (columns > 0) g_statusLineConsole.store(console->Handle());
  g_statusLineColumns.store(std::min(columns, kMaxBlankOnInterrupt));
}

// A console program is never stopped and continued.
void DrawRowAgainAfterStop(std::string_view) {}

}  // namespace clefdex::platform
