#include "io/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>

#include "io/text_format.h"

namespace tort {
namespace {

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

// A tag of the machine's current boot, so that a temporary name tells whether its owner's
// process id is one of this boot's processes; 0 when the system does not say.
std::uint32_t BootTag() {
    static const std::uint32_t tag = [] {
        std::uint32_t hash = 2166136261u;  // FNV-1a over the boot's identifier
        const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return std::uint32_t{0};
        }
        char text[64];
        const ssize_t n = ::read(fd, text, sizeof text);
        ::close(fd);
        for (ssize_t i = 0; i < n; ++i) {
            hash = (hash ^ static_cast<unsigned char>(text[i])) * 16777619u;
        }
        return n > 0 ? hash : std::uint32_t{0};
    }();
    return tag;
}

// A hidden name beside the target that names its owner: "." + name + "." + process id + "." +
// boot tag and salt in 16 hex digits + ".tmp". Long names are shortened so that the temporary
// name stays within the file system's limit whenever the target's own name does.
std::string TemporaryName(const std::string& target, unsigned long long salt) {
    std::string folder;
    std::string name;
    SplitPath(target, folder, name);
    constexpr std::size_t kKeep = 200;
    if (name.size() > kKeep) {
        name.resize(kKeep);
    }
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld.%08x%08llx.tmp", static_cast<long>(::getpid()),
                  static_cast<unsigned>(BootTag()), salt & 0xFFFFFFFFull);
    return folder + "." + name + suffix;
}

// The owner of a temporary name made by TemporaryName on this boot; 0 for any other name.
pid_t OwnerOfTemporary(std::string_view name) {
    constexpr std::string_view kTail = ".tmp";
    if (!name.starts_with('.') || !name.ends_with(kTail)) {
        return 0;
    }
    name.remove_suffix(kTail.size());
    const std::size_t tagDot = name.rfind('.');
    if (tagDot == std::string_view::npos || name.size() - tagDot - 1 != 16) {
        return 0;
    }
    std::uint32_t tag = 0;
    const std::string_view tagText = name.substr(tagDot + 1, 8);
    if (std::from_chars(tagText.data(), tagText.data() + 8, tag, 16).ptr != tagText.data() + 8 ||
        tag != BootTag()) {
        return 0;
    }
    name = name.substr(0, tagDot);
    const std::size_t pidDot = name.rfind('.');
    if (pidDot == std::string_view::npos || pidDot == 0) {
        return 0;
    }
    long pid = 0;
    const std::string_view pidText = name.substr(pidDot + 1);
    const auto [end, ec] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
    if (ec != std::errc() || end != pidText.data() + pidText.size() || pid <= 0) {
        return 0;
    }
    return static_cast<pid_t>(pid);
}

// Removes from `folder` (with its separator, empty for the working directory) the temporary
// files and folders that processes of this boot left when they were killed before they could remove
// them: a process that no longer exists will never put its file in place.
void RemoveStaleTemporaries(const std::string& folder) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return;
    }
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t owner = OwnerOfTemporary(entry->d_name);
        if (owner == 0 || owner == self || ::kill(owner, 0) == 0 || errno != ESRCH) {
            continue;
        }
        const std::string path = folder + entry->d_name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            ::unlink(path.c_str());
        } else if (S_ISDIR(st.st_mode)) {
            // A staging folder of CreateTemporaryFolder, with the files its owner left in it.
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
    ::closedir(dir);
}

// Runs RemoveStaleTemporaries once per folder in the life of the process, when it first
// writes there.
void CleanFolderOnce(const std::string& target) {
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    std::string folder;
    std::string name;
    SplitPath(target, folder, name);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!cleaned.insert(folder).second) {
            return;
        }
    }
    RemoveStaleTemporaries(folder);
}

unsigned long long Salt(unsigned attempt) {
    static std::atomic<unsigned long long> counter{0};
    const auto now = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    unsigned long long x = now ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull) ^ attempt;
    // One round of a 64-bit mix so that consecutive names differ in every digit.
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    return x;
}

constexpr std::size_t kBufferSize = std::size_t{1} << 20;

// True when the regular file at `path` is marked immutable or append-only: no rename can then
// replace it. False when that cannot be told (a file system without such marks, a file this
// process may not open).
bool IsMarkedUnreplaceable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    const bool marked = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                        (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
    ::close(fd);
    return marked;
}

// Copies the bytes of the file open as `from` into the file open as `to`; the reason in
// `error` when they cannot be.
bool CopyBytes(int from, int to, std::string& error) {
    std::vector<char> buffer(kBufferSize);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = ErrnoText(errno);
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t m = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (m < 0) {
                if (errno == EINTR) {
                    continue;
                }
                error = ErrnoText(errno);
                return false;
            }
            done += m;
        }
    }
}

