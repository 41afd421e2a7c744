// The pool of objects kept from one use to the next: a use takes one given
// back before, uses at once take distinct ones, and what a thread used
// outlives the thread's end (a thread_local object would go with it).
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tools/common/reuse_pool.h"

namespace {

int destroyed = 0;
struct counted {
    std::string text;
    ~counted() {
        ++destroyed;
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

}  // namespace
