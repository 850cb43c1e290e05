// The threads of the reads ahead on Windows.

#include "platform/win32/win32.h"

#include <new>

#include "platform/process.h"
#include "platform/thread.h"

namespace clefdex::platform {

namespace {

// Small: a reader's thread only opens, reads into a buffer of its caller's
// and closes. Sized from the read's frame as gcc -fstack-usage measures it
// (bench/NOTES.md: the match's full path and a reparse point's largest
// buffer), with room for the system's calls below it. The size is
// reserved, and committed as the thread uses it.
constexpr SIZE_T kThreadStack = 192 * 1024;

// Whether `bytes` of address space can be had now: reserved, never
// committed, and given back at once.
bool AddressSpaceFor(SIZE_T bytes) {
  void* probe = VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
  if (!probe) return false;
  VirtualFree(probe, 0, MEM_RELEASE);
  return true;
}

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
StartedThread* StartThread(void (*run)(void*), void* argument,
                           std::size_t roomLeft) noexcept {
  if (roomLeft > 0 && !AddressSpaceFor(kThreadStack + roomLeft)) return nullptr;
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