constexpr const char* kMarkedUnreplaceable = "it is marked immutable or append-only";

}  // namespace

std::string NonRegularKind(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
        return {};
    }
    return KindOfMode(st.st_mode);
}

std::string SystemFolderKind(const std::string& folder) {
    const std::filesystem::path resolved = ResolvedPath(folder.empty() ? "." : folder);
    if (resolved.empty()) {
        return {};
    }
    constexpr const char* kKind = "a folder of devices or of the system's entries, not of files";
    const std::string text = resolved.string();
    // /dev/shm is the one folder of files under /dev.
    const bool isShared = text == "/dev/shm" || text.starts_with("/dev/shm/");
    if ((text == "/dev" || text.starts_with("/dev/")) && !isShared) {
        return kKind;
    }
    for (std::filesystem::path p = resolved; !p.empty(); p = p.parent_path()) {
        struct statfs fs {};
        if (::statfs(p.c_str(), &fs) == 0) {
            const auto type = static_cast<unsigned long>(fs.f_type);
            const bool isSystem = type == PROC_SUPER_MAGIC || type == SYSFS_MAGIC ||
                                  type == DEVPTS_SUPER_MAGIC || type == CGROUP_SUPER_MAGIC ||
                                  type == CGROUP2_SUPER_MAGIC || type == DEBUGFS_MAGIC;
            return isSystem ? kKind : std::string();
        }
        if (p == p.parent_path()) {
            break;
        }
    }
    return {};
}

std::filesystem::path ResolvedPath(const std::string& path) {
    std::error_code ec;
    // Made absolute first: a relative name whose first folder does not exist is otherwise
    // left relative, and "a" would not meet "./a".
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) {
        return {};
    }
    std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
    return ec ? std::filesystem::path() : resolved;
}

bool SameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) {
        return false;
    }
    struct stat sa {};
    struct stat sb {};
    const bool hasA = ::stat(a.c_str(), &sa) == 0;
    const bool hasB = ::stat(b.c_str(), &sb) == 0;
    if (hasA && hasB) {
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    if (hasA != hasB) {
        return false;
    }
    const std::filesystem::path ra = ResolvedPath(a);
    return !ra.empty() && ra == ResolvedPath(b);
}

OutputStatus CheckOutputName(const std::string& target, ExistingFile existing, std::string& error) {
    error.clear();
    if (target.empty()) {
        error = "no file name";
        return OutputStatus::Failed;
    }
    struct stat st {};
    const bool isTaken = ::lstat(target.c_str(), &st) == 0;
    const int why = errno;
    if (isTaken && !S_ISREG(st.st_mode)) {
        error = std::string(KindOfMode(st.st_mode)) + " stands at that name";
        return OutputStatus::Refused;
    }
    if (!isTaken && why != ENOENT) {
        error = ErrnoText(why);
        return OutputStatus::Failed;
    }
    std::string folder;
    std::string name;
    SplitPath(target, folder, name);
    if (const std::string kind = SystemFolderKind(folder); !kind.empty()) {
        error = "in " + kind;
        return OutputStatus::Failed;
    }
    if (isTaken && existing == ExistingFile::Keep) {
        return OutputStatus::Kept;
    }
    return OutputStatus::Written;
}

std::string CreateTemporaryFolder(const std::string& target, std::string& error,
                                  RemovedOnInterrupt& held) {
    CleanFolderOnce(target);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string path = TemporaryName(target, Salt(attempt));
        held.Hold(path, InterruptRemoval::Folder);
        if (::mkdir(path.c_str(), 0777) == 0) {
            if (IsEnding()) {
                ::rmdir(path.c_str());
                held.Forget();
            }
            return path;
        }
        held.Forget();
        if (errno != EEXIST) {
            error = ErrnoText(errno);
            return {};
        }
    }
    error = "no free temporary name";
    return {};
}

bool TemporaryFile::Create(const std::string& target, std::string& error) {
    Remove();
    CleanFolderOnce(target);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string path = TemporaryName(target, Salt(attempt));
        // Known to the interrupt handler before the file exists: it can never be missed.
        held_.Hold(path, InterruptRemoval::File);
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            path_ = std::move(path);
            LeaveIfEnding();
            return true;
        }
        const int why = errno;
        held_.Forget();
        if (why != EEXIST) {
            error = ErrnoText(why);
            return false;
        }
    }
    error = "no free temporary name";
    return false;
}

