// Output files that appear under their name only when complete: the bytes go to a temporary
// file created exclusively in the target's folder, are flushed to storage, and the file is
// then moved onto the target in one step.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/interrupt.h"

namespace tort {

/// What a regular file already standing at the target's name becomes.
enum class ExistingFile {
    Replace,  ///< replaced when the new file is complete; it stays until then
    Keep,     ///< kept: the new file is put in place only if the name is still free
};

/// Outcome of an output file.
enum class OutputStatus {
    Written,  ///< complete under its name
    Kept,     ///< ExistingFile::Keep and the name was taken by a regular file: nothing written
    Refused,  ///< something other than a regular file stands at the name; it is left as it is
    Failed,   ///< could not be created, written or moved into place
};

/// Where an output file ended up: its status, its name and, when refused or failed, why.
struct OutputResult {
    OutputStatus status = OutputStatus::Failed;
    std::string path;
    std::string error;
};

/// How a command words the outcomes of its outputs: patterns in which {0} stands for the
/// file's name and {1} for the reason. An empty pattern says nothing of that outcome.
struct OutcomeWords {
    std::string_view kept;
    std::string_view refused;
    std::string_view failed;
};

/// The line `words` give for `result`; empty when it was written or its pattern is empty.
[[nodiscard]] std::string DescribeOutcome(const OutputResult& result, const OutcomeWords& words);

/// Checks the name of an output before anything is written: Written when a regular file or
/// nothing stands there (a regular file only with ExistingFile::Replace), otherwise Kept,
/// Refused or Failed with `error` set. A name in a folder of devices or of the system's
/// entries (see SystemFolderKind) is Failed, whatever stands there.
[[nodiscard]] OutputStatus CheckOutputName(const std::string& target, ExistingFile existing,
                                           std::string& error);

/// A temporary file created exclusively (no link followed, no existing file opened) beside its
/// target, under a hidden name that carries the owner's process id: "." + the target's name +
/// "." + process id + "." + 16 hex digits + ".tmp". It is removed when this object goes unless
/// it was put in place, and by RemovePendingOutputs() if the process is interrupted meanwhile.
/// A process killed outright cannot remove its files: the first temporary file a process makes
/// in a folder removes there the temporary files of processes of this boot that no longer
/// exist. Writers that open files by name (image libraries) go through OutputFile::OpenByPath.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { Remove(); }

    /// Creates the file beside `target`. False with `error` set when the folder cannot hold it.
    [[nodiscard]] bool Create(const std::string& target, std::string& error);
    /// The descriptor open for writing; the caller closes it and may take it only once.
    [[nodiscard]] int TakeDescriptor();
    [[nodiscard]] const std::string& Path() const { return path_; }
    /// Syncs the file's data to storage through its name. False with `error` set when they
    /// cannot be; the file stays.
    [[nodiscard]] bool Sync(std::string& error);
    /// Syncs the file to storage and moves it onto `target`: with ExistingFile::Replace over a
    /// regular file or a free name, with ExistingFile::Keep only onto a free name (a hard link
    /// made only if the name is free, then the temporary name removed). Anything but a regular
    /// file at the name is refused. The file is removed on every outcome but Written.
    [[nodiscard]] OutputStatus Place(const std::string& target, ExistingFile existing,
                                     std::string& error);
    /// Creates the file beside `existing`, a regular file, holding its bytes: a hard link where
    /// the file system allows one, otherwise a copy. Place() then puts them back. False with
    /// `error` set when neither can be made.
    [[nodiscard]] bool CreateCopyOf(const std::string& existing, std::string& error);
    /// Removes the file (nothing when it was put in place).
    void Remove();

private:
    void LeaveIfEnding();

    std::string path_;
    int fd_ = -1;
    RemovedOnInterrupt held_;
};

