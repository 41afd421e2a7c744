/*
 * Runs numbered jobs on a fixed set of threads, with the caller working too. run publishes a round
 * under the mutex and wakes the threads; all draw indices from next_ in take until none are left,
 * and run returns once busy_ is back to zero. The round's fields are shared, so one run must end
 * before another begins.
 */
#include "worker_pool.h"

#include <algorithm>
#include <utility>

namespace gauge_panel {

std::size_t worker_pool::default_threads() {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // One is taken off because the thread calling run works as well: 16 cores give 7, and a single
    // core gives 0, where run loops on its own.
    return std::min<std::size_t>(cores, 8) - 1;
}

worker_pool::worker_pool(std::size_t threads) {
    for (std::size_t t = 0; t < threads; ++t) threads_.emplace_back([this] { serve(); });
}

worker_pool::~worker_pool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void worker_pool::take() {
    for (std::size_t i; (i = next_.fetch_add(1)) < count_;) {
        try {
            (*work_)(i);
        } catch (...) {
            std::lock_guard lock(mutex_);
            // The first failure is kept for run to rethrow; the remaining indices are still
            // worked.
            if (!failure_) failure_ = std::current_exception();
        }
    }
}

void worker_pool::serve() {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
        if (stopping_) return;
        seen = round_;
        lock.unlock();
        take();
        lock.lock();
        if (--busy_ == 0) done_.notify_all();
    }
}

void worker_pool::run(std::size_t count, const std::function<void(std::size_t)>& work) {
    if (threads_.empty() || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        work_ = &work;
        count_ = count;
        next_ = 0;
        // Every thread is counted, even one that finds no index left, so none can still be using
        // work when run returns.
        busy_ = threads_.size();
        failure_ = nullptr;
        ++round_;
    }
    wake_.notify_all();
    take();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
    work_ = nullptr;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace gauge_panel
