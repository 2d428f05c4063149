#include "io/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tort {
namespace {

// Temporary files still being written, for the interrupt handler. A slot is claimed (state 1)
// while its path is copied in and becomes visible to the handler (state 2) before the file is
// created, so an interrupt can never leave a temporary file that no slot names.
constexpr int kSlotCount = 16;
constexpr std::size_t kSlotPathSize = 4096;
struct PendingSlot {
    std::atomic<int> state{0};
    char path[kSlotPathSize];
};
PendingSlot gPending[kSlotCount];
static_assert(std::atomic<int>::is_always_lock_free);

int ClaimSlot(const std::string& path) {
    if (path.size() >= kSlotPathSize) {
        return -1;
    }
    for (int i = 0; i < kSlotCount; ++i) {
        int expected = 0;
        if (gPending[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(gPending[i].path, path.c_str(), path.size() + 1);
            gPending[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void ReleaseSlot(int slot) {
    if (slot >= 0) {
        gPending[slot].state.store(0);
    }
}

std::string ErrnoText(int error) { return std::strerror(error); }

// Kind of a non-regular file, from its lstat mode.
const char* KindOfMode(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    return "not a regular file";
}

// Folder part of `target` (with its separator) and its last component.
void SplitPath(const std::string& target, std::string& folder, std::string& name) {
    const std::size_t slash = target.find_last_of('/');
    if (slash == std::string::npos) {
        folder.clear();
        name = target;
    } else {
        folder = target.substr(0, slash + 1);
        name = target.substr(slash + 1);
    }
}

// A hidden name beside the target; long names are shortened so that the temporary name stays
// within the file system's limit whenever the target's own name does.
std::string TemporaryName(const std::string& target, unsigned long long salt) {
    std::string folder;
    std::string name;
    SplitPath(target, folder, name);
    constexpr std::size_t kKeep = 200;
    if (name.size() > kKeep) {
        name.resize(kKeep);
    }
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%012llx.tmp", salt & 0xFFFFFFFFFFFFull);
    return folder + "." + name + suffix;
}

unsigned long long Salt(unsigned attempt) {
    static std::atomic<unsigned long long> counter{0};
    const auto now = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    unsigned long long x = now ^ (static_cast<unsigned long long>(::getpid()) << 32) ^
                           (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull) ^ attempt;
    // One round of a 64-bit mix so that consecutive names differ in every digit.
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    return x;
}

constexpr std::size_t kBufferSize = std::size_t{1} << 20;

}  // namespace

std::string NonRegularKind(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
        return {};
    }
    return KindOfMode(st.st_mode);
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Fail(const std::string& why) {
    if (!failed_) {
        failed_ = true;
        error_ = why;
    }
}

bool OutputFile::Open(const std::string& target, ExistingFile existing) {
    Discard();
    target_ = target;
    existing_ = existing;
    error_.clear();
    failed_ = false;
    status_ = OutputStatus::Failed;
    if (target.empty()) {
        error_ = "no file name";
        return false;
    }
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            status_ = OutputStatus::Refused;
            error_ = std::string(KindOfMode(st.st_mode)) + " stands at that name";
            return false;
        }
        if (existing == ExistingFile::Keep) {
            status_ = OutputStatus::Kept;
            return false;
        }
    } else if (errno != ENOENT) {
        error_ = ErrnoText(errno);
        return false;
    }

    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string temp = TemporaryName(target, Salt(attempt));
        const int slot = ClaimSlot(temp);
        // Exclusive creation never follows a link and never opens an existing file.
        const int fd =
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            slot_ = slot;
            temp_ = std::move(temp);
            buffer_.clear();
            buffer_.reserve(kBufferSize);
            return true;
        }
        const int error = errno;
        ReleaseSlot(slot);
        if (error != EEXIST) {
            error_ = ErrnoText(error);
            return false;
        }
    }
    error_ = "no free temporary name";
    return false;
}

bool OutputFile::Flush() {
    const char* p = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0 && !failed_) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno != EINTR) {
                Fail(ErrnoText(errno));
            }
            continue;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return !failed_;
}

bool OutputFile::Write(const void* data, std::size_t size) {
    if (fd_ < 0 || failed_) {
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    if (buffer_.size() + size <= kBufferSize) {
        buffer_.insert(buffer_.end(), bytes, bytes + size);
        return true;
    }
    if (!Flush()) {
        return false;
    }
    if (size <= kBufferSize) {
        buffer_.insert(buffer_.end(), bytes, bytes + size);
        return true;
    }
    // Large blocks (raster samples) go straight from the caller's array to the file.
    while (size > 0) {
        const std::size_t chunk = std::min<std::size_t>(size, std::size_t{1} << 30);
        const ssize_t n = ::write(fd_, bytes, chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(ErrnoText(errno));
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

OutputStatus OutputFile::Commit() {
    if (fd_ < 0) {
        return status_;
    }
    (void)Flush();
    if (!failed_ && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        Fail(ErrnoText(errno));
    }
    if (::close(fd_) != 0 && !failed_) {
        Fail(ErrnoText(errno));
    }
    fd_ = -1;
    if (failed_) {
        status_ = OutputStatus::Failed;
        Discard();
        return status_;
    }

    if (existing_ == ExistingFile::Replace) {
        // The name is checked again: what stands there now is what the rename would replace.
        const std::string kind = NonRegularKind(target_);
        if (!kind.empty()) {
            status_ = OutputStatus::Refused;
            error_ = kind + " stands at that name";
        } else if (::rename(temp_.c_str(), target_.c_str()) == 0) {
            status_ = OutputStatus::Written;
            temp_.clear();
        } else {
            status_ = OutputStatus::Failed;
            error_ = ErrnoText(errno);
        }
    } else {
        // A hard link is created only if the name is free, whatever took it in the meantime.
        if (::link(temp_.c_str(), target_.c_str()) == 0) {
            status_ = OutputStatus::Written;
        } else if (errno == EEXIST) {
            const std::string kind = NonRegularKind(target_);
            status_ = kind.empty() ? OutputStatus::Kept : OutputStatus::Refused;
            if (!kind.empty()) {
                error_ = kind + " stands at that name";
            }
        } else if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EMLINK) {
            // File systems without hard links: the kernel's rename without replacing.
            if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) ==
                0) {
                status_ = OutputStatus::Written;
            } else if (errno == EEXIST) {
                status_ = OutputStatus::Kept;
            } else {
                status_ = OutputStatus::Failed;
                error_ = ErrnoText(errno);
            }
        } else {
            status_ = OutputStatus::Failed;
            error_ = ErrnoText(errno);
        }
    }
    Discard();
    return status_;
}

void OutputFile::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        // After a rename the temporary name is gone; after a link it is removed here.
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    Forget();
}

void OutputFile::Forget() {
    ReleaseSlot(slot_);
    slot_ = -1;
    buffer_.clear();
    buffer_.shrink_to_fit();
}

OutputStatus WriteWholeFile(const std::string& target, ExistingFile existing,
                            const std::string& bytes, std::string& error) {
    OutputFile file;
    if (file.Open(target, existing)) {
        (void)file.Write(bytes.data(), bytes.size());
        (void)file.Commit();
    }
    error = file.Error();
    return file.Status();
}

void RemovePendingOutputs() noexcept {
    for (PendingSlot& slot : gPending) {
        if (slot.state.load() == 2) {
            ::unlink(slot.path);
        }
    }
}

}  // namespace tort
