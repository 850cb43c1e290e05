// The Win32 implementation of the platform layer. Names and text pass
// through the program as the bytes of the system's ANSI code page, and reach
// the system through the UTF-16 ("W") functions, converted where they are
// handed over. The command line is read in UTF-16 so that a parameter the
// code page cannot hold keeps its exact text (see CommandLineParameters);
// the directory search reads names in UTF-16 and opens each match by its
// exact name (see NextMatch); and the console is written in Unicode so that
// it shows the characters the bytes mean rather than those of its own (OEM)
// code page.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/folder.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "platform/windows_command_line.h"
#include "platform/windows_path.h"

namespace clefdex::platform {

namespace {

// The system's error codes that the failure messages word themselves; every
// other code is reported by its number ("I/O error 32" for a sharing
// violation, "I/O error 112" for a full disk).
EInOutError ErrorFromCode(DWORD code) {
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

EInOutError LastError() { return ErrorFromCode(GetLastError()); }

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
std::wstring ToUtf16(UINT codePage, std::string_view text) {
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
std::string FromUtf16(UINT codePage, std::wstring_view wide) {
  if (wide.empty()) return {};
  int size = static_cast<int>(wide.size());
  int length = WideCharToMultiByte(codePage, 0, wide.data(), size, nullptr, 0,
                                   nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), size, text.data(), length,
                      nullptr, nullptr);
  return text;
}

std::string ToAnsi(const wchar_t* text) { return FromUtf16(CP_ACP, text); }

// ANSI text in UTF-16, as the "A" functions pass a name on to the system.
std::wstring FromAnsi(std::string_view text) { return ToUtf16(CP_ACP, text); }

bool AnsiIsUtf8() { return GetACP() == CP_UTF8; }

// The ANSI form of UTF-16 text, and whether it holds every character.
struct AnsiText {
  std::string text;
  bool exact = true;
};

constexpr char kStandInChar = '?';

// UTF-16 text whose unpaired surrogates, which no UTF-8 holds, are "?".
std::wstring WithoutLoneSurrogates(std::wstring_view wide) {
  std::wstring text(wide);
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool paired = IS_HIGH_SURROGATE(text[i]) && i + 1 < text.size() &&
                  IS_LOW_SURROGATE(text[i + 1]);
    if (paired) {
      ++i;
    } else if (IS_HIGH_SURROGATE(text[i]) || IS_LOW_SURROGATE(text[i])) {
      text[i] = kStandInChar;
    }
  }
  return text;
}

// In a UTF-8 code page only an unpaired surrogate is lost. The conversion
// takes no WC_NO_BEST_FIT_CHARS and no lpUsedDefaultChar there: for CP_UTF8
// WideCharToMultiByte documents dwFlags as 0 or WC_ERR_INVALID_CHARS and
// lpDefaultChar and lpUsedDefaultChar as NULL, and fails otherwise.
AnsiText ToUtf8Exactly(std::wstring_view wide) {
  std::wstring kept = WithoutLoneSurrogates(wide);
  return {FromUtf16(CP_UTF8, kept), kept == wide};
}

// No character becomes a look-alike: with WC_NO_BEST_FIT_CHARS every
// character that would not convert back to itself becomes the default
// character, "?", and lpUsedDefaultChar reports that one did
// (WideCharToMultiByte). So U+FF02, the fullwidth quotation mark, stays a
// "?" and never becomes a quote, nor U+0141 a plain "L".
AnsiText ToAnsiExactly(std::wstring_view wide) {
  if (wide.empty()) return {};
  if (AnsiIsUtf8()) return ToUtf8Exactly(wide);
  int size = static_cast<int>(wide.size());
  const char defaultChar[] = {kStandInChar, '\0'};
  BOOL usedDefault = FALSE;
  int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                   size, nullptr, 0, defaultChar, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size,
                      text.data(), length, defaultChar, &usedDefault);
  bool exact = length > 0 && !usedDefault && FromAnsi(text) == wide;
  return {std::move(text), exact};
}

// A native name holds the UTF-16 units of the name, as their bytes.
NativeName NativeNameOfWide(std::wstring_view wide) {
  return NativeName(std::string(reinterpret_cast<const char*>(wide.data()),
                                wide.size() * sizeof(wchar_t)));
}

std::wstring Wide(const NativeName& name) {
  const std::string& units = name.Units();
  std::wstring wide(units.size() / sizeof(wchar_t), L'\0');
  std::memcpy(wide.data(), units.data(), wide.size() * sizeof(wchar_t));
  return wide;
}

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

// Whether `handle` writes to the console screen, as the WriteConsole
// documentation has it told: GetConsoleMode succeeds on console handles
// alone. It needs a handle that may read (GENERIC_READ); a console handed
// over for writing alone fails it, and is written as any character device
// is, its bytes read in the console's own output code page.
bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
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

// The report of a crash and the status the process then ends with.
std::atomic<CrashReport> g_crashReport{nullptr};
std::atomic<UINT> g_crashStatus{1};

// The stack kept for the report when the main thread's stack has run out:
// enough for the console's conversion buffer and the report's own calls.
constexpr ULONG kCrashStack = 64 * 1024;

// Appends `text` to the fixed buffer at `out`, never past `end`.
void Append(char*& out, char* end, const char* text) {
  while (*text != '\0' && out + 1 < end) *out++ = *text++;
  *out = '\0';
}

// Eight hexadecimal digits, as Windows shows an address or a code.
void AppendHex(char*& out, char* end, ULONG_PTR value) {
  char digits[9];
  for (int i = 7; i >= 0; --i) {
    digits[i] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  }
  digits[8] = '\0';
  Append(out, end, digits);
}

// What an access violation tried: ExceptionInformation[0] is 0 for a read,
// 1 for a write and 8 for an execution (EXCEPTION_RECORD).
const char* AccessKind(ULONG_PTR kind) {
  return kind == 1 ? "Write" : kind == 8 ? "Execution" : "Read";
}

// The class name of a structured exception for the report, and its message
// written into `message`: in a fixed buffer, as nothing may be allocated on
// a thread that has failed.
const char* DescribeCrash(const EXCEPTION_RECORD& record, char* message,
                          char* end) {
  char* out = message;
  *out = '\0';
  switch (record.ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
      Append(out, end, "Access violation at address ");
      AppendHex(out, end, reinterpret_cast<ULONG_PTR>(record.ExceptionAddress));
      Append(out, end, ". ");
      if (record.NumberParameters >= 2) {
        Append(out, end, AccessKind(record.ExceptionInformation[0]));
        Append(out, end, " of address ");
        AppendHex(out, end, record.ExceptionInformation[1]);
      }
      return "EAccessViolation";
    case EXCEPTION_STACK_OVERFLOW:
      Append(out, end, "Stack overflow");
      return "EStackOverflow";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      Append(out, end, "Division by zero");
      return "EDivByZero";
    default:
      Append(out, end, "External exception ");
      AppendHex(out, end, record.ExceptionCode);
      return "EExternalException";
  }
}

// Called by the system for a structured exception that no handler took,
// on the thread that raised it. The report is made and the process ends
// with the run's failure status, before Windows Error Reporting would show
// its dialog or the exception's code would become the exit status.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  static char message[160];
  const char* className = DescribeCrash(*pointers->ExceptionRecord, message,
                                        message + sizeof message);
  if (CrashReport report = g_crashReport.exchange(nullptr)) {
    report(className, message);
  }
  TerminateProcess(GetCurrentProcess(), g_crashStatus.load());
  return EXCEPTION_EXECUTE_HANDLER;
}

