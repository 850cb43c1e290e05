// The Win32 implementation of the platform layer. It calls the ANSI ("A")
// functions, so names and text pass as the bytes of the system's code page.
// Two places convert: the directory search reads names in UTF-16 to learn
// which of them the code page cannot hold (see NextMatch), and the console
// is written in Unicode so that it shows the characters the bytes mean
// rather than those of its own (OEM) code page.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "io/command_line_split.h"
#include "platform/platform.h"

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
      return EInOutError(static_cast<int>(code),
                         "I/O error " + std::to_string(code));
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
  void Close() {
    if (IsOpen()) CloseHandle(Release());
  }

 private:
  HANDLE handle_;
};

// Reads from the start of the file until the buffer is full or the file
// ends. Only disk files are read: a device or a pipe (the console's input,
// a named pipe) could keep the run waiting, so it gives no bytes.
ReadOutcome ReadFromStart(HANDLE file, std::span<unsigned char> buffer) {
  if (GetFileType(file) != FILE_TYPE_DISK) return {};
  std::size_t total = 0;
  while (total < buffer.size()) {
    DWORD count = 0;
    if (!ReadFile(file, buffer.data() + total,
                  static_cast<DWORD>(buffer.size() - total), &count, nullptr)) {
      return {.failure = LastError()};
    }
    if (count == 0) break;
    total += count;
  }
  return {.count = total, .failure = std::nullopt};
}

// Reads the start of a file opened for reading, or gives the reason it
// could not be opened.
ReadOutcome ReadOpened(HANDLE handle, std::span<unsigned char> buffer) {
  if (handle == INVALID_HANDLE_VALUE) return {.failure = LastError()};
  UniqueHandle file(handle);
  return ReadFromStart(file.Get(), buffer);
}

// Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened: a
// directory named like a score fails with "File access denied".
HANDLE OpenForReading(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE OpenForReading(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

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
std::wstring FromAnsi(const std::string& text) {
  return ToUtf16(CP_ACP, text);
}

// The ANSI form of `name` when it leads back to `name` itself, else empty.
std::string ExactAnsi(const wchar_t* name) {
  std::string ansi = ToAnsi(name);
  return !ansi.empty() && FromAnsi(ansi) == name ? ansi : std::string();
}

// Whether `handle` writes to the console screen: GetConsoleMode answers for
// a console handle that may read, as standard output and "con" (opened for
// reading and writing) both may.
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
  Charset TerminalCharset() const override { return Charset::Unicode; }

  void AppendSystemTextAsUtf8(std::string_view text,
                              std::string& utf8) const override {
    utf8 += FromUtf16(CP_UTF8, ToUtf16(CP_ACP, text));
  }

  // A process has one console at most: every console handle shows on it.
  bool SharesScreenWith(const Device& other) const override {
    const auto* console = dynamic_cast<const HandleDevice*>(&other);
    return isTerminal_ && console && console->isTerminal_;
  }

  std::size_t Columns() const override {
    return isTerminal_ ? ConsoleColumns(handle_) : 0;
  }

 private:
  HANDLE handle_;
  bool closeOnClose_;
  bool isTerminal_;
};

}  // namespace