bool TemporaryFile::CreateCopyOf(const std::string& existing, std::string& error) {
    Remove();
    CleanFolderOnce(existing);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string path = TemporaryName(existing, Salt(attempt));
        held_.Hold(path, InterruptRemoval::File);
        if (::link(existing.c_str(), path.c_str()) == 0) {
            path_ = std::move(path);
            LeaveIfEnding();
            return true;
        }
        if (errno == EEXIST) {
            held_.Forget();
            continue;
        }
        // No hard link here (a file system without them, a file others own): a copy instead.
        const int to =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (to < 0) {
            const int why = errno;
            held_.Forget();
            if (why == EEXIST) {
                continue;
            }
            error = ErrnoText(why);
            return false;
        }
        path_ = std::move(path);
        LeaveIfEnding();
        const int from = ::open(existing.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        const bool copied = from >= 0 && CopyBytes(from, to, error);
        if (from < 0) {
            error = ErrnoText(errno);
        } else {
            // Put back, the copy should read as the file did for its owner.
            struct stat st {};
            if (::fstat(from, &st) == 0) {
                (void)::fchmod(to, st.st_mode & 07777);
            }
            ::close(from);
        }
        if (::close(to) != 0 && copied) {
            error = ErrnoText(errno);
            Remove();
            return false;
        }
        if (!copied) {
            Remove();
        }
        return copied;
    }
    error = "no free temporary name";
    return false;
}

int TemporaryFile::TakeDescriptor() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

OutputStatus TemporaryFile::Place(const std::string& target, ExistingFile existing,
                                  std::string& error) {
    error.clear();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Written data reach storage before the name does: a crash never leaves an empty file
    // under the real name (which, for a file never replaced, would stay so).
    if (!Sync(error)) {
        Remove();
        return OutputStatus::Failed;
    }

    OutputStatus status = OutputStatus::Failed;
    if (existing == ExistingFile::Replace) {
        // The name is checked again: what stands there now is what the rename would replace.
        const std::string kind = NonRegularKind(target);
        if (!kind.empty()) {
            status = OutputStatus::Refused;
            error = kind + " stands at that name";
        } else if (::rename(path_.c_str(), target.c_str()) == 0) {
            status = OutputStatus::Written;
            path_.clear();
        } else {
            error = ErrnoText(errno);
        }
    } else if (::link(path_.c_str(), target.c_str()) == 0) {
        // A hard link is made only if the name is free, whatever took it in the meantime.
        status = OutputStatus::Written;
    } else if (errno == EEXIST) {
        const std::string kind = NonRegularKind(target);
        status = kind.empty() ? OutputStatus::Kept : OutputStatus::Refused;
        if (!kind.empty()) {
            error = kind + " stands at that name";
        }
    } else if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EMLINK) {
        // File systems without hard links: the kernel's rename without replacing.
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            status = OutputStatus::Written;
            path_.clear();
        } else if (errno == EEXIST) {
            status = OutputStatus::Kept;
        } else {
            error = ErrnoText(errno);
        }
    } else {
        error = ErrnoText(errno);
    }
    Remove();
    return status;
}

bool TemporaryFile::Sync(std::string& error) {
    const int sync = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (sync < 0 || (::fsync(sync) != 0 && errno != EINVAL && errno != EROFS)) {
        error = ErrnoText(errno);
        if (sync >= 0) {
            ::close(sync);
        }
        return false;
    }
    ::close(sync);
    return true;
}

void TemporaryFile::Remove() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
    held_.Forget();
}

