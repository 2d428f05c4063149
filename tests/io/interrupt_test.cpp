#include "io/interrupt.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/output_file.h"
#include "tests/support/test_support.h"

namespace tort {
namespace {

namespace fs = std::filesystem;

using testing::ReadBytes;
using testing::WriteBytes;

class InterruptTest : public testing::TempDirTest {
protected:
    // Every name in the test's folder, folders and hidden names included, sorted.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(Dir())) {
            names.push_back(fs::relative(entry.path(), Dir()).string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// `prefix` followed by the number `i`.
std::string Numbered(const char* prefix, int i) {
    std::string name = prefix;
    name += std::to_string(i);
    return name;
}

// Runs `body` in a child process with the interrupt handlers installed; its exit value, or
// -1 when it did not exit.
int ExitOfChild(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        InstallInterruptCleanup();
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An interrupt removes every temporary file held, however many (they used to fit 16 slots),
// the staging folder with what it holds, and the folders a command made, when empty; what
// was there before stays.
TEST_F(InterruptTest, SignalRemovesEveryHeldFileAndFolder) {
    struct Case {
        const char* name;
        int signal;
        int files;  ///< output files open at the signal
    };
    const Case cases[] = {
        {"SIGINT, 3 open files", SIGINT, 3},
        {"SIGTERM, 200 open files", SIGTERM, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Dir());
        fs::create_directories(Dir());
        WriteBytes(Path("input.txt"), "kept");
        const int exitValue = ExitOfChild([&] {
            RemovedOnInterrupt made;
            made.Hold(Path("a/b/c"), InterruptRemoval::EmptyFolders, 3);
            fs::create_directories(Path("a/b/c"));
            RemovedOnInterrupt stagingHeld;
            std::string error;
            const std::string staging =
                CreateTemporaryFolder(Path("a/b/c/points"), error, stagingHeld);
            std::vector<std::unique_ptr<OutputFile>> files;
            for (int i = 0; i < c.files; ++i) {
                files.push_back(std::make_unique<OutputFile>());
                const std::string name = Numbered("f", i);
                const bool isOpen =
                    i % 2 == 0 ? files.back()->Open(Path("a/b/c/" + name), ExistingFile::Keep)
                               : files.back()->Open(staging + "/" + name, ExistingFile::Keep);
                files.back()->Write("data", 4);
                if (!isOpen) {
                    ::_exit(3);
                }
                // Staged files already under their names in the staging folder.
                WriteBytes(staging + "/" + Numbered("s", i), "staged");
            }
            std::raise(c.signal);
            ::_exit(4);
        });
        EXPECT_EQ(exitValue, 128 + c.signal);
        EXPECT_EQ(Listing(), std::vector<std::string>{"input.txt"});
        EXPECT_EQ(ReadBytes(Path("input.txt")), "kept");
    }
}

// A signal while a set of outputs is being placed waits until the set is placed, or, when a
// target refuses its file half way, until every target has what stood there again; then the
// process ends with nothing hidden left, whichever way it went.
TEST_F(InterruptTest, SignalWhileASetIsPlacedWaitsForAllOrNothing) {
    struct Case {
        const char* name;
        int signal;
        bool isRefusedHalfWay;  ///< a folder takes the 20th target's name after preparing
        const char* expected;   ///< what every other target then holds
    };
    const Case cases[] = {
        {"SIGINT, every target replaced", SIGINT, false, "new"},
        {"SIGTERM, a target refused half way", SIGTERM, true, "old"},
    };
    constexpr int kTargets = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Dir());
        fs::create_directories(Dir());
        for (int i = 0; i < kTargets; ++i) {
            WriteBytes(Path(Numbered("t", i)), "old");
        }
        const int exitValue = ExitOfChild([&] {
            OutputFileSet set;
            for (int i = 0; i < kTargets; ++i) {
                set.Add(Path(Numbered("t", i)), ExistingFile::Replace).Write("new", 3);
            }
            if (set.Prepare().status != OutputStatus::Written) {
                ::_exit(3);
            }
            if (c.isRefusedHalfWay) {
                fs::remove(Path("t20"));
                fs::create_directory(Path("t20"));
            }
            {
                // The signal comes while the set is being placed.
                const HeldInterrupts held;
                std::raise(c.signal);
                const OutputResult placed = set.Commit();
                if ((placed.status == OutputStatus::Written) == c.isRefusedHalfWay) {
                    ::_exit(5);
                }
            }
            ::_exit(4);
        });
        EXPECT_EQ(exitValue, 128 + c.signal);
        std::vector<std::string> expected;
        for (int i = 0; i < kTargets; ++i) {
            const std::string name = Numbered("t", i);
            expected.push_back(name);
            if (c.isRefusedHalfWay && i == 20) {
                EXPECT_TRUE(fs::is_directory(Path(name)));
            } else {
                EXPECT_EQ(ReadBytes(Path(name)), c.expected) << name;
            }
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Listing(), expected);
    }
}

// Held paths are let go of as the files are: no limit, and nothing removed by forgetting.
TEST_F(InterruptTest, ForgottenPathsAreLeftAlone) {
    WriteBytes(Path("kept"), "x");
    const int exitValue = ExitOfChild([&] {
        for (int round = 0; round < 3; ++round) {
            std::vector<std::unique_ptr<RemovedOnInterrupt>> held;
            for (int i = 0; i < 500; ++i) {
                held.push_back(std::make_unique<RemovedOnInterrupt>());
                held.back()->Hold(Path("kept"), InterruptRemoval::File);
            }
            for (const auto& h : held) {
                h->Forget();
            }
        }
        std::raise(SIGTERM);
    });
    EXPECT_EQ(exitValue, 143);
    EXPECT_EQ(ReadBytes(Path("kept")), "x");
}

}  // namespace
}  // namespace tort
