#pragma once

// A thread of the process's own, for reads that run ahead of the run.

#include <cstddef>

namespace clefdex::platform {

/// A thread started by StartThread, until it is joined or let go.
struct StartedThread;

/// Starts `run(argument)` on a thread of its own. Asynchronous signals are
/// never delivered to it, so that an interrupt's handler runs on the main
/// thread. An exception that escapes `run` ends the process through the
/// report of a crash (EndByUncaughtException). nullptr when no thread could
/// be started, or when its stack would leave the process less than
/// `roomLeft` bytes of address space (a limit on it, ulimit -v).
StartedThread* StartThread(void (*run)(void*), void* argument,
                           std::size_t roomLeft = 0) noexcept;

/// Waits until `thread` has returned from its `run`; `thread` is spent.
void JoinThread(StartedThread* thread) noexcept;

/// Lets `thread` end on its own, when its `run` returns or with the
/// process; `thread` is spent.
void DetachThread(StartedThread* thread) noexcept;

}  // namespace clefdex::platform
