// The process on Windows: its start, its command line, its name, the ANSI
// code page and the report of a crash.

#include "platform/win32/win32.h"

#include <atomic>
#include <exception>

#include "platform/process.h"
#include "platform/windows_command_line.h"

namespace clefdex::platform {

using namespace win32;

namespace {

// ANSI text in UTF-16, as the "A" functions pass a name on to the system.
std::wstring FromAnsi(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
  return wide;
}

NativeName NativeNameOfWide(std::wstring_view wide) {
  return NativeName(std::string(reinterpret_cast<const char*>(wide.data()),
                                wide.size() * sizeof(wchar_t)));
}

// The ANSI form of UTF-16 text, and whether it holds every character.
struct AnsiText {
  std::string text;
  bool exact = true;
};

constexpr char kStandInChar = '?';

// In a UTF-8 code page only an unpaired surrogate is lost: it becomes "?".
// (For CP_UTF8 WideCharToMultiByte takes neither WC_NO_BEST_FIT_CHARS nor
// lpUsedDefaultChar.)
AnsiText ToUtf8Exactly(std::wstring_view wide) {
  std::wstring kept(wide);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (IS_HIGH_SURROGATE(kept[i]) && i + 1 < kept.size() &&
        IS_LOW_SURROGATE(kept[i + 1])) {
      ++i;
    } else if (IS_HIGH_SURROGATE(kept[i]) || IS_LOW_SURROGATE(kept[i])) {
      kept[i] = kStandInChar;
    }
  }
  return {FromUtf16(CP_UTF8, kept), kept == wide};
}

// No character becomes a look-alike: with WC_NO_BEST_FIT_CHARS each that
// would not convert back to itself becomes "?", so U+FF02, the fullwidth
// quotation mark, never becomes a quote, nor U+0141 a plain "L".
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

// The report of a crash, its context and the status the process then ends
// with.
std::atomic<CrashReport> g_crashReport{nullptr};
std::atomic<void*> g_crashContext{nullptr};
std::atomic<UINT> g_crashStatus{1};

// The stack kept for the report when the main thread's has run out: enough
// for the console's conversion buffers and the report's own calls.
constexpr ULONG kCrashStack = 64 * 1024;

// An access violation's ExceptionInformation[0]: 1 a write, 8 an execution.
Crash::Access AccessOf(ULONG_PTR kind) {
  return kind == 1   ? Crash::Access::Write
         : kind == 8 ? Crash::Access::Execution
                     : Crash::Access::Read;
}

Crash CrashOf(const EXCEPTION_RECORD& record) {
  Crash crash{.code = record.ExceptionCode,
              .address = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress)};
  switch (record.ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
      crash.kind = Crash::Kind::AccessViolation;
      if (record.NumberParameters >= 2) {
        crash.access = AccessOf(record.ExceptionInformation[0]);
        crash.target = record.ExceptionInformation[1];
      }
      break;
    case EXCEPTION_STACK_OVERFLOW:
      crash.kind = Crash::Kind::StackOverflow;
      break;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      crash.kind = Crash::Kind::DivisionByZero;
      break;
    default:
      break;
  }
  return crash;
}

// Called on the thread that raised a structured exception no handler took:
// the report is made and the process ends with the run's failure status,
// before Windows Error Reporting shows its dialog.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  if (CrashReport report = g_crashReport.exchange(nullptr)) {
    report(g_crashContext.load(), CrashOf(*pointers->ExceptionRecord));
  }
  TerminateProcess(GetCurrentProcess(), g_crashStatus.load());
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

// A report already taken (a crash of another thread) ends the process
// itself once it is written; this thread waits for that.
void EndByUncaughtException() noexcept {
  if (CrashReport report = g_crashReport.exchange(nullptr)) {
    report(g_crashContext.load(), Crash{.kind = Crash::Kind::UncaughtException});
  } else if (g_crashContext.load() != nullptr) {
    Sleep(INFINITE);
  } else {
    std::terminate();
  }
  TerminateProcess(GetCurrentProcess(), g_crashStatus.load());
  std::terminate();
}

// Failures of drives and media come back as error codes, never as a dialog
// box that would stop a console run. The error mode is added to, so that a
// parent's SEM_NOGPFAULTERRORBOX stays.
void StartProcess(int /*argc*/, char** /*argv*/) {
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS |
               SEM_NOOPENFILEERRORBOX);
  HandleConsoleControl();
  ULONG stack = kCrashStack;
  SetThreadStackGuarantee(&stack);
}

void ReportCrashes(CrashReport report, void* context, int status) {
  g_crashStatus.store(static_cast<UINT>(status));
  g_crashContext.store(context);
  g_crashReport.store(report);
  SetUnhandledExceptionFilter(OnUnhandledException);
}

// Read and split in UTF-16: GetCommandLineA would turn each character the
// code page lacks into a look-alike before the split ("Łódź" would name
// "Lódz", and U+FF02 would become a quote). Each parameter keeps its UTF-16
// text as its name.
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

NativeName NativeNameOf(std::string_view text) {
  return NativeNameOfWide(FromAnsi(text));
}

char PathSeparator() { return '\\'; }

SystemFamily ThisSystem() { return SystemFamily::Windows; }

// Cut in UTF-16: in a double-byte code page a trail byte may be 0x5C, a
// backslash. Made at the first call; where memory has run out by then, the
// program goes by its usual name.
std::string_view ModuleName() noexcept {
  static std::string name;
  if (!name.empty()) return name;
  try {
    // A path cut short fills the buffer: ask for twice as much.
    const std::wstring path = GrownPath([](wchar_t* buffer, DWORD size) {
      const DWORD length = GetModuleFileNameW(nullptr, buffer, size);
      return length == size ? 2 * size : length;
    });
    name = ToAnsiExactly(path.substr(path.find_last_of(L"\\/:") + 1)).text;
  } catch (...) {
  }
  if (name.empty()) return "clefdex.exe";
  return name;
}

// No character of UTF-8 holds an ASCII byte: it has no lead bytes here.
LeadBytes SystemLeadBytes() {
  LeadBytes leads;
  if (AnsiIsUtf8()) return leads;
  for (unsigned byte = 0x80; byte < leads.size(); ++byte) {
    leads[byte] = IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(byte)) != 0;
  }
  return leads;
}

// The system timer's count, which moves at each of its ticks.
std::chrono::milliseconds CoarseClock() noexcept {
  return std::chrono::milliseconds(GetTickCount64());
}

}  // namespace clefdex::platform
