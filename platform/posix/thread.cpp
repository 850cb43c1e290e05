// The POSIX threads: pthreads with a small stack and every signal blocked.

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <new>

#include "platform/process.h"
#include "platform/thread.h"

namespace clefdex::platform {

namespace {

// Small: a reader's thread only opens, reads into a buffer of its caller's
// and closes. Sized from the read's frames as gcc -fstack-usage measures
// them (bench/NOTES.md), with room for the C library's calls below them
// many times over.
constexpr std::size_t kThreadStack = 64 * 1024;

// Whether `bytes` of address space can be had now: reserved, never
// touched, and given back at once.
bool AddressSpaceFor(std::size_t bytes) {
  void* probe = mmap(nullptr, bytes, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return false;
  munmap(probe, bytes);
  return true;
}

struct ThreadStart {
  void (*run)(void*);
  void* argument;
};

extern "C" void* RunThread(void* start) {
  const ThreadStart begun = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  // An exception must not end the process unreported: it ends it through
  // the run's failure report instead.
  try {
    begun.run(begun.argument);
  } catch (...) {
    EndByUncaughtException();
  }
  return nullptr;
}

}  // namespace

struct StartedThread {
  pthread_t thread;
};

// A new thread inherits its maker's signal mask: every signal is blocked
// while it is made, and then again in the maker only as before.
StartedThread* StartThread(void (*run)(void*), void* argument,
                           std::size_t roomLeft) noexcept {
  const std::size_t stack = std::max<std::size_t>(kThreadStack, PTHREAD_STACK_MIN);
  if (roomLeft > 0 && !AddressSpaceFor(stack + roomLeft)) return nullptr;
  auto* started = new (std::nothrow) StartedThread{};
  auto* start = new (std::nothrow) ThreadStart{run, argument};
  pthread_attr_t attributes;
  if (!started || !start || pthread_attr_init(&attributes) != 0) {
    delete started;
    delete start;
    return nullptr;
  }
  pthread_attr_setstacksize(&attributes, stack);
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const bool made =
      pthread_create(&started->thread, &attributes, RunThread, start) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  if (!made) {
    delete started;
    delete start;
    return nullptr;
  }
  return started;
}

void JoinThread(StartedThread* thread) noexcept {
  pthread_join(thread->thread, nullptr);
  delete thread;
}

void DetachThread(StartedThread* thread) noexcept {
  pthread_detach(thread->thread);
  delete thread;
}

}  // namespace clefdex::platform