// The final path of the file that `handle` is open on
// (GetFinalPathNameByHandleW, normalized, with its drive letter); empty
// where the system does not say.
std::wstring FinalPathOf(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(
        handle, path.data(), static_cast<DWORD>(path.size()),
        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);
  }
}

// The file's identity: the volume and the file's id on it. The 128-bit id
// (FileIdInfo, Windows 8 and later) is unique on ReFS too, where the 64-bit
// file index of BY_HANDLE_FILE_INFORMATION need not be; older systems
// refuse that class and give the index. Some servers (WebDAV, some SMB
// ones) give every file the id 0, which is no id: the file's final path is
// asked then, to know it by (see IsSameFile).
bool IdentityOf(HANDLE handle, FileIdentity& identity) {
  FILE_ID_INFO info;
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info)) {
    identity.volume = info.VolumeSerialNumber;
    std::copy_n(info.FileId.Identifier, 16, identity.id.begin());
  } else {
    BY_HANDLE_FILE_INFORMATION old;
    if (!GetFileInformationByHandle(handle, &old)) return false;
    identity.volume = old.dwVolumeSerialNumber;
    std::memcpy(identity.id.data(), &old.nFileIndexLow, 4);
    std::memcpy(identity.id.data() + 4, &old.nFileIndexHigh, 4);
  }
  if (HasNoId(identity)) identity.finalPath = FinalPathOf(handle);
  return true;
}

// The stream of the file that `handle` reads or writes, by the name that
// the handle's file has; nullopt where the system does not say.
std::optional<std::wstring> StreamOfHandle(HANDLE handle) {
  constexpr DWORD kNameBytes = 2 * 32768;
  std::string buffer(sizeof(FILE_NAME_INFO) + kNameBytes, '\0');
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
  if (!GetFileInformationByHandleEx(handle, FileNameInfo, info,
                                    static_cast<DWORD>(buffer.size()))) {
    return std::nullopt;
  }
  return StreamOf({info->FileName, info->FileNameLength / sizeof(WCHAR)});
}

// The same file is the same file (IsSameFile: by its id, or by its final
// path where it has no id) and the same stream: the file's ids are those of
// all its streams ("toc.txt" and "toc.txt:log"). `file` names its stream
// (see StreamOf) as it was opened; `other` is known by its handle alone,
// whose name tells its stream. Where that name cannot be read, the files
// decide: two handles that write one stream unknowingly would lose bytes, a
// table sent through standard output loses none.
bool SameFile(HANDLE file, const std::wstring& fileStream, HANDLE other) {
  FileIdentity a, b;
  if (!IdentityOf(file, a) || !IdentityOf(other, b) || !IsSameFile(a, b)) {
    return false;
  }
  const std::optional<std::wstring> otherStream = StreamOfHandle(other);
  return !otherStream || *otherStream == fileStream;
}

