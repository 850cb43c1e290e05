// Runs the program under test as a child process, on Windows (or Wine).
//
// Standard output and standard error are pipes read by threads of their own.
// When the tests have a console, the child shares it, and what reaches the
// console during the run is read back from a screen buffer made for the run.
// Its output processing is off, so that every character, CR, LF and TAB
// included, lands in a cell of its own, and the cells from the top left
// corner to the cursor are exactly the characters written.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cwctype>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "tests/support/run_program.h"

namespace clefdex::testing {

namespace {

// Enough cells for the output of any one run of the tests.
constexpr SHORT kConsoleWidth = 200;
constexpr SHORT kConsoleHeight = 500;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return handle_; }
  HANDLE Release() { return std::exchange(handle_, nullptr); }
  void Reset(HANDLE handle = nullptr) {
    if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

struct Pipe {
  Handle read;   // the test's end
  Handle write;  // the child's end, inheritable
};

void MakePipe(Pipe& pipe) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  pipe.read.Reset(read);
  pipe.write.Reset(write);
}

HANDLE OpenConsoleOutput(bool inheritable,
                         DWORD access = GENERIC_READ | GENERIC_WRITE) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, inheritable};
  return CreateFileA("CONOUT$", access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     OPEN_EXISTING, 0, nullptr);
}

// Everything the child writes to `pipe` until it closes it.
std::thread Collect(HANDLE pipe, std::string& sink) {
  return std::thread([pipe, &sink] {
    char block[65536];
    DWORD count = 0;
    while (ReadFile(pipe, block, sizeof block, &count, nullptr) && count > 0) {
      sink.append(block, count);
    }
  });
}

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return "";
  int size = static_cast<int>(text.size());
  int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0,
                                   nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length,
                      nullptr, nullptr);
  return utf8;
}

// A screen buffer of its own made the console's active one for one run, so
// that what reaches the console during the run can be read back, and the
// screen the tests were started on stays as it was.
class ConsoleRecorder {
 public:
  ConsoleRecorder() : original_(OpenConsoleOutput(false)) {
    DWORD mode = 0;
    if (!GetConsoleMode(original_.Get(), &mode)) return;
    buffer_.Reset(CreateConsoleScreenBuffer(
        GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr));
    if (buffer_.Get() == INVALID_HANDLE_VALUE) return;
    SetConsoleScreenBufferSize(buffer_.Get(), {kConsoleWidth, kConsoleHeight});
    SetConsoleMode(buffer_.Get(), ENABLE_WRAP_AT_EOL_OUTPUT);
    active_ = SetConsoleActiveScreenBuffer(buffer_.Get()) != 0;
  }

  ~ConsoleRecorder() {
    if (active_) SetConsoleActiveScreenBuffer(original_.Get());
  }

  ConsoleRecorder(const ConsoleRecorder&) = delete;
  ConsoleRecorder& operator=(const ConsoleRecorder&) = delete;

  // The text written since the recorder was made, in UTF-8.
  std::string Recorded() const {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!active_ || !GetConsoleScreenBufferInfo(buffer_.Get(), &info)) {
      return "";
    }
    DWORD cells = static_cast<DWORD>(info.dwCursorPosition.Y) * info.dwSize.X +
                  static_cast<DWORD>(info.dwCursorPosition.X);
    std::wstring text(cells, L'\0');
    DWORD read = 0;
    if (cells > 0) {
      ReadConsoleOutputCharacterW(buffer_.Get(), text.data(), cells, {0, 0},
                                  &read);
    }
    text.resize(read);
    return ToUtf8(text);
  }

 private:
  Handle original_;
  Handle buffer_;
  bool active_ = false;
};

// The access a standard output file is opened with.
DWORD StdoutFileAccess(const RunRequest& request) {
  if (request.readWriteStdoutFile) return GENERIC_READ | GENERIC_WRITE;
  if (request.appendOnlyStdoutFile) return FILE_APPEND_DATA;
  return GENERIC_WRITE;
}

// As the command prompt opens the file of a ">" or ">>" redirection; or
// for reading and writing, emptying nothing, as a POSIX shell's "1<>"; or
// to append alone, emptying nothing.
HANDLE OpenStdoutFile(const RunRequest& request) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const std::string path = (request.cwd / request.stdoutFile).string();
  const bool keep = request.appendToStdoutFile ||
                    request.readWriteStdoutFile ||
                    request.appendOnlyStdoutFile;
  HANDLE file = CreateFileA(
      path.c_str(), StdoutFileAccess(request),
      FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
      keep ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open the stdout file " + path);
  }
  if (request.appendToStdoutFile) SetFilePointer(file, 0, nullptr, FILE_END);
  return file;
}

