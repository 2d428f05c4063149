#include "containers/worker_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

namespace tort {
namespace {

// Thread counts above the machine's use are lowered; 0 is one per core.
TEST(WorkerPoolTest, ThreadCountsAreCapped) {
    const int most = WorkerPool::MaxThreads();
    EXPECT_GE(most, WorkerPool::kThreadsPerCore);
    EXPECT_EQ(WorkerPool::Resolve(1), 1);
    EXPECT_EQ(WorkerPool::Resolve(most), most);
    EXPECT_EQ(WorkerPool::Resolve(most + 1), most);
    EXPECT_EQ(WorkerPool::Resolve(100000), most);
    EXPECT_EQ(WorkerPool::Resolve(0) * WorkerPool::kThreadsPerCore, most);
    WorkerPool pool(100000);
    EXPECT_EQ(pool.Size(), most);
    std::atomic<int> calls{0};
    pool.Run([&](int) { ++calls; });
    EXPECT_EQ(calls.load(), most);
}

// What a call throws, on the calling thread or on a worker, reaches the caller of Run once
// every call has returned, whatever its type; the pool then runs the next job as usual.
TEST(WorkerPoolTest, ExceptionOfAnyCallReachesTheCaller) {
    WorkerPool pool(3);
    ASSERT_EQ(pool.Size(), 3);
    for (const int thrower : {0, 2}) {
        SCOPED_TRACE(thrower);
        std::atomic<int> finished{0};
        EXPECT_THROW(pool.Run([&](int t) {
            if (t == thrower) {
                throw std::bad_alloc();
            }
            ++finished;
        }),
                     std::bad_alloc);
        EXPECT_EQ(finished.load(), 2);
    }
    EXPECT_THROW(pool.Run([](int t) {
        if (t == 1) {
            throw 7;
        }
    }),
                 int);
    std::atomic<int> calls{0};
    pool.Run([&](int) { ++calls; });
    EXPECT_EQ(calls.load(), 3);
}

// Address space of this process in bytes, from /proc; 0 when unknown.
[[maybe_unused]] long long AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmSize:")) {
            return std::atoll(line.c_str() + 7) * 1024;
        }
    }
    return 0;
}

// In a child process: limits the address space to room for one default thread stack (8 MB)
// but not three, asks for `asked` threads and checks the failure. Returns the exit value, 0
// when the pool reported the refusal and a pool that accepts a shortage works.
[[maybe_unused]] int RefuseThreads(int asked) {
    const long long inUse = AddressSpaceInUse();
    const auto room = static_cast<rlim_t>(inUse + (12 << 20));
    const rlimit limit{room, room};
    if (inUse == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) {
        return 3;
    }
    try {
        WorkerPool pool(asked);
        return 4;
    } catch (const ThreadStartFailure& failure) {
        if (failure.Asked() != asked || failure.Started() < 1 || failure.Started() >= asked ||
            failure.Reason().empty()) {
            return 5;
        }
    }
    // Asked to make do, the pool runs with the threads it got.
    WorkerPool fewer(asked, ThreadShortage::Accept);
    if (fewer.Size() < 1 || fewer.Size() >= asked) {
        return 6;
    }
    std::atomic<int> calls{0};
    fewer.Run([&](int) { ++calls; });
    return calls == fewer.Size() ? 0 : 7;
}

// When the system refuses a thread (here: no address space left for its stack), the pool
// stops the workers it started and says how many ran, instead of ending the process; the
// calling thread goes on, and a pool that accepts a shortage runs with fewer threads. The
// sanitizers reserve terabytes of address space, so their builds cannot run it.
TEST(WorkerPoolTest, RefusedThreadIsReportedAfterTheOthersStop) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
#else
    // kThreadsPerCore threads are allowed on every machine.
    EXPECT_EXIT(std::exit(RefuseThreads(WorkerPool::kThreadsPerCore)), ::testing::ExitedWithCode(0),
                "");
#endif
}

}  // namespace
}  // namespace tort
