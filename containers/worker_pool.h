// A small fixed set of threads that run one job at a time, each job on every thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tort {

/// Thrown when the system refuses a thread (too little address space for its stack, a limit
/// on the number of processes or threads). Like std::bad_alloc it is a lack of resources: the
/// threads started before are stopped and joined first, and the boundaries (run phases, the
/// face command, the Python module) turn it into their message.
class ThreadStartFailure : public std::runtime_error {
public:
    /// `asked` threads were wanted in all, `started` of them run (the calling thread counted).
    ThreadStartFailure(int asked, int started, const std::string& reason);
    [[nodiscard]] int Asked() const { return asked_; }
    [[nodiscard]] int Started() const { return started_; }
    /// The system's words for the refusal ("Resource temporarily unavailable").
    [[nodiscard]] const std::string& Reason() const { return reason_; }

private:
    int asked_;
    int started_;
    std::string reason_;
};

/// Starts `body` on a new thread; ThreadStartFailure (one thread asked, one running) instead of
/// std::system_error when the system refuses it.
template <typename Body>
[[nodiscard]] std::thread StartThread(Body&& body) {
    try {
        return std::thread(std::forward<Body>(body));
    } catch (const std::system_error& e) {
        throw ThreadStartFailure(2, 1, e.code().message());
    }
}

/// What a pool does when the system refuses one of its threads.
enum class ThreadShortage {
    Fail,    ///< throws ThreadStartFailure
    Accept,  ///< runs with the threads it got, at least the calling one
};

/// Runs jobs on `Size()` threads: the calling thread and `Size() - 1` workers started once.
/// Jobs are run one after the other; a job must not start another job on the same pool.
class WorkerPool {
public:
    /// `threads` threads in all (see Resolve). When the system refuses a worker, those started
    /// are stopped and joined and ThreadStartFailure is thrown, or with ThreadShortage::Accept
    /// the pool keeps them and Size() tells how many threads it has.
    explicit WorkerPool(int threads, ThreadShortage shortage = ThreadShortage::Fail);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    [[nodiscard]] int Size() const { return size_; }

    /// Calls job(t) once for every t in [0, Size()), t = 0 on the calling thread, and returns
    /// when every call has returned. When calls threw, the exception of the call with the
    /// smallest t is thrown again here.
    void Run(const std::function<void(int)>& job);

    /// Splits [0, count) into at most Size() contiguous ranges of nearly equal length and calls
    /// body(part, begin, end) for each range, in parallel; parts are numbered from 0.
    void ForRanges(std::int64_t count,
                   const std::function<void(int, std::int64_t, std::int64_t)>& body);

    /// Threads that `threads` stands for: the core count when 0 or less, otherwise `threads`
    /// up to MaxThreads().
    [[nodiscard]] static int Resolve(int threads);

    /// The most threads a pool starts: kThreadsPerCore per core. A point or a map is computed
    /// by threads that keep every core busy; more only cost memory (a stack each).
    [[nodiscard]] static int MaxThreads();
    static constexpr int kThreadsPerCore = 4;

private:
    void WorkerLoop(int t);
    void Stop();

    int size_ = 1;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    /// The calls of the job being run, one per thread; each keeps in its future what it threw.
    std::vector<std::packaged_task<void(int)>>* calls_ = nullptr;
    std::uint64_t generation_ = 0;
    int running_ = 0;
    bool stopping_ = false;
};

}  // namespace tort
