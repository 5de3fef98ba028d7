/*
 * Keeps element pointers in one contiguous block that grows when an insertion finds too few free
 * slots and shrinks after removals. Adding shifts the tail up and removing shifts it down, so the
 * order of the elements is kept and indexes after the change move. Every change of capacity goes
 * through array_list_realloc, which replaces only the block: the caller's list pointer stays
 * valid, while addresses of slots do not. Lack of memory or a null list prints the operation's
 * name and exits, so callers get no error code for either.
 */
#include "array_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Does not return, which is why callers use their pointers afterwards without another test.
[[noreturn]] void fail(const char* operation, const char* why) {
    printf("%s : %s\n", operation, why);
    fflush(stdout);
    exit(1);
}

array_list* need(array_list* list, const char* operation) {
    if (!list) fail(operation, "no list");
    return list;
}

// With a callback, clearing the slot is left to it; without one the element itself is untouched
// and only the slot becomes null.
void destroySlot(array_list* list, int32_t i) {
    if (list->destroy)
        list->destroy(&list->elements[i]);
    else
        list->elements[i] = nullptr;
}

int32_t freeSlots(const array_list* list) {
    return list->capacity - list->size;
}

} // namespace

void array_list_realloc(int32_t newCapacity, const char* operation, array_list** list) {
    array_list* l = need(*list, operation);
    // At least one slot is requested, because realloc with size 0 may return null and would look
    // like a lack of memory. A caller that shrinks must pass no less than the current size.
    size_t bytes = size_t(newCapacity > 0 ? newCapacity : 1) * sizeof(void*);
    void** e = static_cast<void**>(realloc(l->elements, bytes));
    if (!e) fail(operation, "not enough memory");
    l->elements = e;
    l->capacity = newCapacity;
}

array_list* new_array_list(array_list_equals equals, array_list_destroy_fn destroy) {
    // calloc leaves size at 0.
    array_list* l = static_cast<array_list*>(calloc(1, sizeof(array_list)));
    if (!l) fail("new_array_list", "not enough memory");
    l->elements = static_cast<void**>(calloc(ARRAY_LIST_INITIAL_CAPACITY, sizeof(void*)));
    if (!l->elements) fail("new_array_list - elements", "not enough memory");
    l->capacity = ARRAY_LIST_INITIAL_CAPACITY;
    l->equals = equals;
    l->destroy = destroy;
    return l;
}

void array_list_add_append(void* element, array_list* list) {
    need(list, "array_list_add_append");
    if (freeSlots(list) == 0)
        array_list_realloc(list->capacity + ARRAY_LIST_GROWTH, "array_list_add_append", &list);
    // A sixth element in a fresh list finds 5 of 5 slots taken, so the capacity is 10 before this
    // write.
    list->elements[list->size++] = element;
}

bool array_list_add_index(int32_t index, void* element, array_list* list) {
    need(list, "array_list_add_index");
    // An index equal to the size is allowed and appends.
    if (index < 0 || index > list->size) return false;
    if (freeSlots(list) == 0)
        array_list_realloc(list->capacity + ARRAY_LIST_GROWTH, "array_list_add_index", &list);
    // memmove, since the ranges overlap. With size 3 and index 1 two pointers move up, freeing
    // slot 1.
    memmove(list->elements + index + 1, list->elements + index,
            size_t(list->size - index) * sizeof(void*));
    list->elements[index] = element;
    ++list->size;
    return true;
}

void array_list_add_all_append(void** elements, int32_t count, array_list* list) {
    need(list, "array_list_add_all");
    if (count <= 0) return;
    // Grows by the whole count, not just by the shortfall. The source array must not lie in this
    // list's own block, which the reallocation may move.
    if (freeSlots(list) < count)
        array_list_realloc(list->capacity + count, "array_list_add_all", &list);
    memcpy(list->elements + list->size, elements, size_t(count) * sizeof(void*));
    list->size += count;
}

bool array_list_add_all_index(int32_t index, void** elements, int32_t count, array_list* list) {
    need(list, "array_list_add_all_index");
    if (index < 0 || index > list->size) return false;
    if (count <= 0) return true;
    if (freeSlots(list) < count)
        array_list_realloc(list->capacity + count, "array_list_add_all_index", &list);
    memmove(list->elements + index + count, list->elements + index,
            size_t(list->size - index) * sizeof(void*));
    memcpy(list->elements + index, elements, size_t(count) * sizeof(void*));
    list->size += count;
    return true;
}