// ANSI text in UTF-16, as CreateProcessA would pass it on.
std::wstring FromAnsi(const std::string& text) {
  if (text.empty()) return {};
  int size = static_cast<int>(text.size());
  int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::wstring CommandLine(const RunRequest& request) {
  std::string program =
      request.executable.empty() ? CLEFDEX_EXE : request.executable;
  std::wstring line = L"\"" +
                     (request.wideExecutable.empty() ? FromAnsi(program)
                                                     : request.wideExecutable) +
                     L"\"";
  for (const std::string& arg : request.args) line += L" " + FromAnsi(arg);
  if (!request.wideArgs.empty()) line += L" " + request.wideArgs;
  return line;
}

}  // namespace

bool ConsolePresent() {
  Handle console(OpenConsoleOutput(false));
  DWORD mode = 0;
  return GetConsoleMode(console.Get(), &mode) != 0;
}

namespace {

// Whether `name` ends in ".mus" in any letter case.
bool EndsInMus(std::wstring_view name) {
  if (name.size() < 4) return false;
  std::wstring end(name.substr(name.size() - 4));
  for (wchar_t& c : end) c = static_cast<wchar_t>(towlower(c));
  return end == L".mus";
}

}  // namespace

// The file's own entry, found by its exact name through the \\?\ form,
// gives its short name.
bool SearchFinds(const std::filesystem::path& file) {
  if (EndsInMus(file.filename().wstring())) return true;
  WIN32_FIND_DATAW found;
  std::filesystem::path full = std::filesystem::absolute(file);
  const std::wstring path = L"\\\\?\\" + full.make_preferred().wstring();
  HANDLE find = FindFirstFileW(path.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return EndsInMus(found.cAlternateFileName);
}

// Wine's ntdll has an export of its own that Windows's lacks.
bool RunningUnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") !=
         nullptr;
}

// The arguments are joined with single blanks and no quoting: a test that
// needs quotes or blanks inside a parameter writes them into its arguments,
// as a user would type them.
RunResult RunClefdex(const RunRequest& request) {
  ConsoleRecorder console;  // first: "CONOUT$" below must be its buffer
  Pipe out, err;
  Handle childErr;
  if (request.stderrTo == StderrTo::Pipe) {
    MakePipe(err);
    childErr.Reset(err.write.Release());
  } else {
    childErr.Reset(OpenConsoleOutput(true));
  }
  Handle childOut;
  if (request.stdoutTo == StdoutTo::Terminal) {
    childOut.Reset(OpenConsoleOutput(true));
  } else if (request.stdoutTo == StdoutTo::WriteOnlyTerminal) {
    childOut.Reset(OpenConsoleOutput(true, GENERIC_WRITE));
  } else if (request.stdoutTo == StdoutTo::File) {
    childOut.Reset(OpenStdoutFile(request));
  } else if (request.stdoutTo == StdoutTo::DevFull) {
    throw std::logic_error("no full device on Windows");
  } else {
    MakePipe(out);
    childOut.Reset(out.write.Release());
    if (request.stdoutTo == StdoutTo::Closed) out.read.Reset();
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = childOut.Get();
  startup.hStdError = childErr.Get();

  std::wstring commandLine = CommandLine(request);
  std::wstring cwd = request.cwd.wstring();
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                      nullptr, cwd.c_str(), &startup, &process)) {
    throw std::runtime_error("CreateProcessW failed");
  }
  Handle processHandle(process.hProcess);
  Handle threadHandle(process.hThread);
  childOut.Reset();
  childErr.Reset();

  RunResult result;
  std::thread outReader;
  if (out.read.Get()) outReader = Collect(out.read.Get(), result.out);
  std::thread errReader;
  if (err.read.Get()) errReader = Collect(err.read.Get(), result.err);
  if (request.whileRunning) {
    request.whileRunning(static_cast<pid_t>(process.dwProcessId));
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  if (outReader.joinable()) outReader.join();
  if (errReader.joinable()) errReader.join();

  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  result.exitStatus = static_cast<int>(exitCode);
  result.console = console.Recorded();
  if (request.stdoutTo == StdoutTo::Terminal ||
      request.stdoutTo == StdoutTo::WriteOnlyTerminal) {
    result.out = result.console;
  }
  if (request.stderrTo != StderrTo::Pipe) result.err = result.console;
  return result;
}

}  // namespace clefdex::testing