// Whether `file`, opened on the stream `stream`, is the disk file that
// standard output writes to.
bool IsStandardOutputHandle(HANDLE file, const std::wstring& stream) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE &&
         GetFileType(out) == FILE_TYPE_DISK && SameFile(file, stream, out);
}

// The output is opened as a file, shared for reading only, so that nobody
// else writes into the table while it is made.
HANDLE CreateOutput(const std::wstring& name, DWORD access) {
  return CreateFileW(name.c_str(), access, FILE_SHARE_READ, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A device (a printer, a named pipe) may have other users that write to it
// as well, and one that keeps track of its handles refuses an open that
// would keep them out: it is opened again sharing writing too, as an
// existing device, and kept only if the handle is no disk file. A file
// opened so is closed unwritten; nothing was made or changed.
HANDLE OpenSharedDevice(const std::wstring& name) {
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
  UniqueHandle device(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  kShare, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!device.IsOpen() && GetLastError() == ERROR_ACCESS_DENIED) {
    device.Reset(CreateFileW(name.c_str(), GENERIC_WRITE, kShare, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (!device.IsOpen() || GetFileType(device.Get()) == FILE_TYPE_DISK) {
    return INVALID_HANDLE_VALUE;
  }
  return device.Release();
}

// A communications resource allows one handle alone and cannot be made:
// it is opened with no sharing and OPEN_EXISTING, as CreateFile
// (Communications Resources) requires, and for writing only.
HANDLE OpenCommPort(const std::wstring& name) {
  return CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The console's screen buffer. The CreateFile documentation (Consoles)
// requires FILE_SHARE_READ | FILE_SHARE_WRITE and OPEN_EXISTING for
// "CONOUT$": the console host refuses, with a sharing violation, an open
// that would keep out the writers its screen buffer always has. Read access
// lets GetConsoleMode tell it for the console it is.
HANDLE OpenConsoleOutput() {
  return CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Standard output's own file: the handle that writes it allows no second
// writer, so it is looked at through a handle that only reads.
HANDLE OpenToReadOnly(const std::wstring& name) {
  return CreateFileW(name.c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// One read of the start of a file just opened for reading, whose position
// is its start: what it brings is compared with the file's size, so a read
// that comes short is a doubt rather than a reason to read on.
std::size_t ReadOnce(HANDLE file, std::span<unsigned char> buffer) {
  DWORD count = 0;
  if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &count,
                nullptr)) {
    throw LastError();
  }
  return count;
}

// The kind of file that `handle` is (GetFileType); a failure to tell
// throws.
DWORD FileTypeOf(HANDLE handle) {
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    throw LastError();
  }
  return type;
}

// A handle that only reads the very file that `file` writes to, or an
// invalid one where the system gives none. ReOpenFile asks for a new
// access to the same open file; where that is refused (a handle opened
// without read sharing by another), the file's final path is opened for
// reading, and taken only if it leads to that same file. Every other
// writer is let in: the handle that writes it is one of them.
HANDLE ReopenForReading(HANDLE file) {
  constexpr DWORD kShareAll =
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE reader = ReOpenFile(file, GENERIC_READ, kShareAll, 0);
  if (reader != INVALID_HANDLE_VALUE) return reader;
  const std::wstring path = FinalPathOf(file);
  if (path.empty()) return INVALID_HANDLE_VALUE;
  UniqueHandle byPath(CreateFileW(path.c_str(), GENERIC_READ, kShareAll,
                                  nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!byPath.IsOpen() || !SameFile(byPath.Get(), StreamOf(path), file)) {
    return INVALID_HANDLE_VALUE;
  }
  return byPath.Release();
}

// The access that `handle` was granted when it was opened
// (FileAccessInformation, which NtQueryInformationFile alone answers); 0
// where the system does not say.
ACCESS_MASK GrantedAccess(HANDLE handle) {
  using QueryInformationFile =
      LONG(WINAPI*)(HANDLE, void* ioStatus, void* information, ULONG length,
                    int informationClass);
  constexpr int kFileAccessInformation = 8;
  static const auto query = reinterpret_cast<QueryInformationFile>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"),
                                             "NtQueryInformationFile")));
  if (!query) return 0;
  ULONG_PTR ioStatus[2] = {};
  ACCESS_MASK access = 0;
  return query(handle, ioStatus, &access, sizeof access,
               kFileAccessInformation) >= 0
             ? access
             : 0;
}

// A handle that may append but not write over what is there (as
// FILE_APPEND_DATA without FILE_WRITE_DATA, Go's O_APPEND): every write
// goes to the file's end, wherever its position is.
bool AppendsOnly(HANDLE handle) {
  const ACCESS_MASK access = GrantedAccess(handle);
  return (access & FILE_APPEND_DATA) != 0 && (access & FILE_WRITE_DATA) == 0;
}

// Standard output or standard error as the process was handed it. A disk
// file is read through a handle of its own (ReopenForReading), never
// through the stream's handle, whose position is where the run writes. One
// writes after the bytes there where its position is past its start (the
// command prompt's ">>" opens the file and moves to its end) and where it
// may only append: such a handle starts at position 0, and could not be
// emptied anyway (SetEndOfFile needs the right to write over the file).
class StandardStreamOutput : public OpenedOutput {
 public:
  explicit StandardStreamOutput(StandardStream stream)
      : stream_(GetStdHandle(stream == StandardStream::Output
                                 ? STD_OUTPUT_HANDLE
                                 : STD_ERROR_HANDLE)),
        reader_(INVALID_HANDLE_VALUE) {
    if (stream_ == nullptr || stream_ == INVALID_HANDLE_VALUE ||
        FileTypeOf(stream_) != FILE_TYPE_DISK) {
      return;
    }
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(stream_, LARGE_INTEGER{}, &position, FILE_CURRENT)) {
      throw LastError();
    }
    writesAtEnd_ = position.QuadPart > 0 || AppendsOnly(stream_);
    reader_.Reset(ReopenForReading(stream_));
    kind_ = reader_.IsOpen() ? Kind::File : Kind::WriteOnlyFile;
  }

  Kind WhatOpened() const override { return kind_; }

  bool IsStandardOutputFile() const override {
    return kind_ != Kind::Stream &&
           IsStandardOutputHandle(
               stream_, StreamOfHandle(stream_).value_or(std::wstring()));
  }

  bool WritesAtEnd() const override { return writesAtEnd_; }

  std::size_t ReadStart(std::span<unsigned char> buffer) override {
    return ReadOnce(reader_.Get(), buffer);
  }

  std::uint64_t Size() override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(stream_, &size)) throw LastError();
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  // Only a stream at its start is emptied, so its position stays there.
  void Empty() override {
    if (!SetEndOfFile(stream_)) throw LastError();
  }

  std::unique_ptr<Device> TakeDevice() override {
    return std::make_unique<HandleDevice>(stream_, false);
  }

  std::unique_ptr<OpenedOutput> TakeFileOfStream() override;

 private:
  HANDLE stream_;
  UniqueHandle reader_;
  Kind kind_ = Kind::Stream;
  bool writesAtEnd_ = false;
};

// The output as opened, with what GetFileType of its handle said it is, and
// the stream its name opened (see StreamOf).
class HandleOpenedOutput : public OpenedOutput {
 public:
  enum class Access { ReadWrite, WriteOnly, ReadOnly };

  HandleOpenedOutput(UniqueHandle& handle, Access access,
                     std::wstring stream = {},
                     std::unique_ptr<OpenedOutput> fileOfStream = nullptr)
      : file_(handle.Release()),
        stream_(std::move(stream)),
        fileOfStream_(std::move(fileOfStream)) {
    SetLastError(NO_ERROR);
    DWORD type = GetFileType(file_.Get());
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
      throw LastError();
    }
    kind_ = type != FILE_TYPE_DISK        ? Kind::Stream
            : access == Access::WriteOnly ? Kind::WriteOnlyFile
                                          : Kind::File;
  }

  Kind WhatOpened() const override { return kind_; }

  bool IsStandardOutputFile() const override {
    return kind_ != Kind::Stream &&
           IsStandardOutputHandle(file_.Get(), stream_);
  }

  // The handle was just opened: it reads from the start.
  std::size_t ReadStart(std::span<unsigned char> buffer) override {
    return ReadOnce(file_.Get(), buffer);
  }

  std::uint64_t Size() override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file_.Get(), &size)) throw LastError();
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  void Empty() override {
    if (SetFilePointer(file_.Get(), 0, nullptr, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER ||
        !SetEndOfFile(file_.Get())) {
      throw LastError();
    }
  }

  std::unique_ptr<Device> TakeDevice() override {
    auto device = std::make_unique<HandleDevice>(file_.Get(), true);
    file_.Release();
    return device;
  }

  std::unique_ptr<OpenedOutput> TakeFileOfStream() override {
    return std::move(fileOfStream_);
  }

 private:
  UniqueHandle file_;
  std::wstring stream_;
  std::unique_ptr<OpenedOutput> fileOfStream_;
  Kind kind_;
};