void TemporaryFile::LeaveIfEnding() {
    // Made just as the process began to end on a signal, perhaps after the handler went by
    // this name: removed here, and this thread waits for the end.
    if (IsEnding()) {
        ::unlink(path_.c_str());
        held_.Forget();
    }
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Fail(const std::string& why) {
    if (!failed_) {
        failed_ = true;
        error_ = why;
    }
}

bool OutputFile::Open(const std::string& target, ExistingFile existing) {
    if (!CreateTemporary(target, existing)) {
        return false;
    }
    fd_ = temp_.TakeDescriptor();
    buffer_.clear();
    buffer_.reserve(kBufferSize);
    return true;
}

bool OutputFile::OpenByPath(const std::string& target, ExistingFile existing) {
    if (!CreateTemporary(target, existing)) {
        return false;
    }
    // The writer opens the file again by its name.
    ::close(temp_.TakeDescriptor());
    byPath_ = true;
    return true;
}

bool OutputFile::CreateTemporary(const std::string& target, ExistingFile existing) {
    Discard();
    target_ = target;
    existing_ = existing;
    failed_ = false;
    byPath_ = false;
    status_ = CheckOutputName(target, existing, error_);
    if (status_ != OutputStatus::Written) {
        return false;
    }
    status_ = OutputStatus::Failed;
    return temp_.Create(target, error_);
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

bool OutputFile::Finish() {
    if (byPath_ && !temp_.Path().empty()) {
        // Filled and closed by its writer: only its data are synced here.
        std::string why;
        if (!temp_.Sync(why)) {
            Fail(why);
            status_ = OutputStatus::Failed;
            Discard();
            return false;
        }
        return true;
    }
    if (fd_ >= 0 && Flush() && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        Fail(ErrnoText(errno));
    }
    return Close();
}

bool OutputFile::Close() {
    if (fd_ < 0) {
        // Closed already when the temporary file is still there.
        return !temp_.Path().empty();
    }
    (void)Flush();
    if (::close(fd_) != 0 && !failed_) {
        Fail(ErrnoText(errno));
    }
    fd_ = -1;
    buffer_.shrink_to_fit();
    if (failed_) {
        status_ = OutputStatus::Failed;
        Discard();
        return false;
    }
    return true;
}

OutputStatus OutputFile::Commit() {
    if (!Close()) {
        return status_;
    }
    status_ = temp_.Place(target_, existing_, error_);
    Discard();
    return status_;
}

void OutputFile::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    temp_.Remove();
    buffer_.clear();
    buffer_.shrink_to_fit();
}

OutputFile& OutputFileSet::Add(const std::string& target, ExistingFile existing) {
    files_.push_back(std::make_unique<OutputFile>());
    (void)files_.back()->Open(target, existing);
    return *files_.back();
}

OutputResult OutputFileSet::Prepare() {
    isPrepared_ = false;
    earlier_.clear();
    // Every file is complete before any target is looked at.
    for (const auto& file : files_) {
        if (!file->Finish()) {
            const OutputResult failed = file->Result();
            DiscardAll();
            return failed;
        }
    }
    // Every target is checked, and what it holds kept aside, before the first is touched: a
    // target that cannot be replaced then costs no other target its file.
    for (const auto& file : files_) {
        const std::string& target = file->Target();
        const ExistingFile existing = file->Existing();
        OutputResult result{OutputStatus::Written, target, {}};
        result.status = CheckOutputName(target, existing, result.error);
        std::unique_ptr<TemporaryFile> earlier;
        struct stat st {};
        if (result.status == OutputStatus::Written && ::lstat(target.c_str(), &st) == 0) {
            if (IsMarkedUnreplaceable(target)) {
                result = {OutputStatus::Failed, target, kMarkedUnreplaceable};
            } else {
                earlier = std::make_unique<TemporaryFile>();
                if (!earlier->CreateCopyOf(target, result.error)) {
                    result.status = OutputStatus::Failed;
                }
            }
        }
        if (result.status != OutputStatus::Written) {
            DiscardAll();
            return result;
        }
        earlier_.push_back(std::move(earlier));
    }
    isPrepared_ = true;
    return {OutputStatus::Written, {}, {}};
}

OutputResult OutputFileSet::Commit() {
    if (!isPrepared_) {
        const OutputResult ready = Prepare();
        if (ready.status != OutputStatus::Written) {
            return ready;
        }
    }
    isPrepared_ = false;
    // A signal waits until every file is placed or every target has what stood there again.
    const HeldInterrupts held;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (files_[i]->Commit() != OutputStatus::Written) {
            const OutputResult failed = files_[i]->Result();
            // The targets placed so far get back what stood there, the latest first.
            for (std::size_t j = i; j-- > 0;) {
                const std::string& target = files_[j]->Target();
                if (earlier_[j]) {
                    std::string ignored;
                    (void)earlier_[j]->Place(target, ExistingFile::Replace, ignored);
                } else {
                    ::unlink(target.c_str());
                }
            }
            DiscardAll();
            return failed;
        }
    }
    earlier_.clear();
    return {OutputStatus::Written, {}, {}};
}

OutputFile& OutputFileSet::AddByPath(const std::string& target, ExistingFile existing) {
    files_.push_back(std::make_unique<OutputFile>());
    (void)files_.back()->OpenByPath(target, existing);
    return *files_.back();
}

void OutputFileSet::DiscardAll() {
    for (const auto& file : files_) {
        file->Discard();
    }
    earlier_.clear();
    isPrepared_ = false;
}

std::string DescribeOutcome(const OutputResult& result, const OutcomeWords& words) {
    std::string_view pattern;
    switch (result.status) {
        case OutputStatus::Written:
            return {};
        case OutputStatus::Kept:
            pattern = words.kept;
            break;
        case OutputStatus::Refused:
            pattern = words.refused;
            break;
        case OutputStatus::Failed:
            pattern = words.failed;
            break;
    }
    return pattern.empty() ? std::string() : Substitute(pattern, {result.path, result.error});
}

}  // namespace tort
