// The threads of the reads ahead on Windows.

#include "platform/win32/win32.h"

#include <new>

#include "platform/process.h"
#include "platform/thread.h"

namespace clefdex::platform {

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
  // An exception must not end the process unreported: it ends it through
  // the run's failure report instead.
  try {
    begun.run(begun.argument);
  } catch (...) {
    EndByUncaughtException();
  }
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