// A named stream that does not exist yet, of a file that may: it holds
// nothing, and is made (CREATE_NEW, so that no stream made meanwhile is
// written over unexamined) only when the table is about to be written, so
// that a stream the check refuses is never made and its file never
// changed.
class NewStreamOutput : public OpenedOutput {
 public:
  NewStreamOutput(std::wstring name, std::unique_ptr<OpenedOutput> file)
      : name_(std::move(name)), file_(std::move(file)) {}

  Kind WhatOpened() const override { return Kind::File; }
  bool IsStandardOutputFile() const override { return false; }
  std::size_t ReadStart(std::span<unsigned char> /*buffer*/) override {
    return 0;
  }
  std::uint64_t Size() override { return 0; }
  void Empty() override {}

  std::unique_ptr<Device> TakeDevice() override {
    UniqueHandle stream(CreateFileW(name_.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!stream.IsOpen()) throw LastError();
    return std::make_unique<HandleDevice>(stream.Release(), true);
  }

  std::unique_ptr<OpenedOutput> TakeFileOfStream() override {
    return std::move(file_);
  }

 private:
  std::wstring name_;
  std::unique_ptr<OpenedOutput> file_;
};

// The file `path` (a file's own stream), opened for its check as the
// output's are: for reading, or where reading is refused (a folder, whose
// streams are named streams too, or a file that denies it) for its
// attributes alone, as one that refused to be read. nullptr where it does
// not exist. Every writer is let in: it is only read.
std::unique_ptr<OpenedOutput> OpenFileToCheck(const std::wstring& path) {
  using Access = HandleOpenedOutput::Access;
  constexpr DWORD kShareAll =
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  UniqueHandle reader(CreateFileW(path.c_str(), GENERIC_READ, kShareAll,
                                  nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (reader.IsOpen()) {
    return std::make_unique<HandleOpenedOutput>(reader, Access::ReadOnly);
  }
  DWORD failure = GetLastError();
  if (failure == ERROR_ACCESS_DENIED) {
    UniqueHandle attributes(CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (attributes.IsOpen()) {
      return std::make_unique<HandleOpenedOutput>(attributes,
                                                  Access::WriteOnly);
    }
    failure = GetLastError();
  }
  if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND) {
    return nullptr;
  }
  throw ErrorFromCode(failure);
}

// The full path of `path` as the system resolves it ("\\.\CON" for
// "con.txt" where that is the console); empty where it cannot say.
std::wstring FullPathOf(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetFullPathNameW(path.c_str(),
                                    static_cast<DWORD>(full.size()),
                                    full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

// The table's output is a create-or-truncate open, and CreateFile with
// CREATE_ALWAYS refuses (ERROR_ACCESS_DENIED) to empty an existing file
// that is hidden or a system file (FILE_ATTRIBUTE_HIDDEN,
// FILE_ATTRIBUTE_SYSTEM), such as desktop.ini. The open here cannot empty,
// so the refusal is made from the attributes of the handle just opened,
// where `openFailure`, GetLastError of that open, says that the file was
// there before (ERROR_ALREADY_EXISTS). A new file of any name is made, and
// a device has no such attributes.
void RefuseHiddenOrSystemFile(HANDLE file, DWORD openFailure) {
  if (openFailure != ERROR_ALREADY_EXISTS ||
      FileTypeOf(file) != FILE_TYPE_DISK) {
    return;
  }
  FILE_BASIC_INFO info;
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info)) {
    throw LastError();
  }
  if ((info.FileAttributes &
       (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) {
    throw EInOutError(io_code::AccessDenied);
  }
}

// One open that empties nothing: never CREATE_ALWAYS. Every name is opened
// as a file first, whatever its form ("\\.\C:\x\toc.txt" is a file, and
// "\\?\NUL" a device); what opened tells a device from a file
// (GetFileType), never the name's prefix. A file that refuses to be read
// (access denied) is opened for writing only, and kept unless it is empty.
// A sharing violation is the file's own failure, with nothing emptied, but
// for a device that others write to (see OpenSharedDevice), and for
// standard output's own file, which the handle that writes it keeps from a
// second writer: that is read through a handle of its own, and the table
// goes through standard output.
std::unique_ptr<OpenedOutput> OpenFileOutput(
    const std::wstring& name, std::unique_ptr<OpenedOutput> fileOfStream) {
  using Access = HandleOpenedOutput::Access;
  const std::wstring stream = StreamOf(name);
  UniqueHandle file(CreateOutput(name, GENERIC_READ | GENERIC_WRITE));
  if (file.IsOpen()) {
    RefuseHiddenOrSystemFile(file.Get(), GetLastError());
    return std::make_unique<HandleOpenedOutput>(
        file, Access::ReadWrite, stream, std::move(fileOfStream));
  }
  const DWORD failure = GetLastError();
  if (failure == ERROR_ACCESS_DENIED) {
    UniqueHandle writeOnly(CreateOutput(name, GENERIC_WRITE));
    if (!writeOnly.IsOpen()) throw LastError();
    RefuseHiddenOrSystemFile(writeOnly.Get(), GetLastError());
    return std::make_unique<HandleOpenedOutput>(
        writeOnly, Access::WriteOnly, stream, std::move(fileOfStream));
  }
  if (failure == ERROR_SHARING_VIOLATION) {
    UniqueHandle device(OpenSharedDevice(name));
    if (device.IsOpen()) {
      return std::make_unique<HandleOpenedOutput>(device, Access::WriteOnly);
    }
    UniqueHandle readOnly(OpenToReadOnly(name));
    if (readOnly.IsOpen() && IsStandardOutputHandle(readOnly.Get(), stream)) {
      return std::make_unique<HandleOpenedOutput>(
          readOnly, Access::ReadOnly, stream, std::move(fileOfStream));
    }
  }
  throw ErrorFromCode(failure);
}

// Whether `name` is there to be opened; where the open fails otherwise
// than with "not found", the output's own open tells why.
bool Exists(const std::wstring& name) {
  UniqueHandle any(CreateFileW(
      name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return any.IsOpen() || GetLastError() != ERROR_FILE_NOT_FOUND;
}

// A named stream ("Song.mus:toc") is written into its file ("There are no
// file times associated with a stream. The file times for a file are
// updated when any stream in a file is updated", File Streams): that
// file's own stream is opened beside it for the check (TakeFileOfStream),
// and a stream that is not there yet is made only once the check let it.
std::unique_ptr<OpenedOutput> OpenNamedOutput(const std::wstring& name) {
  if (StreamOf(name).empty()) return OpenFileOutput(name, nullptr);
  std::unique_ptr<OpenedOutput> file = OpenFileToCheck(WithoutStream(name));
  if (!Exists(name)) {
    return std::make_unique<NewStreamOutput>(name, std::move(file));
  }
  return OpenFileOutput(name, std::move(file));
}

// The stream's file is found by the final path of the handle: a stream
// whose file cannot be found so leaves a doubt, and is refused.
std::unique_ptr<OpenedOutput> StandardStreamOutput::TakeFileOfStream() {
  if (kind_ == Kind::Stream) return nullptr;
  const std::optional<std::wstring> stream = StreamOfHandle(stream_);
  if (!stream || stream->empty()) return nullptr;
  const std::wstring path = FinalPathOf(stream_);
  std::unique_ptr<OpenedOutput> file =
      path.empty() ? nullptr : OpenFileToCheck(WithoutStream(path));
  if (!file) throw EInOutError(io_code::AccessDenied);
  return file;
}

// How a search's start that failed with `failure` went for the run: no
// name matches; the folder is missing, is no folder or has no valid name,
// or its share, its server or its drive's medium is not there, as a
// missing folder is not; or access is denied.
ListingStart ListingStartOf(DWORD failure) {
  switch (failure) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_NO_MORE_FILES:
      return ListingStart::NothingMatches;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY:
      return ListingStart::NoSuchFolder;
    case ERROR_ACCESS_DENIED:
      return ListingStart::Denied;
    default:
      return ListingStart::Failed;
  }
}

// The longest path of a match that is opened: the system's own limit for
// a \\?\ path.
constexpr std::size_t kMaxMatchPath = 32768;

// `folder` and then the UTF-16 units of a match's name, ended by a zero,
// into `path`, with nothing allocated; false when they do not fit.
bool MatchPath(const std::wstring& folder, const std::string& units,
               wchar_t (&path)[kMaxMatchPath]) {
  const std::size_t nameLength = units.size() / sizeof(wchar_t);
  if (folder.size() + nameLength + 1 > kMaxMatchPath) return false;
  std::copy(folder.begin(), folder.end(), path);
  std::memcpy(path + folder.size(), units.data(), nameLength * sizeof(wchar_t));
  path[folder.size() + nameLength] = L'\0';
  return true;
}

// The \\?\ form of the full path of `dir`, with a backslash at its end:
// the folder that the directory test examines, that is searched and that
// the matches are opened in, resolved once and the same for all three. A
// path in this form goes to the file system as it is, whereas Win32 path
// parsing drops the trailing blanks and dots of a name ("Song.mus " would
// open "Song.mus") and takes a reserved base name (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, with any extension: "con.mus") for that device; it
// also lifts the limit of MAX_PATH characters (Naming Files, Paths, and
// Namespaces), which the search pattern would otherwise pass first. The
// full path is GetFullPathNameW's of the folder's own name (see
// FolderToResolve): the trailing blanks and dots of "Scores " or "Scores."
// are dropped there, as the system drops them from any name it is given,
// so the folder searched is the "Scores" that the test found; "." and ".."
// are resolved, and "C:" is the root of C:, as the search pattern "C:\*.mus"
// reads it. A \\?\ or \??\ path is already what the system takes.
std::wstring MatchFolder(const std::wstring& dir) {
  if (IsVerbatimPath(dir)) return VerbatimFolder(dir);
  const std::wstring full = FullPathOf(FolderToResolve(dir));
  return full.empty() ? dir + L"\\" : VerbatimFolder(full);
}

}  // namespace

// The mode is added to, never replaced: a parent's SEM_NOGPFAULTERRORBOX,
// say, stays in force.
void StartProcess(int /*argc*/, char** /*argv*/) {
  // Failures of drives and media are reported as error codes, never in a
  // dialog box that would stop a console run.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS |
               SEM_NOOPENFILEERRORBOX);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  ULONG stack = kCrashStack;
  SetThreadStackGuarantee(&stack);
}

void ReportCrashes(CrashReport report, int status) {
  g_crashStatus.store(static_cast<UINT>(status));
  g_crashReport.store(report);
  SetUnhandledExceptionFilter(OnUnhandledException);
}

// The raw command line by the tool's own rules, not the C run-time's: a
// backslash escapes nothing, so "C:\My Scores\" keeps its backslash. It is
// read and split in UTF-16: GetCommandLineA would give each character the
// ANSI code page lacks as its best-fit look-alike before the split, so that
// "Łódź" would name the folder "Lódz", and U+FF02 would become a quote
// that splits one parameter into a folder and an output name.
// Each parameter keeps its UTF-16 text as its name: the ANSI text, with "?"
// for each character the code page lacks, is only what the program sorts
// and shows.
std::vector<Parameter> CommandLineParameters() {
  std::vector<Parameter> parameters;
  for (const std::wstring& wide :
       SplitCommandLine(std::wstring_view(GetCommandLineW()))) {
    AnsiText ansi = ToAnsiExactly(wide);
    parameters.push_back(
        {std::move(ansi.text), NativeNameOfWide(wide), ansi.exact});
  }
  return parameters;
}

// As the "A" functions pass an ANSI name on to the system.
NativeName NativeNameOf(std::string_view text) {
  return NativeNameOfWide(FromAnsi(text));
}

char PathSeparator() { return '\\'; }

// Cut in UTF-16: in a double-byte code page the trail byte of a character
// may be 0x5C, a backslash ("表.exe" is 95 5C 2E 65 78 65 in code page 932).
// Made once, at the first call; where memory has run out by then, the
// report names the program by its usual name.
std::string_view ModuleName() noexcept {
  static std::string name;
  if (!name.empty()) return name;
  try {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      DWORD length = GetModuleFileNameW(nullptr, path.data(),
                                        static_cast<DWORD>(path.size()));
      if (length == 0) return "clefdex.exe";
      if (length < path.size()) {
        path.resize(length);
        break;
      }
      path.resize(path.size() * 2);
    }
    std::size_t separator = path.find_last_of(L"\\/:");
    std::wstring file =
        separator == std::wstring::npos ? path : path.substr(separator + 1);
    name = ToAnsiExactly(file).text;
  } catch (...) {
    return "clefdex.exe";
  }
  return name;
}

// UTF-8 has lead bytes of its own kind, but none of its characters holds
// an ASCII byte: there the template is walked byte by byte, as before.
LeadBytes SystemLeadBytes() {
  LeadBytes leads;
  if (AnsiIsUtf8()) return leads;
  for (unsigned byte = 0x80; byte < leads.size(); ++byte) {
    leads[byte] = IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(byte)) != 0;
  }
  return leads;
}

// The folder tested is the folder that ScoreFolder would search.
bool IsDirectory(const NativeName& path) {
  DWORD attributes = GetFileAttributesW(MatchFolder(Wide(path)).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::unique_ptr<Device> StandardOutput() {
  return std::make_unique<HandleDevice>(GetStdHandle(STD_OUTPUT_HANDLE), false);
}

std::unique_ptr<Device> StandardError() {
  return std::make_unique<HandleDevice>(GetStdHandle(STD_ERROR_HANDLE), false);
}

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

std::unique_ptr<OpenedOutput> OpenStandardStream(StandardStream stream) {
  return std::make_unique<StandardStreamOutput>(stream);
}

void WriteToStream(StandardStream stream, std::string_view bytes) noexcept {
  HANDLE handle = GetStdHandle(stream == StandardStream::Output
                                   ? STD_OUTPUT_HANDLE
                                   : STD_ERROR_HANDLE);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()),
                   &written, nullptr) ||
        written == 0) {
      return;
    }
    bytes.remove_prefix(written);
  }
}

