// The console control handler of the Windows build: on Ctrl-C, Ctrl-Break
// or the closing of the console window it blanks the status line and passes
// the event on, so that the system's default handler ends the process.
//
// Wine's console on a Unix terminal sends no console control event to
// another process (GenerateConsoleCtrlEvent fails there), so the event is
// delivered here in this process, as the console delivers it: on a thread
// started at CtrlRoutine, which calls the process's handlers, the one
// registered last first, until one of them handles the event.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/platform.h"
#include "tests/support/end_to_end.h"

namespace clefdex {
namespace {

std::atomic<DWORD> g_passedOn{0xFFFFFFFF};

// Registered before the platform's handler, so called after it: the event
// reaches it only if the platform's handler passed it on. It handles the
// event, so that the test's process goes on.
BOOL WINAPI TakePassedOnEvent(DWORD event) {
  g_passedOn = event;
  return TRUE;
}

void DeliverCtrlBreak() {
  auto* routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                             "CtrlRoutine")));
  ASSERT_NE(routine, nullptr);
  HANDLE thread = CreateThread(
      nullptr, 0, routine,
      reinterpret_cast<void*>(static_cast<ULONG_PTR>(CTRL_BREAK_EVENT)), 0,
      nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

// A screen buffer of its own as standard error, for the test's time.
class ScreenAsStandardError {
 public:
  ScreenAsStandardError()
      : saved_(GetStdHandle(STD_ERROR_HANDLE)),
        buffer_(CreateConsoleScreenBuffer(
            GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
            nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr)) {
    SetStdHandle(STD_ERROR_HANDLE, buffer_);
  }
  ~ScreenAsStandardError() {
    SetStdHandle(STD_ERROR_HANDLE, saved_);
    CloseHandle(buffer_);
  }
  ScreenAsStandardError(const ScreenAsStandardError&) = delete;
  ScreenAsStandardError& operator=(const ScreenAsStandardError&) = delete;

  void Write(const std::wstring& text) {
    DWORD written = 0;
    WriteConsoleW(buffer_, text.data(), static_cast<DWORD>(text.size()),
                  &written, nullptr);
  }
  // The first `count` cells of the top row.
  std::wstring TopRow(DWORD count) const {
    std::wstring cells(count, L'\0');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(buffer_, cells.data(), count, {0, 0}, &read);
    cells.resize(read);
    return cells;
  }
  SHORT CursorColumn() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(buffer_, &info);
    return info.dwCursorPosition.X;
  }

 private:
  HANDLE saved_;
  HANDLE buffer_;
};

TEST(ConsoleControlTest, BlanksTheStatusLineAndPassesTheEventOn) {
  CLEFDEX_REQUIRE_CONSOLE();
  ScreenAsStandardError screen;
  ASSERT_TRUE(SetConsoleCtrlHandler(TakePassedOnEvent, TRUE));
  platform::StartProcess(0, nullptr);  // the platform's handler, called first

  const std::wstring status = L"1200 files examined, 0 scores listed";
  screen.Write(status);
  platform::BlankRowOnInterrupt(*platform::StandardError(), status.size());
  DeliverCtrlBreak();
  EXPECT_EQ(g_passedOn.load(), static_cast<DWORD>(CTRL_BREAK_EVENT));
  EXPECT_EQ(screen.TopRow(status.size() + 1),
            std::wstring(status.size() + 1, L' '));
  EXPECT_EQ(screen.CursorColumn(), 0);

  // Once blanked, or when nothing shows, nothing is written.
  screen.Write(L"text");
  g_passedOn = 0xFFFFFFFF;
  DeliverCtrlBreak();
  EXPECT_EQ(g_passedOn.load(), static_cast<DWORD>(CTRL_BREAK_EVENT));
  EXPECT_EQ(screen.TopRow(5), L"text ");
  EXPECT_EQ(screen.CursorColumn(), 4);
  SetConsoleCtrlHandler(TakePassedOnEvent, FALSE);
}

}  // namespace
}  // namespace clefdex