void StartProcess(int /*argc*/, char** /*argv*/) {
  // Failures of drives and media are reported as error codes, never in a
  // dialog box that would stop a console run.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

// The raw command line by the tool's own rules, not the C run-time's: a
// backslash escapes nothing, so "C:\My Scores\" keeps its backslash.
std::vector<std::string> CommandLineParameters() {
  return SplitCommandLine(GetCommandLineA());
}

// Windows programs take switches with a slash; "--help" is a name there.
bool TakesLongSwitches() { return false; }

std::string ModuleName() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    DWORD length = GetModuleFileNameA(nullptr, path.data(),
                                      static_cast<DWORD>(path.size()));
    if (length == 0) return "clefdex.exe";
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  std::size_t separator = path.find_last_of("\\/:");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

bool IsDirectory(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::unique_ptr<Device> StandardOutput() {
  return std::make_unique<HandleDevice>(GetStdHandle(STD_OUTPUT_HANDLE), false);
}

std::unique_ptr<Device> StandardError() {
  return std::make_unique<HandleDevice>(GetStdHandle(STD_ERROR_HANDLE), false);
}

// The console device's name is the system's own: CreateOutput opens "con"
// by name like any file and so reaches the console even when standard
// output is redirected.
bool ConsoleIsStandardOutput() { return false; }

namespace {

// The output name "con", in any letter case: the console.
bool NamesConsole(const std::string& name) {
  return name.size() == 3 && (name[0] | 0x20) == 'c' &&
         (name[1] | 0x20) == 'o' && (name[2] | 0x20) == 'n';
}

// The file's identity: the volume and the file's id on it. The 128-bit id
// (FileIdInfo, Windows 8 and later) is unique on ReFS too, where the 64-bit
// file index of BY_HANDLE_FILE_INFORMATION need not be; older systems
// refuse that class and give the index.
struct FileIdentity {
  ULONGLONG volume = 0;
  BYTE id[16] = {};
};

bool IdentityOf(HANDLE handle, FileIdentity& identity) {
  FILE_ID_INFO info;
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info)) {
    identity.volume = info.VolumeSerialNumber;
    std::copy_n(info.FileId.Identifier, 16, identity.id);
    return true;
  }
  BY_HANDLE_FILE_INFORMATION old;
  if (!GetFileInformationByHandle(handle, &old)) return false;
  identity.volume = old.dwVolumeSerialNumber;
  std::memcpy(identity.id, &old.nFileIndexLow, 4);
  std::memcpy(identity.id + 4, &old.nFileIndexHigh, 4);
  return true;
}

bool SameFile(HANDLE one, HANDLE other) {
  FileIdentity a, b;
  return IdentityOf(one, a) && IdentityOf(other, b) && a.volume == b.volume &&
         std::equal(a.id, a.id + 16, b.id);
}

// Whether `file` is the disk file that standard output writes to.
bool IsStandardOutputHandle(HANDLE file) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE &&
         GetFileType(out) == FILE_TYPE_DISK && SameFile(file, out);
}

// A name in the device namespace ("\\.\COM1", "\\.\pipe\name").
bool NamesDevice(const std::string& name) {
  return name.starts_with("\\\\.\\") || name.starts_with("//./");
}

