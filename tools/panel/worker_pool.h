// A few threads kept for work that is spread over the machine's cores: a
// frame's drawing, scaling, laying out and encoding, which call no routine
// of a module. Each run hands out the indices 0 ... count - 1, one at a
// time, to the pool's threads and to the thread that asked, and returns
// when all are done. Threads stay between runs, so what each keeps of its
// own (an encoder's buffers and zlib state) stays warm.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace gauge_panel {

class worker_pool {
public:
    // `threads` besides the caller's; by default one fewer than the
    // machine's cores, at most 7.
    explicit worker_pool(std::size_t threads = default_threads());
    ~worker_pool();
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;

    // work(0) ... work(count - 1); the first exception thrown is thrown here
    // once every index is done. One run at a time.
    void run(std::size_t count, const std::function<void(std::size_t)>& work);

    static std::size_t default_threads();

private:
    void serve();
    void take();

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(std::size_t)>* work_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    std::size_t busy_ = 0;
    std::uint64_t round_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;
};

}  // namespace gauge_panel
