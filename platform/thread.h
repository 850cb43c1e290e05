#pragma once

// A thread of the process's own, for reads that run ahead of the run.

namespace clefdex::platform {

/// Starts `run(argument)` on a thread of its own that is never joined: it
/// ends when `run` returns, or with the process. Asynchronous signals are
/// never delivered to it, so that an interrupt's handler runs on the main
/// thread. False when no thread could be started.
bool StartThread(void (*run)(void*), void* argument) noexcept;

}  // namespace clefdex::platform
