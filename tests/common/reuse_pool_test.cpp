// The pool of objects kept from one use to the next: a use takes one given
// back before, uses at once take distinct ones, what a thread used outlives
// the thread's end (a thread_local object would go with it), no more are
// kept free than the pool's limit, and a buffer given back keeps its memory
// up to the pool's limit and none past it.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/reuse_pool.h"

namespace {

int destroyed = 0;
struct counted {
    std::string text;
    ~counted() {
        ++destroyed;
    }
    void release_above(std::size_t limit) {
        gauge_common::release_above(text, limit);
    }
};

TEST(ReusePool, KeepsWhatWasGivenBackForTheNextUseAndAsManyAsWereInUse) {
    destroyed = 0;
    {
        gauge_common::reuse_pool<counted> pool;
        const counted* first = nullptr;
        {
            const gauge_common::reuse_pool<counted>::lease a(pool);
            a->text = "kept";
            first = &*a;
            const gauge_common::reuse_pool<counted>::lease b(pool);
            EXPECT_NE(&*b, first);
            EXPECT_EQ(b->text, "");
            EXPECT_EQ(pool.kept(), 0u);
        }
        EXPECT_EQ(pool.kept(), 2u);
        bool found = false;
        {
            const gauge_common::reuse_pool<counted>::lease a(pool);
            const gauge_common::reuse_pool<counted>::lease b(pool);
            for (const counted* c : {&*a, &*b})
                if (c == first) found = c->text == "kept";
            EXPECT_EQ(pool.kept(), 0u);
        }
        EXPECT_TRUE(found) << "the object given back was not taken again with what it held";
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 2) << "the pool destroys what it kept, once each";
}

TEST(ReusePool, KeepsNoMoreFreeThanItsLimitWhateverWasInUse) {
    destroyed = 0;
    gauge_common::reuse_pool<counted> pool;
    {
        std::list<gauge_common::reuse_pool<counted>::lease> in_use;
        for (std::size_t i = 0; i < gauge_common::kept_objects_limit + 3; ++i) in_use.emplace_back(pool);
    }
    EXPECT_EQ(pool.kept(), gauge_common::kept_objects_limit);
    EXPECT_EQ(destroyed, 3) << "those past the limit are destroyed as they are given back";
}

TEST(ReusePool, WhatAThreadUsedOutlivesTheThread) {
    destroyed = 0;
    gauge_common::reuse_pool<counted> pool;
    const counted* used = nullptr;
    std::thread([&] {
        const gauge_common::reuse_pool<counted>::lease a(pool);
        a->text = std::string(1000, 'x');
        used = &*a;
    }).join();
    EXPECT_EQ(destroyed, 0);
    ASSERT_EQ(pool.kept(), 1u);
    const gauge_common::reuse_pool<counted>::lease again(pool);
    EXPECT_EQ(&*again, used);
    EXPECT_EQ(again->text, std::string(1000, 'x'));
}

// Each buffer given back at `size` elements, then taken again.
template <typename Buffer>
void expect_memory_kept_up_to_the_limit() {
    using value = typename Buffer::value_type;
    constexpr std::size_t limit = gauge_common::kept_buffer_limit;
    const struct {
        std::size_t size;
        bool kept;
    } cases[] = {
        {1, true},                           // a small patch
        {limit / sizeof(value) / 2, true},   // a window's picture
        {limit / sizeof(value), true},       // the limit itself
        {limit / sizeof(value) + 1, false},  // one past it
        {8 * limit / sizeof(value), false},  // a large window's picture
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " elements of " << sizeof(value) << " bytes");
        gauge_common::reuse_pool<Buffer> pool;
        const value* memory = nullptr;
        {
            const typename gauge_common::reuse_pool<Buffer>::lease used(pool);
            used->resize(c.size);
            memory = used->data();
            if (c.kept) {
                ASSERT_LE(used->capacity() * sizeof(value), limit);
            }
        }
        ASSERT_EQ(pool.kept(), 1u);
        const typename gauge_common::reuse_pool<Buffer>::lease again(pool);
        if (c.kept) {
            EXPECT_EQ(again->data(), memory) << "a buffer within the limit was not kept";
            EXPECT_EQ(again->size(), c.size);
        } else {
            EXPECT_EQ(again->capacity(), Buffer().capacity()) << "a buffer past the limit kept its memory";
            EXPECT_TRUE(again->empty());
        }
    }
}

TEST(ReusePool, KeepsABufferGivenBackWithinTheLimitAndLetsTheMemoryOfOnePastItGo) {
    expect_memory_kept_up_to_the_limit<std::vector<float>>();
    expect_memory_kept_up_to_the_limit<std::string>();
}

// A buffer grown to the limit for overwriting holds the limit, not twice
// what it held before, and so is kept.
template <typename Buffer>
void expect_grown_to_the_size_asked() {
    using value = typename Buffer::value_type;
    constexpr std::size_t limit = gauge_common::kept_buffer_limit / sizeof(value);
    gauge_common::reuse_pool<Buffer> pool;
    const value* memory = nullptr;
    {
        const typename gauge_common::reuse_pool<Buffer>::lease used(pool);
        gauge_common::size_for_overwrite(*used, limit / 2 + 1);
        gauge_common::size_for_overwrite(*used, limit);
        EXPECT_EQ(used->size(), limit);
        memory = used->data();
    }
    const typename gauge_common::reuse_pool<Buffer>::lease again(pool);
    EXPECT_EQ(again->data(), memory) << "grown past the limit, " << again->capacity() << " elements";
}

TEST(ReusePool, ABufferGrownForOverwritingToTheLimitIsKept) {
    expect_grown_to_the_size_asked<std::vector<float>>();
    expect_grown_to_the_size_asked<std::string>();
}

TEST(ReusePool, AnObjectGivenBackLetsGoOfItsOwnBuffersPastTheLimit) {
    gauge_common::reuse_pool<counted> pool;
    const counted* used = nullptr;
    {
        const gauge_common::reuse_pool<counted>::lease a(pool);
        a->text.assign(gauge_common::kept_buffer_limit + 1, 'x');
        used = &*a;
    }
    const gauge_common::reuse_pool<counted>::lease again(pool);
    EXPECT_EQ(&*again, used) << "the object itself is kept";
    EXPECT_EQ(again->text.capacity(), std::string().capacity());
}

}  // namespace
