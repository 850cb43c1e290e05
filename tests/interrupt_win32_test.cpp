// The console control handler of the Windows build: on Ctrl-C, Ctrl-Break
// or the closing of the console window it blanks the status line; Ctrl-C
// and Ctrl-Break then end the process with the status Windows gives them,
// and the other events are passed on to the system's default handler.
//
// Wine's console on a Unix terminal sends no console control event to
// another process (GenerateConsoleCtrlEvent fails there), so the event is
// delivered as the console delivers it: on a thread started at CtrlRoutine,
// which calls the process's handlers, the one registered last first, until
// one of them handles the event. The closing of the window is delivered
// in this process, Ctrl-C and Ctrl-Break in a run of the program.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/output.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "tests/support/end_to_end.h"

namespace clefdex {
namespace {

using testing::EndToEndTest;
using testing::RunResult;

std::atomic<DWORD> g_passedOn{0xFFFFFFFF};

// Registered before the platform's handler, so called after it: the event
// reaches it only if the platform's handler passed it on. It handles the
// event, so that the test's process goes on.
BOOL WINAPI TakePassedOnEvent(DWORD event) {
  g_passedOn = event;
  return TRUE;
}

// CtrlRoutine lies in kernel32, which every process of a session has at
// the same address.
LPTHREAD_START_ROUTINE CtrlRoutine() {
  return reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "CtrlRoutine")));
}

void* EventParameter(DWORD event) {
  return reinterpret_cast<void*>(static_cast<ULONG_PTR>(event));
}

void DeliverClose() {
  ASSERT_NE(CtrlRoutine(), nullptr);
  HANDLE thread = CreateThread(nullptr, 0, CtrlRoutine(),
                               EventParameter(CTRL_CLOSE_EVENT), 0, nullptr);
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

TEST(ConsoleControlTest, BlanksTheStatusLineAndPassesTheClosingOn) {
  CLEFDEX_REQUIRE_CONSOLE();
  ScreenAsStandardError screen;
  ASSERT_TRUE(SetConsoleCtrlHandler(TakePassedOnEvent, TRUE));
  platform::StartProcess(0, nullptr);  // the platform's handler, called first

  const std::wstring status = L"1200 files examined, 0 scores listed";
  screen.Write(status);
  platform::BlankRowOnInterrupt(*platform::StandardError(), status.size());
  DeliverClose();
  EXPECT_EQ(g_passedOn.load(), static_cast<DWORD>(CTRL_CLOSE_EVENT));
  EXPECT_EQ(screen.TopRow(status.size() + 1),
            std::wstring(status.size() + 1, L' '));
  EXPECT_EQ(screen.CursorColumn(), 0);

  // Once blanked, or when nothing shows, nothing is written.
  screen.Write(L"text");
  g_passedOn = 0xFFFFFFFF;
  DeliverClose();
  EXPECT_EQ(g_passedOn.load(), static_cast<DWORD>(CTRL_CLOSE_EVENT));
  EXPECT_EQ(screen.TopRow(5), L"text ");
  EXPECT_EQ(screen.CursorColumn(), 4);
  SetConsoleCtrlHandler(TakePassedOnEvent, FALSE);
}

// A run held up writing its table into a pipe that nobody reads gets the
// event on a thread of its own, as the console would start it, and ends
// with STATUS_CONTROL_C_EXIT, never with the status of a finished run.
TEST_F(EndToEndTest, CtrlCAndCtrlBreakEndTheRunWithTheirStatus) {
  ASSERT_NE(CtrlRoutine(), nullptr);
  for (int i = 0; i < 50; ++i) {
    AddScore("Song" + std::to_string(i) + ".mus", {.title = "Andante"});
  }
  for (DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    const std::string name = "\\\\.\\pipe\\clefdex-interrupt-" +
                             std::to_string(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1, 1, 0,
                                   nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    bool delivered = false;
    auto interrupt = [&](pid_t pid) {
      ConnectNamedPipe(pipe, nullptr);
      DWORD waiting = 0;
      while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) &&
             waiting == 0) {
        Sleep(10);
      }
      HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE,
                                   static_cast<DWORD>(pid));
      HANDLE thread = CreateRemoteThread(process, nullptr, 0, CtrlRoutine(),
                                         EventParameter(event), 0, nullptr);
      delivered = thread != nullptr;
      if (thread) CloseHandle(thread);
      WaitForSingleObject(process, 30000);
      CloseHandle(process);
    };
    RunResult result = testing::RunClefdex(
        {.args = {".", name, "/t^f" + std::string(4000, '-')},
         .cwd = Dir(),
         .whileRunning = interrupt});
    CloseHandle(pipe);
    ASSERT_TRUE(delivered) << event;
    EXPECT_EQ(static_cast<DWORD>(result.exitStatus), STATUS_CONTROL_C_EXIT)
        << event;
    EXPECT_EQ(result.out, "") << event;
  }
}

}  // namespace
}  // namespace clefdex
