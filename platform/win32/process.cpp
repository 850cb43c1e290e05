// The process on Windows: its start, its command line, its name, the ANSI
// code page and the report of a crash.

#include "platform/win32/win32.h"

#include <atomic>

#include "platform/process.h"
#include "platform/windows_command_line.h"

namespace clefdex::platform {

using namespace win32;

namespace {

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

}  // namespace

// The mode is added to, never replaced: a parent's SEM_NOGPFAULTERRORBOX,
// say, stays in force.
void StartProcess(int /*argc*/, char** /*argv*/) {
  // Failures of drives and media are reported as error codes, never in a
  // dialog box that would stop a console run.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS |
               SEM_NOOPENFILEERRORBOX);
  HandleConsoleControl();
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

}  // namespace clefdex::platform
