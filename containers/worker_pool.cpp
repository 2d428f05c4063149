#include "containers/worker_pool.h"

#include <algorithm>
#include <system_error>

namespace tort {

namespace {

int Cores() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(std::min(cores, 1u << 16));
}

}  // namespace

ThreadStartFailure::ThreadStartFailure(int asked, int started, const std::string& reason)
    : std::runtime_error("cannot start " + std::to_string(asked) + " threads, only " +
                         std::to_string(started) + " (" + reason + ")"),
      asked_(asked),
      started_(started),
      reason_(reason) {}

int WorkerPool::MaxThreads() { return kThreadsPerCore * Cores(); }

int WorkerPool::Resolve(int threads) {
    return threads > 0 ? std::min(threads, MaxThreads()) : Cores();
}

WorkerPool::WorkerPool(int threads, ThreadShortage shortage) : size_(Resolve(threads)) {
    workers_.reserve(static_cast<std::size_t>(size_ - 1));
    for (int t = 1; t < size_; ++t) {
        try {
            workers_.emplace_back([this, t] { WorkerLoop(t); });
        } catch (const std::system_error& e) {
            if (shortage == ThreadShortage::Accept) {
                // No job has run yet: the workers started wait for the first one.
                size_ = t;
                return;
            }
            // The destructor does not run for a constructor that throws: the workers already
            // waiting are stopped here, before the members they wait on go.
            Stop();
            throw ThreadStartFailure(size_, t, e.code().message());
        }
    }
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
    workers_.clear();
}

void WorkerPool::WorkerLoop(int t) {
    std::uint64_t seen = 0;
    while (true) {
        std::vector<std::packaged_task<void(int)>>* calls = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) {
                return;
            }
            seen = generation_;
            calls = calls_;
        }
        // A packaged task stores what the call throws in its future instead of throwing it.
        (*calls)[static_cast<std::size_t>(t)](t);
        const std::lock_guard<std::mutex> lock(mutex_);
        if (--running_ == 0) {
            done_.notify_one();
        }
    }
}

void WorkerPool::Run(const std::function<void(int)>& job) {
    if (size_ == 1) {
        job(0);
        return;
    }
    // Each thread's call is a packaged task: whatever it throws (std::bad_alloc above all)
    // waits in its future until every call has returned, and get() throws it again here.
    // Built before any worker is woken, so that a failure to build them stops nothing midway.
    std::vector<std::packaged_task<void(int)>> calls;
    std::vector<std::future<void>> outcomes;
    calls.reserve(static_cast<std::size_t>(size_));
    outcomes.reserve(static_cast<std::size_t>(size_));
    for (int t = 0; t < size_; ++t) {
        calls.emplace_back(std::cref(job));
        outcomes.push_back(calls.back().get_future());
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        calls_ = &calls;
        running_ = size_ - 1;
        ++generation_;
    }
    wake_.notify_all();
    calls.front()(0);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return running_ == 0; });
        calls_ = nullptr;
    }
    for (std::future<void>& outcome : outcomes) {
        outcome.get();
    }
}

void WorkerPool::ForRanges(std::int64_t count,
                           const std::function<void(int, std::int64_t, std::int64_t)>& body) {
    const std::int64_t parts = std::min<std::int64_t>(size_, std::max<std::int64_t>(count, 1));
    if (parts <= 1) {
        body(0, 0, count);
        return;
    }
    Run([&](int t) {
        if (t >= parts) {
            return;
        }
        const std::int64_t begin = count * t / parts;
        const std::int64_t end = count * (t + 1) / parts;
        body(t, begin, end);
    });
}

}  // namespace tort
