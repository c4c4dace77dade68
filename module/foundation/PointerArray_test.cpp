/*
 * Tests the pointer array's growth, its borrowing of what it points to, and its sorting, clearing
 * and moving. Addresses of local values serve as items where ownership is not the point.
 */
#include "module/foundation/PointerArray.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

TEST(CPointerArray, CapacityIsOneThenDoubles) {
    CPointerArray<int> array;
    EXPECT_EQ(array.Capacity(), 0u);
    EXPECT_TRUE(array.IsEmpty());
    int values[9] = {};
    // Growth happens only when an append finds the array full: the third append finds 2 of 2 used
    // and goes to 4, the ninth goes from 8 to 16.
    const size_t expectedCapacity[9] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
    for (size_t i = 0; i < std::size(values); ++i) {
        array.Append(&values[i]);
        EXPECT_EQ(array.Capacity(), expectedCapacity[i]) << "after " << i + 1 << " appends";
        EXPECT_EQ(array.Size(), i + 1);
    }
    // Checked after the last growth, so pointers lost while copying to a larger block would show.
    for (size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(array[i], &values[i]) << i;
}

TEST(CPointerArray, DoesNotOwnItsPointers) {
    // Counts its destructions, so that an array deleting what it holds shows.
    struct Counted {
        int* destroyed;
        ~Counted() { ++*destroyed; }
    };
    int destroyed = 0;
    auto* kept = new Counted{&destroyed};
    {
        CPointerArray<Counted> array;
        array.Append(kept);
        // A null pointer is an ordinary item and counts towards the size.
        array.Append(nullptr);
        EXPECT_EQ(array[1], nullptr);
        array.Clear();
        // Appended again after Clear so that the destructor runs on an array that still holds the
        // pointer.
        array.Append(kept);
    }
    EXPECT_EQ(destroyed, 0) << "neither Clear nor the destructor deletes the pointers";
    delete kept;
    EXPECT_EQ(destroyed, 1);
}

TEST(CPointerArray, SortClearAndMove) {
    int values[] = {3, 1, 2};
    CPointerArray<int> array;
    for (int& value : values) array.Append(&value);
    array.Sort([](const int* a, const int* b) { return *a - *b; });
    std::vector<int> sorted;
    for (int* value : array) sorted.push_back(*value);
    EXPECT_EQ(sorted, (std::vector<int>{1, 2, 3}));

    CPointerArray<int> moved(std::move(array));
    EXPECT_EQ(moved.Size(), 3u);
    // Reading the source after the move is intended: the move constructor leaves it with size 0.
    EXPECT_TRUE(array.IsEmpty());

    moved.Clear();
    EXPECT_TRUE(moved.IsEmpty());
    // Three appends made the capacity 4; it came over with the move and outlasts Clear.
    EXPECT_EQ(moved.Capacity(), 4u);
}

}  // namespace
