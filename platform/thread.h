#pragma once

// A thread of the process's own, for reads that run ahead of the run, and
// how often the calling thread has waited.

#include <cstdint>
#include <optional>

namespace clefdex::platform {

/// A thread started by StartThread, until it is joined or let go.
struct StartedThread;

/// Starts `run(argument)` on a thread of its own. Asynchronous signals are
/// never delivered to it, so that an interrupt's handler runs on the main
/// thread. An exception that escapes `run` ends the process through the
/// report of a crash (EndByUncaughtException). nullptr when no thread could
/// be started.
StartedThread* StartThread(void (*run)(void*), void* argument) noexcept;

/// Waits until `thread` has returned from its `run`; `thread` is spent.
void JoinThread(StartedThread* thread) noexcept;

/// Lets `thread` end on its own, when its `run` returns or with the
/// process; `thread` is spent.
void DetachThread(StartedThread* thread) noexcept;

/// How many times the calling thread has given up the processor to wait
/// (for a device, a share's answer, a lock) so far: where the system counts
/// only the process's waits, while it is the process's only thread. A
/// thread held up only because the processor was taken from it has not
/// waited. nullopt where the system does not tell.
std::optional<std::uint64_t> WaitsSoFar() noexcept;

}  // namespace clefdex::platform
