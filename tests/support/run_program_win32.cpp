// Runs the program under test as a child process, on Windows (or Wine).
//
// Standard output and standard error are pipes read by threads of their own.
// When the tests have a console, the child shares it, and what reaches the
// console during the run is read back from the screen buffer: output
// processing is switched off for the run, so that every byte, CR, LF and TAB
// included, lands in one cell of its own and the cells from the top left
// corner to the cursor are exactly the bytes written.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdexcept>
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

HANDLE OpenConsoleOutput(bool inheritable) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, inheritable};
  return CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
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

// The console's screen buffer, made ready to record the bytes of one run.
class ConsoleRecorder {
 public:
  ConsoleRecorder() : console_(OpenConsoleOutput(false)) {
    if (!GetConsoleMode(console_.Get(), &savedMode_)) return;
    SetConsoleScreenBufferSize(console_.Get(), {kConsoleWidth, kConsoleHeight});
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console_.Get(), &info)) return;
    width_ = info.dwSize.X;
    DWORD cells = static_cast<DWORD>(info.dwSize.X) * info.dwSize.Y;
    DWORD filled = 0;
    FillConsoleOutputCharacterA(console_.Get(), ' ', cells, {0, 0}, &filled);
    SetConsoleCursorPosition(console_.Get(), {0, 0});
    SetConsoleMode(console_.Get(), ENABLE_WRAP_AT_EOL_OUTPUT);
    active_ = true;
  }

  ~ConsoleRecorder() {
    if (active_) SetConsoleMode(console_.Get(), savedMode_);
  }

  ConsoleRecorder(const ConsoleRecorder&) = delete;
  ConsoleRecorder& operator=(const ConsoleRecorder&) = delete;

  bool Active() const { return active_; }

  // The bytes written since the recorder was made.
  std::string Recorded() const {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!active_ || !GetConsoleScreenBufferInfo(console_.Get(), &info)) {
      return "";
    }
    DWORD cells = static_cast<DWORD>(info.dwCursorPosition.Y) * width_ +
                  static_cast<DWORD>(info.dwCursorPosition.X);
    std::string text(cells, '\0');
    DWORD read = 0;
    if (cells > 0) {
      ReadConsoleOutputCharacterA(console_.Get(), text.data(), cells, {0, 0},
                                  &read);
    }
    text.resize(read);
    return text;
  }

 private:
  Handle console_;
  DWORD savedMode_ = 0;
  SHORT width_ = 0;
  bool active_ = false;
};

std::string CommandLine(const RunRequest& request) {
  std::string line = "\"" CLEFDEX_EXE "\"";
  for (const std::string& arg : request.args) line += " " + arg;
  return line;
}

}  // namespace

bool ConsolePresent() {
  Handle console(OpenConsoleOutput(false));
  DWORD mode = 0;
  return GetConsoleMode(console.Get(), &mode) != 0;
}

// The arguments are joined with single blanks and no quoting: a test that
// needs quotes or blanks inside a parameter writes them into its arguments,
// as a user would type them.
RunResult RunClefdex(const RunRequest& request) {
  Pipe out, err;
  MakePipe(err);
  Handle childOut;
  if (request.stdoutTo == StdoutTo::Terminal) {
    childOut.Reset(OpenConsoleOutput(true));
  } else if (request.stdoutTo == StdoutTo::DevFull) {
    throw std::logic_error("no full device on Windows");
  } else {
    MakePipe(out);
    childOut.Reset(out.write.Release());
    if (request.stdoutTo == StdoutTo::Closed) out.read.Reset();
  }

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = childOut.Get();
  startup.hStdError = err.write.Get();

  ConsoleRecorder console;
  std::string commandLine = CommandLine(request);
  std::string cwd = request.cwd.string();
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                      nullptr, cwd.c_str(), &startup, &process)) {
    throw std::runtime_error("CreateProcessA failed: " + commandLine);
  }
  Handle processHandle(process.hProcess);
  Handle threadHandle(process.hThread);
  childOut.Reset();
  err.write.Reset();

  RunResult result;
  std::thread outReader;
  if (out.read.Get()) outReader = Collect(out.read.Get(), result.out);
  std::thread errReader = Collect(err.read.Get(), result.err);
  WaitForSingleObject(process.hProcess, INFINITE);
  if (outReader.joinable()) outReader.join();
  errReader.join();

  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  result.exitStatus = static_cast<int>(exitCode);
  result.console = console.Recorded();
  if (request.stdoutTo == StdoutTo::Terminal) result.out = result.console;
  return result;
}

}  // namespace clefdex::testing
