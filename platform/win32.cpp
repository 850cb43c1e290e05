// The Win32 implementation of the platform layer. It calls the ANSI ("A")
// functions throughout, so names and text pass as the bytes of the system's
// code page, with no conversion anywhere.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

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

// A handle that is closed when it goes out of scope; for reading only, so a
// failure to close loses nothing.
class ReadHandle {
 public:
  explicit ReadHandle(HANDLE handle) : handle_(handle) {}
  ~ReadHandle() { CloseHandle(handle_); }
  ReadHandle(const ReadHandle&) = delete;
  ReadHandle& operator=(const ReadHandle&) = delete;
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Reads from the start of the file until the buffer is full or the file
// ends. Only disk files are read: a device or a pipe (the console's input,
// a named pipe) could keep the run waiting, so it gives no bytes.
std::size_t ReadFromStart(HANDLE file, std::span<unsigned char> buffer) {
  if (GetFileType(file) != FILE_TYPE_DISK) return 0;
  std::size_t total = 0;
  while (total < buffer.size()) {
    DWORD count = 0;
    if (!ReadFile(file, buffer.data() + total,
                  static_cast<DWORD>(buffer.size() - total), &count, nullptr)) {
      throw LastError();
    }
    if (count == 0) break;
    total += count;
  }
  return total;
}

// Whether `handle` writes to the console screen. GetConsoleMode answers for
// a handle that may also read (standard output); "con" opened for writing
// alone refuses it, and there a write of nothing through WriteConsoleA, which
// only a console accepts, tells the console from other devices such as "nul".
bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) return true;
  DWORD written = 0;
  return GetFileType(handle) == FILE_TYPE_CHAR &&
         WriteConsoleA(handle, "", 0, &written, nullptr) != 0;
}

// A file, device or the console on a handle. WriteFile passes the bytes as
// they are: there is no text mode that could turn CR LF into CR CR LF.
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

  // A process has one console at most: every console handle shows on it.
  bool SharesScreenWith(const Device& other) const override {
    const auto* console = dynamic_cast<const HandleDevice*>(&other);
    return isTerminal_ && console && console->isTerminal_;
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

std::unique_ptr<Device> CreateOutput(const std::string& name) {
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw LastError();
  return std::make_unique<HandleDevice>(handle, true);
}

// Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened: a
// directory named like a score fails with "File access denied".
std::size_t ReadFilePrefix(const std::string& path,
                           std::span<unsigned char> buffer) {
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw LastError();
  ReadHandle file(handle);
  return ReadFromStart(file.Get(), buffer);
}

struct ScoreFolder::Search {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAA found{};
  bool pending = false;  // `found` holds a match not yet handed out
};

// The system matches the pattern: without regard to letter case, and
// against each entry's short name as well as its long one, so "*.mus" also
// finds "song.musx" (short name SONG~1.MUS). Every entry counts, whatever
// its attributes.
ScoreFolder::ScoreFolder(const std::string& dir)
    : dir_(dir), search_(std::make_unique<Search>()) {
  std::string pattern = dir + "\\*.mus";
  search_->find = FindFirstFileA(pattern.c_str(), &search_->found);
  search_->pending = search_->find != INVALID_HANDLE_VALUE;
}

ScoreFolder::~ScoreFolder() {
  if (search_->find != INVALID_HANDLE_VALUE) FindClose(search_->find);
}

bool ScoreFolder::NextMatch(std::string& name) {
  if (search_->find == INVALID_HANDLE_VALUE) return false;
  if (!search_->pending &&
      !FindNextFileA(search_->find, &search_->found)) {
    return false;
  }
  search_->pending = false;
  name.assign(search_->found.cFileName);
  return true;
}

std::size_t ScoreFolder::ReadPrefix(const std::string& name,
                                    std::span<unsigned char> buffer) const {
  return ReadFilePrefix(dir_ + "\\" + name, buffer);
}

}  // namespace clefdex::platform