void array_list_clear(array_list* list) {
    need(list, "array_list_clear");
    for (int32_t i = 0; i < list->size; ++i)
        destroySlot(list, i);
    // The size drops to 0 before the shrink, so the smaller block cuts off no live element.
    list->size = 0;
    if (list->capacity > ARRAY_LIST_INITIAL_CAPACITY)
        array_list_realloc(ARRAY_LIST_INITIAL_CAPACITY, "array_list_clear", &list);
}

bool array_list_contains(const void* element, array_list* list) {
    return array_list_index_of(element, need(list, "array_list_contains")) != -1;
}

void* array_list_get(int32_t index, array_list* list) {
    need(list, "array_list_get");
    if (index < 0 || index >= list->size) return nullptr;
    return list->elements[index];
}

int32_t array_list_index_of(const void* element, array_list* list) {
    need(list, "array_list_index_of");
    // Without an equality callback nothing is ever found, not even the same pointer.
    if (list->size == 0 || !list->equals) return -1;
    for (int32_t i = 0; i < list->size; ++i)
        if (list->equals(element, list->elements[i])) return i;
    return -1;
}

int32_t array_list_last_index_of(const void* element, array_list* list) {
    need(list, "array_list_last_index_of");
    if (list->size == 0 || !list->equals) return -1;
    for (int32_t i = list->size - 1; i >= 0; --i)
        if (list->equals(element, list->elements[i])) return i;
    return -1;
}

bool array_list_is_empty(array_list* list) {
    return need(list, "array_list_is_empty")->size == 0;
}

bool array_list_remove_index(int32_t index, array_list* list) {
    need(list, "array_list_remove_index");
    if (index < 0 || index > list->size - 1) return false;
    destroySlot(list, index);
    memmove(list->elements + index, list->elements + index + 1,
            size_t(list->size - index - 1) * sizeof(void*));
    --list->size;
    // Shrinking waits for 6 free slots, so at least one stays free and the next append needs no
    // reallocation: capacity 10 with 4 elements left goes to 5.
    if (freeSlots(list) >= ARRAY_LIST_GROWTH + 1)
        array_list_realloc(list->capacity - ARRAY_LIST_GROWTH, "array_list_remove_index", &list);
    return true;
}

bool array_list_remove_element(const void* element, array_list* list) {
    // The lookup ends before anything is destroyed, so the sought pointer may be the stored
    // element itself.
    int32_t i = array_list_index_of(element, need(list, "array_list_remove_element"));
    return i != -1 && array_list_remove_index(i, list);
}

bool array_list_remove_range(int32_t from, int32_t to, array_list* list) {
    need(list, "array_list_remove_range");
    // Both ends are inclusive, and a range that is partly outside removes nothing.
    if (from < 0 || from > to || to > list->size - 1) return false;
    if (from == to) return array_list_remove_index(from, list);
    for (int32_t i = from; i <= to; ++i)
        destroySlot(list, i);
    memmove(list->elements + from, list->elements + to + 1,
            size_t(list->size - to - 1) * sizeof(void*));
    list->size -= to - from + 1;
    // The capacity drops by one less than the number removed, so it stays above the new size: from
    // 10 of 10, removing 0 to 7 leaves 2 elements in 3 slots.
    if (freeSlots(list) >= ARRAY_LIST_GROWTH + 1)
        array_list_realloc(list->capacity - (to - from), "array_list_remove_range", &list);
    return true;
}

int32_t array_list_size(array_list* list) {
    return need(list, "array_list_size")->size;
}

void array_list_destroy(bool destroyElements, array_list** list) {
    if (!list || !*list) return;
    array_list* l = *list;
    // Without destroyElements, or without a callback, the elements live on and remain the caller's
    // to free.
    if (destroyElements && l->destroy)
        for (int32_t i = 0; i < l->size; ++i)
            l->destroy(&l->elements[i]);
    free(l->elements);
    free(l);
    *list = nullptr;
}

void array_list_trim_to_size(array_list* list) {
    need(list, "array_list_trim_to_size");
    // An empty list keeps one slot, so the element array stays allocated.
    int32_t keep = list->size > 0 ? list->size : 1;
    if (list->capacity > keep) array_list_realloc(keep, "array_list_trim_to_size", &list);
}
