// Ending the process on SIGINT and SIGTERM without leaving partial output files, staging
// folders or folders a run made behind.
#pragma once

#include <signal.h>

#include <string>

namespace tort {

/// Installs handlers for SIGINT and SIGTERM that remove every path held by a
/// RemovedOnInterrupt (RemovePendingOutputs) and end the process at once with exit value 128
/// plus the signal number (130 for SIGINT, 143 for SIGTERM). Files already in place stay;
/// nothing partial is ever under a real name. A signal ignored when the process started stays
/// ignored. Calling it again (after a library installed handlers of its own) puts ours back.
void InstallInterruptCleanup();

/// What the interrupt handler does with a path it holds.
enum class InterruptRemoval {
    File,          ///< unlinked
    Folder,        ///< removed with the files it holds (and their empty folders)
    EmptyFolders,  ///< a folder and `levels - 1` folders above it, each removed if empty
};

/// A path the interrupt handler removes while this object holds it. There is no limit to how
/// many are held at once: the handler's table grows in blocks, outside the handler, as they
/// are needed. A path is held before the file or folder is made, so that an interrupt can
/// never leave one that nothing names.
class RemovedOnInterrupt {
public:
    RemovedOnInterrupt() = default;
    RemovedOnInterrupt(const RemovedOnInterrupt&) = delete;
    RemovedOnInterrupt& operator=(const RemovedOnInterrupt&) = delete;
    ~RemovedOnInterrupt() { Forget(); }

    /// Holds `path` (forgetting any earlier one). May throw std::bad_alloc.
    void Hold(const std::string& path, InterruptRemoval what, int levels = 1);
    /// The handler no longer touches the path; nothing is removed here.
    void Forget() noexcept;
    [[nodiscard]] bool IsHeld() const { return slot_ != nullptr; }

private:
    void* slot_ = nullptr;
};

/// While an object of this class lives, SIGINT and SIGTERM wait: the steps it covers (moving a
/// set of outputs onto their names, or putting back what stood there) are never cut in the
/// middle. A signal that came meanwhile ends the process, as the handler would, when the last
/// such object goes. Meant for short steps on one thread.
class HeldInterrupts {
public:
    HeldInterrupts();
    HeldInterrupts(const HeldInterrupts&) = delete;
    HeldInterrupts& operator=(const HeldInterrupts&) = delete;
    ~HeldInterrupts();

private:
    sigset_t previous_{};
};

/// Removes every path held by a RemovedOnInterrupt: files and folders first, then the empty
/// folders. Async-signal-safe (no allocation, no lock): meant for the interrupt handler and
/// for a process about to end at once. Paths held afterwards are not removed, and a thread that
/// makes a file under a held name afterwards removes it and waits for the end.
void RemovePendingOutputs() noexcept;

/// True once RemovePendingOutputs has begun: the process is ending.
[[nodiscard]] bool IsEnding() noexcept;

}  // namespace tort