/// One output file on its way to its name. Only regular files (or a free name) are replaced:
/// a folder, device, FIFO, socket or symbolic link at the name is refused and left alone, and
/// no link is followed. The temporary file is removed on every path that does not put it in
/// place, by the destructor too, and by RemovePendingOutputs() when the process is
/// interrupted.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    /// Checks the name and creates the temporary file. False when nothing can be written;
    /// Status() and Error() then say why.
    [[nodiscard]] bool Open(const std::string& target, ExistingFile existing);

    /// Like Open, for a writer that opens the file by its name (an image library): the
    /// temporary file is created empty and closed, the writer fills TemporaryPath() and
    /// closes it, and Finish() syncs it through that name. Write() is not used.
    [[nodiscard]] bool OpenByPath(const std::string& target, ExistingFile existing);

    /// Appends bytes. After the first failure every later write is dropped; false from then on.
    bool Write(const void* data, std::size_t size);

    /// Flushes the temporary file, syncs it to storage and closes it (a file opened by path,
    /// closed by its writer, is synced through its name); it keeps its temporary name until
    /// Commit(). True when every byte reached it (or it was finished before); false, with the
    /// file removed and Status() Failed, after a failed write or sync, and false when the file
    /// is neither open nor finished.
    bool Finish();

    /// Flushes and closes the file if it is still open, syncs it and moves it onto the target.
    /// Returns the outcome, also kept in Status(). Does nothing and returns Status() when the
    /// file is neither open nor finished.
    OutputStatus Commit();

    /// Removes the temporary file; whatever stands at the target is left as it was.
    void Discard();

    [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
    /// Where the file is written until it is put in place; empty before Open, after Commit
    /// and once discarded.
    [[nodiscard]] const std::string& TemporaryPath() const { return temp_.Path(); }
    [[nodiscard]] OutputStatus Status() const { return status_; }
    [[nodiscard]] const std::string& Target() const { return target_; }
    /// What the file does to a regular file at its target, as Open was told.
    [[nodiscard]] ExistingFile Existing() const { return existing_; }
    /// Why the file was refused or failed, in words ("No space left on device", "a folder
    /// stands at that name"); empty otherwise.
    [[nodiscard]] const std::string& Error() const { return error_; }
    /// Status, target and error together.
    [[nodiscard]] OutputResult Result() const { return {status_, target_, error_}; }

private:
    bool CreateTemporary(const std::string& target, ExistingFile existing);
    bool Flush();
    bool Close();
    void Fail(const std::string& why);

    std::string target_;
    TemporaryFile temp_;
    ExistingFile existing_ = ExistingFile::Replace;
    OutputStatus status_ = OutputStatus::Failed;
    std::string error_;
    int fd_ = -1;
    bool failed_ = false;
    bool byPath_ = false;
    std::vector<char> buffer_;
};

/// Output files that appear together: none is put in place before every one is complete and
/// every target is known to be replaceable, and a set that fails leaves every target as it
/// was. The temporary files of a set that is not committed are removed when it goes.
class OutputFileSet {
public:
    /// Opens an output for `target` (see OutputFile::Open) and returns it, open or not; it
    /// lives as long as the set.
    OutputFile& Add(const std::string& target, ExistingFile existing);
    /// The same for a writer that fills the file by its name (see OutputFile::OpenByPath):
    /// TemporaryPath() of the result is empty when it could not be opened.
    OutputFile& AddByPath(const std::string& target, ExistingFile existing);

    /// Finishes every file (see OutputFile::Finish), then checks every target before any is
    /// touched: with ExistingFile::Keep the name must be free; with ExistingFile::Replace it
    /// must be free or hold a regular file not marked immutable or append-only, whose bytes
    /// are then kept aside beside it (see TemporaryFile::CreateCopyOf) until the set is placed.
    /// Returns a Written result (with no path) when every file can be placed, otherwise the
    /// result of the first that cannot, with every temporary file removed and nothing changed
    /// under the targets' names. Commit() calls it unless it was called.
    [[nodiscard]] OutputResult Prepare();

    /// Prepares the set (see Prepare) unless that was done, then moves every file onto its
    /// target in the order they were added. Returns a Written result (with no path) when all
    /// are in place, otherwise the result of the first file that is not: the targets this call
    /// already placed get back what stood there (the earlier file, or a free name again) and
    /// every temporary file is removed.
    [[nodiscard]] OutputResult Commit();

private:
    void DiscardAll();

    std::vector<std::unique_ptr<OutputFile>> files_;
    /// Per file, what stood at its target, kept aside by Prepare(); null for a free name.
    std::vector<std::unique_ptr<TemporaryFile>> earlier_;
    bool isPrepared_ = false;
};

/// Describes what stands at `path` when it is not a regular file ("a folder", "a device",
/// ...); empty for a regular file or a free name.
[[nodiscard]] std::string NonRegularKind(const std::string& path);

/// "a folder of devices or of the system's entries, not of files" when `folder`, resolved, is
/// /dev or lies below it (but for /dev/shm and below), or lies on a file system of the
/// system's entries (proc, sysfs, devpts, cgroup, debugfs); a missing folder is judged by the
/// nearest folder above it that exists. Empty for any other folder: outputs go there.
[[nodiscard]] std::string SystemFolderKind(const std::string& folder);

/// Makes a folder beside `target` under a temporary name of this process, as TemporaryFile
/// names its files, for outputs staged before they are put in place together. `held` holds it
/// (from before it exists) for the interrupt handler, which removes it with what it holds. The
/// caller removes it; a process killed before it could is cleaned up after as its files are:
/// the first temporary file or folder a later process makes beside it removes it with what it
/// holds. Returns the folder's path, or an empty string with `error` set.
[[nodiscard]] std::string CreateTemporaryFolder(const std::string& target, std::string& error,
                                                RemovedOnInterrupt& held);

/// `path` made absolute, with the links of its existing folders followed and "." and ".."
/// taken away; empty when it cannot be resolved.
[[nodiscard]] std::filesystem::path ResolvedPath(const std::string& path);

/// True when `a` and `b` name one file: the same device and inode when both exist (links
/// followed, so hard and symbolic links count), otherwise the same path once resolved (links
/// of existing folders followed, "." and ".." taken away). An empty path names no file.
[[nodiscard]] bool SameFile(const std::string& a, const std::string& b);

}  // namespace tort