// A pipe whose reading end was closed fails a write with ERROR_NO_DATA
// ("The pipe is being closed"), or ERROR_BROKEN_PIPE once it is gone.
bool IsClosedPipe(const EInOutError& failure) {
  return failure.Code() == ERROR_NO_DATA || failure.Code() == ERROR_BROKEN_PIPE;
}

// "con" opened by that name would be the console too, but read and write
// access to it is refused by the console (CreateFile, Consoles): it is
// opened as "CONOUT$", which reaches the console's screen even when
// standard output is redirected.
std::unique_ptr<OpenedOutput> OpenConsole() {
  UniqueHandle console(OpenConsoleOutput());
  if (!console.IsOpen()) throw LastError();
  return std::make_unique<HandleOpenedOutput>(
      console, HandleOpenedOutput::Access::ReadWrite);
}

namespace {

// A name that ends in a separator asks for a folder. Where it names none,
// the folder is what is missing, as Windows says of a missing folder on the
// way (ERROR_PATH_NOT_FOUND); an open would call the name's form invalid
// (ERROR_INVALID_NAME) instead.
void RefuseFolderFormOfNoFolder(const NativeName& output,
                                const std::wstring& name) {
  if ((name.ends_with(L'\\') || name.ends_with(L'/')) &&
      !IsDirectory(output)) {
    throw ErrorFromCode(ERROR_PATH_NOT_FOUND);
  }
}

}  // namespace

