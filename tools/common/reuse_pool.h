// Objects worth keeping from one use to the next: buffers and compressor
// states the size of a picture, which would otherwise be fresh memory from
// the system at every picture (on Windows above 508 KiB), each page faulted
// in on first touch. A use takes a kept one, or a new one when none is
// free, and gives it back as it ends; a pool keeps as many as were in use at
// once.
//
// Not thread_local objects: in the Windows build (mingw's emulated thread
// storage) a thread_local object's memory is freed before its destructor
// runs at the thread's end, and the destructor then reads and writes memory
// that may already be another thread's. What a pool keeps is never
// destroyed by a thread's end.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>

namespace gauge_common {

template <typename T>
class reuse_pool {
    struct node {
        T item{};
        node* next = nullptr;
    };

public:
    // One object taken from the pool until this goes.
    class lease {
    public:
        explicit lease(reuse_pool& pool) : pool_(&pool), node_(pool.take()) {}
        ~lease() {
            pool_->give_back(node_);
        }
        lease(const lease&) = delete;
        lease& operator=(const lease&) = delete;
        T& operator*() const {
            return node_->item;
        }
        T* operator->() const {
            return &node_->item;
        }

    private:
        reuse_pool* pool_;
        node* node_;
    };

    reuse_pool() = default;
    ~reuse_pool() {
        while (free_ != nullptr) delete std::exchange(free_, free_->next);
    }
    reuse_pool(const reuse_pool&) = delete;
    reuse_pool& operator=(const reuse_pool&) = delete;

    // The program's pool of T, never destroyed: a thread that still runs
    // as the program ends may still take from it.
    static reuse_pool& shared() {
        static reuse_pool* const pool = new reuse_pool;
        return *pool;
    }

    // How many objects are kept free now.
    std::size_t kept() const {
        std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const node* n = free_; n != nullptr; n = n->next) ++count;
        return count;
    }

private:
    node* take() {
        {
            std::lock_guard lock(mutex_);
            if (free_ != nullptr) return std::exchange(free_, free_->next);
        }
        return new node;
    }
    void give_back(node* n) {
        std::lock_guard lock(mutex_);
        n->next = free_;
        free_ = n;
    }

    mutable std::mutex mutex_;
    node* free_ = nullptr;
};

}  // namespace gauge_common
