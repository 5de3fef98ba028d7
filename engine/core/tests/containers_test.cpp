/*
 * Exercises the engine's pointer list, point type and linked queue through their C-style
 * functions. The list stores pointers to ints owned by the fixture, and a recording callback shows
 * which elements it gives up and when. Tests check contents and capacity together, since growing
 * and shrinking must not lose elements. The record of destroyed values is global and is reset
 * before each fixture test.
 */
#include "array_list.h"
#include "point.h"
#include "tool.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Values are recorded in the order of destruction. There is no bounds check, so a test may destroy
// at most 16 elements.
int g_destroyed[16];
int g_destroyCount = 0;

// Compares the values behind the pointers, so an element can be found through another int with the
// same value.
uint8_t intEquals(const void* a, const void* b) {
    return *static_cast<const int*>(a) == *static_cast<const int*>(b);
}
// Receives the address of the slot, not the element. It notes the value and clears the slot but
// frees nothing, because the ints belong to the fixture.
void recordDestroy(void** slot) {
    g_destroyed[g_destroyCount++] = *static_cast<int*>(*slot);
    *slot = nullptr;
}

struct ArrayList : ::testing::Test {
    // Each value equals its index, so contents can be read as a list of the original positions.
    int values[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    array_list* list = nullptr;
    void SetUp() override {
        g_destroyCount = 0;
        list = new_array_list(intEquals, recordDestroy);
    }
    // Passing false keeps the callback out of the clean-up. The list may already be null here when
    // a test has destroyed it itself.
    void TearDown() override { array_list_destroy(false, &list); }
    void fill(int n) {
        for (int i = 0; i < n; ++i)
            array_list_add_append(&values[i], list);
    }
    std::vector<int> contents() {
        std::vector<int> v;
        for (int i = 0; i < array_list_size(list); ++i)
            v.push_back(*static_cast<int*>(array_list_get(i, list)));
        return v;
    }
};

// Capacity changes only when an element no longer fits: the 6th append raises it to 10 and the
// 11th to 15.
TEST_F(ArrayList, GrowsInStepsOfFive) {
    std::vector<int> capacities;
    for (int i = 0; i < 11; ++i) {
        array_list_add_append(&values[i], list);
        capacities.push_back(list->capacity);
    }
    EXPECT_EQ(capacities, (std::vector<int>{5, 5, 5, 5, 5, 10, 10, 10, 10, 10, 15}));
    EXPECT_EQ(array_list_size(list), 11);
}

TEST_F(ArrayList, GetOutsideTheListIsNull) {
    fill(3);
    EXPECT_EQ(array_list_get(-1, list), nullptr);
    EXPECT_EQ(array_list_get(3, list), nullptr);
    EXPECT_EQ(*static_cast<int*>(array_list_get(2, list)), 2);
}

TEST_F(ArrayList, RemovingTheMiddleDestroysOnlyIt) {
    fill(3);
    EXPECT_TRUE(array_list_remove_index(1, list));
    ASSERT_EQ(g_destroyCount, 1);
    EXPECT_EQ(g_destroyed[0], 1);
    EXPECT_EQ(contents(), (std::vector<int>{0, 2}));
}

// Both ends of the range are included, so 1 to 10 removes ten of the eleven elements and leaves
// index 0.
TEST_F(ArrayList, RemovingARangeKeepsTheRest) {
    fill(11);
    EXPECT_TRUE(array_list_remove_range(1, 10, list));
    EXPECT_EQ(contents(), (std::vector<int>{0}));
    EXPECT_EQ(g_destroyCount, 10);
    EXPECT_GE(list->capacity, list->size);
    EXPECT_FALSE(array_list_remove_range(0, 1, list)); // to beyond size-1
    EXPECT_FALSE(array_list_remove_range(1, 0, list));
}

TEST_F(ArrayList, RemovingAnAbsentElementChangesNothing) {
    fill(3);
    int absent = 42;
    EXPECT_FALSE(array_list_remove_element(&absent, list));
    EXPECT_EQ(contents(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(g_destroyCount, 0);
    // A separate variable, so the removal has to go through the equality callback and not through
    // the address.
    int two = 2;
    EXPECT_TRUE(array_list_remove_element(&two, list));
    EXPECT_EQ(contents(), (std::vector<int>{0, 1}));
}

// An index equal to the size appends, and one beyond it is refused. The list goes from {0, 1} to
// {0, 9, 1} and {0, 9, 1, 8}; then 5, 6, 7 are put in front and 5, 6 at the end, which places the
// value 5 at indexes 0 and 7.
TEST_F(ArrayList, InsertionsAtIndexesAndBulk) {
    fill(2);
    EXPECT_FALSE(array_list_add_index(3, &values[9], list));
    EXPECT_TRUE(array_list_add_index(1, &values[9], list));
    EXPECT_TRUE(array_list_add_index(3, &values[8], list)); // at the end
    void* bulk[] = {&values[5], &values[6], &values[7]};
    EXPECT_TRUE(array_list_add_all_index(0, bulk, 3, list));
    array_list_add_all_append(bulk, 2, list);
    EXPECT_EQ(contents(), (std::vector<int>{5, 6, 7, 0, 9, 1, 8, 5, 6}));
    EXPECT_EQ(array_list_index_of(&values[5], list), 0);
    EXPECT_EQ(array_list_last_index_of(&values[5], list), 7);
}

TEST_F(ArrayList, ShrinksWhenSixSlotsAreFreeAndClearReturnsToFive) {
    fill(11);                         // capacity 15
    array_list_remove_index(0, list); // 10 held, 5 free
    EXPECT_EQ(list->capacity, 15);
    array_list_remove_index(0, list); // 9 held, 6 free: shrink by 5
    EXPECT_EQ(list->capacity, 10);
    array_list_clear(list);
    EXPECT_EQ(array_list_size(list), 0);
    EXPECT_EQ(list->capacity, 5);
    EXPECT_TRUE(array_list_is_empty(list));
}

// Destroying takes the address of the list pointer and sets it to null, which makes a second call
// harmless.
TEST_F(ArrayList, DestroyHandsElementsToTheCallbackOnlyWhenAsked) {
    fill(4);
    array_list_destroy(true, &list);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(g_destroyCount, 4);
    array_list_destroy(true, &list); // null list: nothing
}

// Without an equality callback a search finds nothing, not even the very pointer that was stored.
// The missing destroy callback must also be tolerated when elements are to be destroyed.
TEST(ArrayListNoEquals, IndexOfIsMinusOne) {
    int v = 1;
    array_list* l = new_array_list(nullptr, nullptr);
    array_list_add_append(&v, l);
    EXPECT_EQ(array_list_index_of(&v, l), -1);
    EXPECT_FALSE(array_list_contains(&v, l));
    array_list_trim_to_size(l);
    EXPECT_EQ(l->capacity, 1);
    array_list_destroy(true, &l);
}

// A null list ends the process with code 1 instead of returning an error; gtest runs the call in a
// child process so the test run survives.
TEST(ArrayListDeath, NullListEndsTheProcess) {
    EXPECT_EXIT(array_list_size(nullptr), ::testing::ExitedWithCode(1), "");
}

TEST(Point, EqualityAndDestroy) {
    point* a = new_point(1, 2);
    point* b = new_point(1, 2);
    point* c = new_point(2, 1);
    EXPECT_TRUE(point_equals(a, b));
    EXPECT_FALSE(point_equals(a, c));
    // destroy_point takes the address of the pointer so that it can clear the caller's copy.
    destroy_point(&a);
    EXPECT_EQ(a, nullptr);
    destroy_point(&b);
    destroy_point(&c);
}

struct Item {
    // The link comes first because the queue works on the item itself, seen as a queue_item.
    Item* next;
    int value;
};

// Taking the last item must clear the tail as well; otherwise the next put would link behind an
// item that has already left. Item a is then queued a second time, so a link left from its first
// stay must not matter.
TEST(Queue, FifoOrderAndEmptyTail) {
    queue q;
    queueInit(&q);
    EXPECT_EQ(queueGet(&q), nullptr);
    EXPECT_EQ(queueGet(nullptr), nullptr);
    Item a{nullptr, 1}, b{nullptr, 2};
    queuePut(&q, &a);
    EXPECT_EQ(queueGet(&q), &a);
    EXPECT_EQ(q.tail, nullptr);
    EXPECT_EQ(q.count, 0);
    queuePut(&q, &b);
    EXPECT_EQ(q.head, reinterpret_cast<queue_item*>(&b));
    EXPECT_EQ(q.tail, reinterpret_cast<queue_item*>(&b));
    queuePut(&q, &a);
    EXPECT_EQ(queueGetWithoutRemoving(&q), &b);
    EXPECT_EQ(queueGet(&q), &b);
    EXPECT_EQ(queueGet(&q), &a);
    EXPECT_EQ(q.count, 0);
}

} // namespace
