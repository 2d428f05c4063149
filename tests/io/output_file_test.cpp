#include "io/output_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace tort {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;

class OutputFileSetTest : public testing::TempDirTest {
protected:
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The files stay under hidden temporary names until every one is complete, and then all get
// their names, a regular file standing at one of them replaced.
TEST(DescribeOutcomeTest, WordsEachOutcomeWithItsPattern) {
    const OutcomeWords words = {"{0} kept", "", "{0} failed: {1}"};
    struct Case {
        OutputResult result;
        const char* want;
    };
    const Case cases[] = {
        {{OutputStatus::Written, "a.fda", ""}, ""},
        {{OutputStatus::Kept, "a.fda", ""}, "a.fda kept"},
        {{OutputStatus::Refused, "a.fda", "a folder"}, ""},  // no pattern: nothing said
        {{OutputStatus::Failed, "a.fda", "No space left on device"},
         "a.fda failed: No space left on device"},
        // braces in a name or a reason are text, never placeholders
        {{OutputStatus::Failed, "{1}.fda", "{0}"}, "{1}.fda failed: {0}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result.path + " " + c.result.error);
        EXPECT_EQ(DescribeOutcome(c.result, words), c.want);
    }
}

TEST_F(OutputFileSetTest, FilesAppearTogether) {
    WriteBytes(Path("b"), "old");
    {
        OutputFileSet set;
        OutputFile& a = set.Add(Path("a"), ExistingFile::Keep);
        OutputFile& b = set.Add(Path("b"), ExistingFile::Replace);
        ASSERT_TRUE(a.IsOpen() && b.IsOpen());
        ASSERT_TRUE(a.Write("first", 5));
        ASSERT_TRUE(a.Finish());
        ASSERT_TRUE(b.Write("second", 6));
        const std::vector<std::string> before = Listing();
        ASSERT_EQ(before.size(), 3u);
        EXPECT_EQ(before[2], "b");
        EXPECT_TRUE(before[0].starts_with(".a.") && before[1].starts_with(".b."));
        EXPECT_EQ(ReadBytes(Path("b")), "old");

        const OutputResult placed = set.Commit();
        EXPECT_EQ(placed.status, OutputStatus::Written) << placed.path << ": " << placed.error;
    }
    EXPECT_EQ(Listing(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ReadBytes(Path("a")), "first");
    EXPECT_EQ(ReadBytes(Path("b")), "second");
}

// A set that fails at any step leaves none of its files, under their names or temporary
// ones, and whatever else stands in the folder as it was.
TEST_F(OutputFileSetTest, FailureLeavesNoneOfTheFiles) {
    struct Case {
        const char* name;
        // Runs in the test's folder after "a" and "b" were added and written.
        std::function<void(const std::filesystem::path&)> meanwhile;
        OutputStatus status;
        std::vector<std::string> left;
    };
    namespace fs = std::filesystem;
    const Case cases[] = {
        {"a file takes the second name",
         [](const fs::path& dir) { WriteBytes((dir / "b").string(), "other"); },
         OutputStatus::Kept,
         {"b"}},
        {"a folder takes the second name",
         [](const fs::path& dir) { fs::create_directory(dir / "b"); },
         OutputStatus::Refused,
         {"b"}},
        {"the second file is removed from under the set",
         [](const fs::path& dir) {
             for (const auto& entry : fs::directory_iterator(dir)) {
                 if (entry.path().filename().string().starts_with(".b.")) {
                     fs::remove(entry.path());
                 }
             }
         },
         OutputStatus::Failed,
         {}},
        {"not committed", nullptr, OutputStatus::Failed, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirTest::SetUp();
        {
            OutputFileSet set;
            OutputFile& a = set.Add(Path("a"), ExistingFile::Keep);
            OutputFile& b = set.Add(Path("b"), ExistingFile::Keep);
            ASSERT_TRUE(a.Write("first", 5) && b.Write("second", 6));
            if (c.meanwhile) {
                c.meanwhile(Dir());
                const OutputResult placed = set.Commit();
                EXPECT_EQ(placed.status, c.status) << placed.error;
                EXPECT_EQ(placed.path, Path("b"));
            }
        }
        EXPECT_EQ(Listing(), c.left);
    }
}

// A write that fails (the file size limit here) keeps every file of the set from its name,
// also those complete before it: a file they would replace stays as it was.
TEST_F(OutputFileSetTest, FailedWriteKeepsEveryFileBack) {
    WriteBytes(Path("a"), "old");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    OutputResult placed;
    {
        OutputFileSet set;
        OutputFile& a = set.Add(Path("a"), ExistingFile::Replace);
        OutputFile& b = set.Add(Path("b"), ExistingFile::Replace);
        ASSERT_TRUE(a.Write("first", 5) && a.Finish());
        rlimit small = saved;
        small.rlim_cur = 4;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        (void)b.Write("second", 6);
        placed = set.Commit();
        ::setrlimit(RLIMIT_FSIZE, &saved);
    }
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(placed.status, OutputStatus::Failed);
    EXPECT_EQ(placed.path, Path("b"));
    EXPECT_FALSE(placed.error.empty());
    EXPECT_EQ(Listing(), std::vector<std::string>{"a"});
    EXPECT_EQ(ReadBytes(Path("a")), "old");
}

// Replacing a set of files is all or nothing. Every target is checked before the first is
// touched (a target marked immutable or append-only, or taken by a folder, stops the set with
// every file as it was), and a file that cannot be placed after the checks (a folder put at
// its name between Prepare and Commit) gives the targets already replaced their earlier
// files back and frees again a name that was free. No temporary file is left in any case.
TEST_F(OutputFileSetTest, ReplacingASetIsAllOrNothing) {
    namespace fs = std::filesystem;
    using testing::FileMark;
    enum class When { BeforeCommit, AfterPrepare };
    struct Case {
        const char* name;
        const char* obstacle;  ///< the name made unreplaceable
        std::function<std::unique_ptr<FileMark>(const std::string&)> block;  ///< null: skip
        When when;
        OutputStatus status;
        const char* error;
    };
    const auto mark = [](FileMark::Kind kind) {
        return [kind](const std::string& path) { return std::make_unique<FileMark>(path, kind); };
    };
    const auto folder = [](const std::string& path) {
        fs::remove(path);
        fs::create_directory(path);
        WriteBytes(path + "/inside", "kept");
        return std::unique_ptr<FileMark>();
    };
    // The marks come last: where they cannot be made, the test is skipped after the others.
    const Case cases[] = {
        {"folder at the middle name", "b", folder, When::BeforeCommit, OutputStatus::Refused,
         "a folder stands at that name"},
        {"folder at the middle name after the checks", "b", folder, When::AfterPrepare,
         OutputStatus::Refused, "a folder stands at that name"},
        {"folder at the last name after the checks", "c", folder, When::AfterPrepare,
         OutputStatus::Refused, "a folder stands at that name"},
        {"immutable middle target", "b", mark(FileMark::Kind::Immutable), When::BeforeCommit,
         OutputStatus::Failed, "it is marked immutable or append-only"},
        {"append-only middle target", "b", mark(FileMark::Kind::AppendOnly), When::BeforeCommit,
         OutputStatus::Failed, "it is marked immutable or append-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirTest::SetUp();
        // "a", "b" and "c" hold earlier files; "new" is a free name placed after "a".
        WriteBytes(Path("a"), "old a");
        WriteBytes(Path("b"), "old b");
        WriteBytes(Path("c"), "old c");
        std::unique_ptr<FileMark> held;
        OutputResult placed;
        {
            OutputFileSet set;
            for (const char* name : {"a", "new", "b", "c"}) {
                OutputFile& file = set.Add(Path(name), ExistingFile::Replace);
                ASSERT_TRUE(file.Write("new ", 4) && file.Write(name, std::strlen(name)));
            }
            if (c.when == When::AfterPrepare) {
                ASSERT_EQ(set.Prepare().status, OutputStatus::Written);
            }
            held = c.block(Path(c.obstacle));
            if (held && !held->Marked()) {
                GTEST_SKIP() << "no immutable or append-only marks here (needs root on a file "
                                "system that keeps them)";
            }
            placed = set.Commit();
        }
        held.reset();
        EXPECT_EQ(placed.status, c.status) << placed.error;
        EXPECT_EQ(placed.path, Path(c.obstacle));
        EXPECT_EQ(placed.error, c.error);
        for (const char* name : {"a", "b", "c"}) {
            if (fs::is_regular_file(Path(name))) {
                EXPECT_EQ(ReadBytes(Path(name)), std::string("old ") + name) << name;
            } else {
                EXPECT_EQ(name, std::string(c.obstacle));
                EXPECT_EQ(ReadBytes(Path(name) + "/inside"), "kept");
            }
        }
        EXPECT_EQ(Listing(), (std::vector<std::string>{"a", "b", "c"}));
    }
}

// A file filled by its writer through TemporaryPath() is placed with the others, and
// undone with them when the set fails: when its own temporary file is gone before the set
// is committed, or when a later name is taken.
TEST_F(OutputFileSetTest, FileWrittenByPathJoinsTheSet) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const std::string& temporary, const fs::path& dir)> meanwhile;
        OutputStatus status;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"placed", nullptr, OutputStatus::Written, {"a", "b"}},
        {"its temporary file is removed",
         [](const std::string& temporary, const fs::path&) { fs::remove(temporary); },
         OutputStatus::Failed,
         {}},
        {"a file takes the later name",
         [](const std::string&, const fs::path& dir) { WriteBytes((dir / "b").string(), "other"); },
         OutputStatus::Kept,
         {"b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirTest::SetUp();
        {
            OutputFileSet set;
            OutputFile& a = set.AddByPath(Path("a"), ExistingFile::Keep);
            OutputFile& b = set.Add(Path("b"), ExistingFile::Keep);
            const std::string temporary = a.TemporaryPath();
            ASSERT_FALSE(temporary.empty());
            WriteBytes(temporary, "by path");
            ASSERT_TRUE(b.Write("second", 6));
            if (c.meanwhile) {
                c.meanwhile(temporary, Dir());
            }
            const OutputResult placed = set.Commit();
            EXPECT_EQ(placed.status, c.status) << placed.error;
            EXPECT_TRUE(a.TemporaryPath().empty());
        }
        EXPECT_EQ(Listing(), c.left);
        if (c.status == OutputStatus::Written) {
            EXPECT_EQ(ReadBytes(Path("a")), "by path");
            EXPECT_EQ(ReadBytes(Path("b")), "second");
        }
    }
}

// ".<pid>.", the owner's part of a temporary name.
std::string OwnerPart(pid_t pid) {
    std::string part = ".";
    part += std::to_string(pid);
    part += '.';
    return part;
}

// A temporary name says which process owns it. A process killed outright leaves its
// temporary file; the next process that writes in that folder removes it, and nothing else:
// not the files of a live process, of another boot or machine, nor names of other shapes.
TEST_F(OutputFileSetTest, StaleTemporaryFilesOfDeadProcessesAreRemoved) {
    // A child opens an output and ends without cleaning up, as SIGKILL would end it.
    const pid_t child = ::fork();
    if (child == 0) {
        OutputFile file;
        ::_exit(file.Open(Path("killed"), ExistingFile::Replace) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> left = Listing();
    ASSERT_EQ(left.size(), 1u);
    const std::string stale = left[0];
    const std::string owner = OwnerPart(child);
    ASSERT_TRUE(stale.starts_with(".killed" + owner) && stale.ends_with(".tmp")) << stale;
    // The same shape of name for a live process (this one's parent), and for a dead process of
    // another boot (a different boot tag, the first 8 of the 16 hex digits).
    const std::string digits = stale.substr(stale.size() - 4 - 16, 16);
    std::string live = ".live" + OwnerPart(::getppid());
    live += digits.substr(0, 8);
    live += "00000000.tmp";
    std::string otherBoot = stale;
    otherBoot[otherBoot.size() - 4 - 16] = digits[0] == '0' ? '1' : '0';
    WriteBytes(Path(live), "live");
    std::filesystem::copy_file(Path(stale), Path(otherBoot));
    WriteBytes(Path(".notes.tmp"), "mine");

    OutputFile file;
    ASSERT_TRUE(file.Open(Path("next"), ExistingFile::Replace));
    EXPECT_NE(file.TemporaryPath().find(".next" + OwnerPart(::getpid())), std::string::npos)
        << file.TemporaryPath();
    file.Discard();
    std::vector<std::string> expected = {".notes.tmp", live, otherBoot};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Listing(), expected);
}

// Two names are one file when they reach the same inode (hard and symbolic links) or, for
// files not there yet, the same resolved path.
TEST_F(OutputFileSetTest, SameFileByInodeOrResolvedPath) {
    WriteBytes(Path("in"), "x");
    WriteBytes(Path("other"), "x");
    std::filesystem::create_hard_link(Path("in"), Path("hard"));
    std::filesystem::create_symlink(Path("in"), Path("soft"));
    std::filesystem::create_directory(Path("sub"));
    struct Case {
        const char* name;
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {"one name", Path("in"), Path("in"), true},
        {"dot and dot-dot", Path("in"), Path("sub/../in"), true},
        {"hard link", Path("in"), Path("hard"), true},
        {"symbolic link", Path("soft"), Path("in"), true},
        {"two files of the same bytes", Path("in"), Path("other"), false},
        {"one missing", Path("in"), Path("missing"), false},
        {"both missing, one name", Path("new"), Path("sub/../new"), true},
        {"both missing, two names", Path("new"), Path("newer"), false},
        {"empty", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SameFile(c.a, c.b), c.same);
    }
    // A relative name meets its spelling with "./" even where nothing exists yet.
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(Dir());
    EXPECT_TRUE(SameFile("fresh.txt", "./fresh.txt"));
    EXPECT_TRUE(SameFile("in", "./sub/../in"));
    std::filesystem::current_path(here);
}

}  // namespace
}  // namespace tort
