#include "io/interrupt.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>

namespace tort {
namespace {

// The paths the handler removes live in a list of blocks of slots. A block is only ever added
// (outside the handler) and never freed, so the handler can walk the list without a lock. A
// slot is free (0), being filled by its owner (1), held (2: its path is complete and stays as
// it is), or taken by the ending process (3: its owner waits for the end instead of freeing it).
constexpr int kFree = 0;
constexpr int kFilling = 1;
constexpr int kHeld = 2;
constexpr int kTaken = 3;
constexpr int kBlockSlots = 64;

struct Slot {
    std::atomic<int> state{kFree};
    InterruptRemoval what = InterruptRemoval::File;
    int levels = 1;
    // Owned by the slot; replaced by a larger one, outside the handler, only while filling.
    char* path = nullptr;
    std::size_t capacity = 0;
};

struct Block {
    Slot slots[kBlockSlots];
    std::atomic<Block*> next{nullptr};
};

Block gFirst;
std::atomic<bool> gEnding{false};
std::atomic<int> gHeldCount{0};
std::atomic<int> gWaitingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<Block*>::is_always_lock_free);

[[noreturn]] void WaitForTheEnd() {
    for (;;) {
        ::pause();
    }
}

Slot& ClaimSlot() {
    for (Block* block = &gFirst;;) {
        for (Slot& slot : block->slots) {
            int expected = kFree;
            if (slot.state.compare_exchange_strong(expected, kFilling)) {
                return slot;
            }
        }
        Block* next = block->next.load();
        if (next == nullptr) {
            Block* fresh = new Block;
            if (block->next.compare_exchange_strong(next, fresh)) {
                next = fresh;
            } else {
                delete fresh;  // another thread added one first: `next` is it
            }
        }
        block = next;
    }
}

// Removes the entries of the folder `path`, then the folder; entries that appear meanwhile
// (a file another thread was making) are taken by the next round. Raw system calls only.
void RemoveFolder(const char* path) {
    for (int round = 0; round < 8; ++round) {
        const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        alignas(dirent64) char buffer[8192];
        for (ssize_t n; (n = ::getdents64(fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                dirent64 entry;
                std::memcpy(&entry, buffer + at, sizeof entry - sizeof entry.d_name);
                const char* name = buffer + at + offsetof(dirent64, d_name);
                at += entry.d_reclen;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
                    continue;
                }
                if (::unlinkat(fd, name, 0) != 0 && errno == EISDIR) {
                    (void)::unlinkat(fd, name, AT_REMOVEDIR);
                }
            }
        }
        ::close(fd);
        if (::rmdir(path) == 0 || errno == ENOENT || errno == ENOTDIR) {
            return;
        }
    }
}

// Removes the empty folder `path` and up to `levels - 1` folders above it.
void RemoveEmptyFolders(const char* path, int levels) {
    char folder[4096];
    const std::size_t length = std::strlen(path);
    if (length >= sizeof folder) {
        return;
    }
    std::memcpy(folder, path, length + 1);
    for (int level = 0; level < levels; ++level) {
        std::size_t end = std::strlen(folder);
        while (end > 1 && folder[end - 1] == '/') {
            folder[--end] = '\0';
        }
        if (end == 0 || ::rmdir(folder) != 0) {
            return;
        }
        while (end > 0 && folder[end - 1] != '/') {
            --end;
        }
        folder[end] = '\0';
    }
}

void RemoveSlot(const Slot& slot) {
    switch (slot.what) {
        case InterruptRemoval::File:
            (void)::unlink(slot.path);
            break;
        case InterruptRemoval::Folder:
            RemoveFolder(slot.path);
            break;
        case InterruptRemoval::EmptyFolders:
            RemoveEmptyFolders(slot.path, slot.levels);
            break;
    }
}

// One pass over the slots: takes every held one (its kind is then settled) and removes the
// paths of empty folders (`folders`) or of the other kinds; a slot taken by an earlier pass is
// removed again.
void RemovePass(bool folders) {
    for (Block* block = &gFirst; block != nullptr; block = block->next.load()) {
        for (Slot& slot : block->slots) {
            int expected = kHeld;
            if (!slot.state.compare_exchange_strong(expected, kTaken) && expected != kTaken) {
                continue;
            }
            if ((slot.what == InterruptRemoval::EmptyFolders) == folders) {
                RemoveSlot(slot);
            }
        }
    }
}

[[noreturn]] void EndOnSignal(int signal) {
    if (gEnding.load()) {
        WaitForTheEnd();  // another thread is removing the files and ends the process
    }
    RemovePendingOutputs();
    ::_exit(128 + signal);
}

// Only async-signal-safe calls here: the removals of RemovePendingOutputs, then _exit(), which
// the handler must use instead of returning to a computation that may run for hours. While
// interrupts are held, the signal is only noted: the holder ends the process when it lets go.
void OnInterrupt(int signal) {
    int none = 0;
    (void)gWaitingSignal.compare_exchange_strong(none, signal);
    if (gHeldCount.load() > 0) {
        return;
    }
    EndOnSignal(signal);
}

}  // namespace

void InstallInterruptCleanup() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // While one signal is handled the other waits, so the files are removed once.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = 0;
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction previous {};
        // A signal ignored when the process started (nohup, background jobs) stays ignored.
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue;
        }
        (void)::sigaction(signal, &action, nullptr);
    }
}

void RemovedOnInterrupt::Hold(const std::string& path, InterruptRemoval what, int levels) {
    Forget();
    Slot& slot = ClaimSlot();
    if (slot.capacity < path.size() + 1) {
        char* larger = nullptr;
        try {
            larger = new char[path.size() + 1];
        } catch (const std::bad_alloc&) {
            slot.state.store(kFree);
            throw;
        }
        delete[] slot.path;
        slot.path = larger;
        slot.capacity = path.size() + 1;
    }
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.what = what;
    slot.levels = levels;
    slot.state.store(kHeld);
    slot_ = &slot;
}

void RemovedOnInterrupt::Forget() noexcept {
    if (slot_ == nullptr) {
        return;
    }
    Slot& slot = *static_cast<Slot*>(slot_);
    slot_ = nullptr;
    int expected = kHeld;
    if (!slot.state.compare_exchange_strong(expected, kFree)) {
        WaitForTheEnd();  // taken by the ending process
    }
}

HeldInterrupts::HeldInterrupts() {
    gHeldCount.fetch_add(1);
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    (void)::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

HeldInterrupts::~HeldInterrupts() {
    const bool isLast = gHeldCount.fetch_sub(1) == 1;
    // A signal that waited in this thread is handled here, now that nothing holds it.
    (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    if (isLast) {
        if (const int signal = gWaitingSignal.load(); signal != 0) {
            EndOnSignal(signal);
        }
    }
}

void RemovePendingOutputs() noexcept {
    gEnding.store(true);
    RemovePass(false);
    // A file made under a held name just as the first pass went by is removed by its maker
    // (see IsEnding) or by this second pass. No waiting: a launcher that sends SIGTERM may
    // send SIGKILL soon after.
    RemovePass(false);
    RemovePass(true);
}

bool IsEnding() noexcept { return gEnding.load(); }

}  // namespace tort