// A device (a serial port, a printer, a named pipe) may have other users
// that write to it as well, and the console refuses an open that keeps its
// other writers out: a device is opened sharing writing too. A file is
// shared for reading only, so that nobody else writes into the table while
// it is made.
HANDLE CreateOutput(const std::string& name, DWORD access) {
  const DWORD share = NamesDevice(name) ? FILE_SHARE_READ | FILE_SHARE_WRITE
                                        : FILE_SHARE_READ;
  return CreateFileA(name.c_str(), access, share, nullptr, OPEN_ALWAYS,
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
HANDLE OpenToReadOnly(const std::string& name) {
  return CreateFileA(name.c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The output as opened, with what GetFileType of its handle said it is.
class HandleOpenedOutput : public OpenedOutput {
 public:
  enum class Access { ReadWrite, WriteOnly, ReadOnly };

  HandleOpenedOutput(UniqueHandle& handle, Access access)
      : file_(handle.Release()) {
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
    return kind_ != Kind::Stream && IsStandardOutputHandle(file_.Get());
  }

  // The handle was just opened: it reads from the start.
  std::size_t ReadStart(std::span<unsigned char> buffer) override {
    std::size_t total = 0;
    while (total < buffer.size()) {
      DWORD count = 0;
      if (!ReadFile(file_.Get(), buffer.data() + total,
                    static_cast<DWORD>(buffer.size() - total), &count,
                    nullptr)) {
        throw LastError();
      }
      if (count == 0) break;
      total += count;
    }
    return total;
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

 private:
  UniqueHandle file_;
  Kind kind_;
};

}  // namespace

// One open that empties nothing: never CREATE_ALWAYS. A file that refuses
// to be read (access denied) is opened for writing only, and kept unless it
// is empty. A sharing violation is the file's own failure, with nothing
// emptied, but for standard output's own file, which the handle that
// writes it keeps from a second writer: that is read through a handle of
// its own, and the table goes through standard output.
std::unique_ptr<OpenedOutput> OpenOutput(const std::string& name) {
  using Access = HandleOpenedOutput::Access;
  if (NamesConsole(name)) {
    UniqueHandle console(OpenConsoleOutput());
    if (!console.IsOpen()) throw LastError();
    return std::make_unique<HandleOpenedOutput>(console, Access::ReadWrite);
  }
  UniqueHandle file(CreateOutput(name, GENERIC_READ | GENERIC_WRITE));
  if (file.IsOpen()) {
    return std::make_unique<HandleOpenedOutput>(file, Access::ReadWrite);
  }
  const DWORD failure = GetLastError();
  if (failure == ERROR_ACCESS_DENIED) {
    UniqueHandle writeOnly(CreateOutput(name, GENERIC_WRITE));
    if (!writeOnly.IsOpen()) throw LastError();
    return std::make_unique<HandleOpenedOutput>(writeOnly, Access::WriteOnly);
  }
  if (failure == ERROR_SHARING_VIOLATION) {
    UniqueHandle readOnly(OpenToReadOnly(name));
    if (readOnly.IsOpen() && IsStandardOutputHandle(readOnly.Get())) {
      return std::make_unique<HandleOpenedOutput>(readOnly, Access::ReadOnly);
    }
  }
  throw ErrorFromCode(failure);
}

namespace {

// The failures of a search's start that mean the folder has no match: no
// name matches, the folder is missing, is no folder or denies access.
bool IsEmptySearch(DWORD failure) {
  switch (failure) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_NAME:
    case ERROR_ACCESS_DENIED:
    case ERROR_NO_MORE_FILES:
      return true;
    default:
      return false;
  }
}

}  // namespace

struct ScoreFolder::Search {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW found{};
  bool pending = false;  // `found` holds a match not yet handed out
  // The match last handed out: the ANSI name it is shown by, and the ANSI
  // name that opens that very entry (empty: none does, open `wideName`).
  std::string shownName;
  std::string openName;
  std::wstring wideName;
};

// The system matches the pattern: without regard to letter case, and
// against each entry's short name as well as its long one, so "*.mus" also
// finds "song.musx" (short name SONG~1.MUS). Every entry counts, whatever
// its attributes. The folder's name reaches the system as FindFirstFileA
// would pass it.
ScoreFolder::ScoreFolder(const std::string& dir)
    : dir_(dir), search_(std::make_unique<Search>()) {
  std::wstring pattern = FromAnsi(dir) + L"\\*.mus";
  search_->find = FindFirstFileW(pattern.c_str(), &search_->found);
  search_->pending = search_->find != INVALID_HANDLE_VALUE;
  if (!search_->pending && !IsEmptySearch(GetLastError())) throw LastError();
}

ScoreFolder::~ScoreFolder() {
  if (search_->find != INVALID_HANDLE_VALUE) FindClose(search_->find);
}

// A match is shown by its ANSI name, as FindFirstFileA gives it. Where the
// code page lacks one of the name's characters, that ANSI name is a best-fit
// look-alike (the Polish "Lodz" with its L-stroke and z-acute shows in code
// page 1252 with a plain L and z), and opening it could reach a different
// file that has that very name. Such a match is opened by its short name
// (8.3, such as "__D_~KAO.MUS") instead; where the volume keeps no short
// names, or the short name does not survive the code page either, by its
// UTF-16 name.
bool ScoreFolder::NextMatch(std::string& name) {
  Search& search = *search_;
  if (search.find == INVALID_HANDLE_VALUE) return false;
  if (!search.pending && !FindNextFileW(search.find, &search.found)) {
    if (GetLastError() == ERROR_NO_MORE_FILES) return false;
    throw LastError();
  }
  search.pending = false;
  search.shownName = ToAnsi(search.found.cFileName);
  search.openName = ExactAnsi(search.found.cFileName);
  if (search.openName.empty()) {
    search.openName = ExactAnsi(search.found.cAlternateFileName);
  }
  search.wideName = search.openName.empty() ? search.found.cFileName : L"";
  name = search.shownName;
  return true;
}

// `name` is the match last handed out (the run reads each match as it is
// found); any other name is opened as it is.
ReadOutcome ScoreFolder::ReadPrefix(const std::string& name,
                                    std::span<unsigned char> buffer) const {
  const Search& search = *search_;
  if (name != search.shownName) {
    return ReadOpened(OpenForReading(dir_ + "\\" + name), buffer);
  }
  if (!search.openName.empty()) {
    return ReadOpened(OpenForReading(dir_ + "\\" + search.openName), buffer);
  }
  return ReadOpened(OpenForReading(FromAnsi(dir_) + L"\\" + search.wideName),
                    buffer);
}

}  // namespace clefdex::platform