// Each name that the system resolves to a device is opened as that device
// asks: every spelling of the console ("CON:", "con.txt", "CON ",
// "C:\dir\con", "\\.\CON") by the console's own open, which the console
// accepts where it refuses one for reading and writing that may create
// (CreateFile, Consoles); a communications resource alone and only if it
// exists. Every other name is opened as a file is (see OpenFileOutput).
std::unique_ptr<OpenedOutput> OpenOutput(const NativeName& output) {
  const std::wstring name = Wide(output);
  RefuseFolderFormOfNoFolder(output, name);
  switch (DevicePathOf(FullPathOf(name))) {
    case DevicePath::Console:
      return OpenConsole();
    case DevicePath::CommPort: {
      UniqueHandle port(OpenCommPort(name));
      if (!port.IsOpen()) throw LastError();
      return std::make_unique<HandleOpenedOutput>(
          port, HandleOpenedOutput::Access::WriteOnly);
    }
    case DevicePath::None:
      break;
  }
  return OpenNamedOutput(name);
}

struct FolderListing::Folder {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW found{};
  bool pending = false;  // `found` holds a match not yet handed out
  std::wstring folder;   // MatchFolder of the directory
};

// The system matches the pattern: without regard to letter case, and
// against each entry's short name as well as its long one, so "*.mus" also
// finds "song.musx" (short name SONG~1.MUS). Every entry counts, whatever
// its attributes. The folder searched is the one that is read.
FolderListing::FolderListing(const NativeName& dir)
    : folder_(std::make_unique<Folder>()) {
  folder_->folder = MatchFolder(Wide(dir));
  const std::wstring pattern = folder_->folder + L"*.mus";
  folder_->find = FindFirstFileW(pattern.c_str(), &folder_->found);
  folder_->pending = folder_->find != INVALID_HANDLE_VALUE;
  if (folder_->pending) {
    start_ = ListingStart::Listed;
  } else {
    startError_ = static_cast<int>(GetLastError());
    start_ = ListingStartOf(static_cast<DWORD>(startError_));
  }
}

