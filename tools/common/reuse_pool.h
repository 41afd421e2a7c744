// Objects worth keeping from one use to the next: buffers and compressor
// states the size of a picture, which would otherwise be fresh memory from
// the system at every picture (on Windows above 508 KiB), each page faulted
// in on first touch. A use takes a kept one, or a new one when none is
// free, and gives it back as it ends. What a pool keeps is bounded,
// whatever was in use before (a window since shrunk, a surge of uses at
// once): at most kept_objects_limit objects free, and as an object is given
// back, a buffer of it holding more than kept_buffer_limit lets its memory
// go. The limit is about twice the largest buffer of a frame of the panels
// measured (a gauge's patch, a gauge's scaling, the default panel's whole
// window); the scaling makes its rows in bands within it, and a whole
// picture past it is rare (a page's first picture of a window past about
// 700,000 pixels), its fresh memory adding about a fifth to its encoding
// under Wine and nothing measurable on Linux (docs/measurements.md).
//
// Not thread_local objects: in the Windows build (mingw's emulated thread
// storage) a thread_local object's memory is freed before its destructor
// runs at the thread's end, and the destructor then reads and writes memory
// that may already be another thread's. What a pool keeps is never
// destroyed by a thread's end.
#pragma once

#include <concepts>
#include <cstddef>
#include <mutex>
#include <utility>

namespace gauge_common {

// The most memory a buffer keeps as its object is given back, and the most
// objects a pool keeps free (one for each of a frame's threads).
inline constexpr std::size_t kept_buffer_limit = std::size_t{2} << 20;
inline constexpr std::size_t kept_objects_limit = 8;

// A std::vector or std::string.
template <typename T>
concept buffer = requires(T& b) {
    { b.capacity() } -> std::convertible_to<std::size_t>;
    T().swap(b);
};
// An object of buffers that lets go of those holding more than `limit`
// bytes.
template <typename T>
concept sheds_buffers = requires(T& item, std::size_t limit) {
    item.release_above(limit);
};

// `buffer` made empty, its memory let go, when that memory is more than
// `limit` bytes.
template <buffer Buffer>
void release_above(Buffer& buffer, std::size_t limit) {
    if (buffer.capacity() > limit / sizeof(typename Buffer::value_type)) Buffer().swap(buffer);
}

// `buffer` made `size` elements long for a use that writes every one of
// them: when it must grow, what it held is let go first, so that it grows
// to `size` exactly (not to twice what it held) and nothing is copied.
template <buffer Buffer>
void size_for_overwrite(Buffer& buffer, std::size_t size) {
    if (buffer.capacity() < size) {
        Buffer().swap(buffer);
        buffer.reserve(size);
    }
    buffer.resize(size);
}

template <typename T>
requires buffer<T> || sheds_buffers<T>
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
        return kept_;
    }

private:
    node* take() {
        {
            std::lock_guard lock(mutex_);
            if (free_ != nullptr) {
                --kept_;
                return std::exchange(free_, free_->next);
            }
        }
        return new node;
    }
    // Memory is let go outside the lock.
    void give_back(node* n) {
        if constexpr (sheds_buffers<T>)
            n->item.release_above(kept_buffer_limit);
        else
            release_above(n->item, kept_buffer_limit);
        {
            std::lock_guard lock(mutex_);
            if (kept_ < kept_objects_limit) {
                n->next = free_;
                free_ = n;
                ++kept_;
                return;
            }
        }
        delete n;
    }

    mutable std::mutex mutex_;
    node* free_ = nullptr;
    std::size_t kept_ = 0;
};

}  // namespace gauge_common
