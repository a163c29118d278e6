// A small vector must behave as a vector whether its elements sit inside it or on the heap, across
// copies and moves in either direction, and when an element of its own is appended as it grows.
#include "platform/small_vector.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using vorelin::platform::SmallVector;
using Small = SmallVector<std::string_view, 2>;

// Appends one at a time, so counts on either side of the 2 given to `Small` are reached by growth.
// `n` must not exceed 7, the length of `words`; the views point at string literals and so outlive
// the function.
Small of(std::size_t n) {
    static const std::string_view words[] = {"a", "b", "c", "d", "e", "f", "g"};
    Small v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(words[i]);
    return v;
}

// Reads through the iterators, so contents are compared by std::vector's equality and not by the
// operator under test.
std::vector<std::string_view> as_vector(const Small& v) {
    return {v.begin(), v.end()};
}

TEST(SmallVector, HoldsItsElementsInOrderInsideAndOnTheHeap) {
    for (std::size_t n = 0; n <= 7; ++n) {
        const Small v = of(n);
        ASSERT_EQ(v.size(), n);
        EXPECT_EQ(v.empty(), n == 0);
        EXPECT_GE(v.capacity(), n);
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(v[i], std::string_view("abcdefg").substr(i, 1));
    }
}

TEST(SmallVector, CopiesAndMovesBetweenEverySize) {
    for (std::size_t from = 0; from <= 5; ++from) {
        // The target already holds `to` elements, so assignment must replace them, whether it
        // shrinks or grows: from 1 to 4, four words become just "a".
        for (std::size_t to = 0; to <= 5; ++to) {
            Small source = of(from);
            Small copy = of(to);
            copy = source;
            EXPECT_EQ(as_vector(copy), as_vector(of(from)));
            EXPECT_EQ(copy, source);

            Small moved = of(to);
            moved = std::move(source);
            EXPECT_EQ(as_vector(moved), as_vector(of(from)));
            EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
            source.push_back("z");        // and usable
            EXPECT_EQ(as_vector(source), std::vector<std::string_view>{"z"});

            Small constructed(std::move(moved));
            EXPECT_EQ(as_vector(constructed), as_vector(of(from)));
            Small copied(constructed);
            EXPECT_EQ(copied, constructed);
        }
    }
    // The source is the target itself here, so releasing the old elements before copying would
    // lose them.
    Small self = of(4);
    const Small& alias = self;
    self = alias;
    EXPECT_EQ(as_vector(self), as_vector(of(4)));
}

TEST(SmallVector, AppendsItsOwnElementWhileGrowing) {
    for (std::size_t n = 1; n <= 5; ++n) {
        Small v = of(n);
        // The argument refers into the vector's own storage, so growing must not invalidate it
        // before it is copied. Starting from a, b the result is a, b, a, a.
        v.push_back(v[0]);
        v.push_back(v.back());
        ASSERT_EQ(v.size(), n + 2);
        EXPECT_EQ(v[n], "a");
        EXPECT_EQ(v[n + 1], "a");
    }
}

TEST(SmallVector, ReserveClearAndListConstruction) {
    Small v{"x", "y", "z"};
    EXPECT_EQ(as_vector(v), (std::vector<std::string_view>{"x", "y", "z"}));
    v.clear();
    EXPECT_TRUE(v.empty());
    v.reserve(10);
    EXPECT_GE(v.capacity(), 10u);
    v.emplace_back("w");
    EXPECT_EQ(v.front(), "w");
    // Both begin with "w", so only the differing size makes them unequal.
    EXPECT_NE(v, (Small{"w", "x"}));
    EXPECT_EQ(v, (Small{"w"}));
}

}  // namespace
