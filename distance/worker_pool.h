// A small fixed set of threads that run one job at a time, each job on every thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tort {

/// Runs jobs on `Size()` threads: the calling thread and `Size() - 1` workers started once.
/// Jobs are run one after the other; a job must not start another job on the same pool.
class WorkerPool {
public:
    /// `threads` threads in all; 0 or less means one per core.
    explicit WorkerPool(int threads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    [[nodiscard]] int Size() const { return size_; }

    /// Calls job(t) once for every t in [0, Size()), t = 0 on the calling thread, and returns
    /// when every call has returned. The first exception thrown by a call is thrown again here.
    void Run(const std::function<void(int)>& job);

    /// Splits [0, count) into at most Size() contiguous ranges of nearly equal length and calls
    /// body(part, begin, end) for each range, in parallel; parts are numbered from 0.
    void ForRanges(std::int64_t count,
                   const std::function<void(int, std::int64_t, std::int64_t)>& body);

    /// Threads that `threads` stands for: itself when positive, the core count otherwise.
    [[nodiscard]] static int Resolve(int threads);

private:
    void WorkerLoop(int t);

    int size_ = 1;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(int)>* job_ = nullptr;
    std::uint64_t generation_ = 0;
    int running_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;
};

}  // namespace tort