FolderListing::~FolderListing() {
  if (folder_->find != INVALID_HANDLE_VALUE) FindClose(folder_->find);
}

// A match is shown by its ANSI name, as FindFirstFileA gives it. Where the
// code page lacks one of the name's characters, that ANSI name is a best-fit
// look-alike (the Polish "Łódź" shows in code page 1252 as "Lódz"), and
// opening it could reach a different file that has that very name: every
// match is opened by its UTF-16 name instead.
bool FolderListing::Next(ListedMatch& match) {
  Folder& search = *folder_;
  if (search.find == INVALID_HANDLE_VALUE) return false;
  if (!search.pending && !FindNextFileW(search.find, &search.found)) {
    if (GetLastError() == ERROR_NO_MORE_FILES) return false;
    throw LastError();
  }
  search.pending = false;
  const wchar_t* name = search.found.cFileName;
  match.name = ToAnsi(name);
  match.units.assign(reinterpret_cast<const char*>(name),
                     std::wcslen(name) * sizeof(wchar_t));
  const DWORD attributes = search.found.dwFileAttributes;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    match.type = ListedType::Unknown;
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    match.type = ListedType::Directory;
  } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
    match.type = ListedType::Special;
  } else {
    match.type = ListedType::File;
  }
  return true;
}

namespace {

MatchRead Failed(DWORD error) {
  return {.result = MatchRead::Result::Failed, .error = static_cast<int>(error)};
}

// Reads from the start of the file until the buffer is full or a read
// gives no byte, however few each read brings.
MatchRead ReadFromStart(HANDLE file, std::span<unsigned char> buffer) {
  std::size_t total = 0;
  while (total < buffer.size()) {
    DWORD count = 0;
    if (!ReadFile(file, buffer.data() + total,
                  static_cast<DWORD>(buffer.size() - total), &count, nullptr)) {
      return Failed(GetLastError());
    }
    if (count == 0) break;
    total += count;
  }
  return {.result = MatchRead::Result::Read, .count = total};
}

}  // namespace

// What was opened decides, not the search's look at the name: a match that
// opens as no disk file (a device or a named pipe that took a score's
// place) is closed unread. Without FILE_FLAG_BACKUP_SEMANTICS a directory
// cannot be opened: a directory named like a score fails with "File access
// denied".
MatchRead FolderListing::Read(const ListedMatch& match,
                              std::span<unsigned char> buffer) const noexcept {
  if (match.type == ListedType::Special) {
    return {.result = MatchRead::Result::NotAFile};
  }
  wchar_t path[kMaxMatchPath];
  if (!MatchPath(folder_->folder, match.units, path)) {
    return Failed(ERROR_FILENAME_EXCED_RANGE);
  }
  UniqueHandle file(CreateFileW(path, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsOpen()) return Failed(GetLastError());
  if (GetFileType(file.Get()) != FILE_TYPE_DISK) {
    return {.result = MatchRead::Result::NotAFile};
  }
  return ReadFromStart(file.Get(), buffer);
}

EInOutError ReadError(int error) {
  return ErrorFromCode(static_cast<DWORD>(error));
}

bool IsOutOfDescriptors(int error) {
  return error == ERROR_TOO_MANY_OPEN_FILES;
}

namespace {

// Small: a reader's thread only opens, reads into a buffer of its caller's
// and closes. The size is reserved, and committed as the thread uses it.
constexpr SIZE_T kThreadStack = 256 * 1024;

struct ThreadStart {
  void (*run)(void*);
  void* argument;
};

DWORD WINAPI RunThread(LPVOID start) {
  const ThreadStart begun = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  begun.run(begun.argument);
  return 0;
}

}  // namespace

struct StartedThread {
  HANDLE thread;
};

// A console's control events come on a thread of the system's own, never
// on this one.
StartedThread* StartThread(void (*run)(void*), void* argument) noexcept {
  auto* started = new (std::nothrow) StartedThread{};
  auto* start = new (std::nothrow) ThreadStart{run, argument};
  if (started && start) {
    started->thread = CreateThread(nullptr, kThreadStack, RunThread, start,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (started->thread) return started;
  }
  delete started;
  delete start;
  return nullptr;
}

void JoinThread(StartedThread* thread) noexcept {
  WaitForSingleObject(thread->thread, INFINITE);
  CloseHandle(thread->thread);
  delete thread;
}

void DetachThread(StartedThread* thread) noexcept {
  CloseHandle(thread->thread);
  delete thread;
}

}  // namespace clefdex::platform
