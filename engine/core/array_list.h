// A growable array of element pointers with an equality and a destroy callback. Every
// operation takes the list as its last argument; a null list is a programming error that ends
// the process (array_list_destroy alone accepts it).
#pragma once
#include <cstdint>

using array_list_equals = uint8_t (*)(const void* sought, const void* element);
// Receives the address of a slot; frees the element and sets the slot to null.
using array_list_destroy_fn = void (*)(void** slot);

struct array_list {
    void** elements;
    int32_t size;
    int32_t capacity;
    array_list_equals equals;
    array_list_destroy_fn destroy; // may be null: the list does not own its elements
};

constexpr int32_t ARRAY_LIST_INITIAL_CAPACITY = 5;
constexpr int32_t ARRAY_LIST_GROWTH = 5;

array_list* new_array_list(array_list_equals equals, array_list_destroy_fn destroy);
void array_list_add_append(void* element, array_list* list);
bool array_list_add_index(int32_t index, void* element, array_list* list);
void array_list_add_all_append(void** elements, int32_t count, array_list* list);
bool array_list_add_all_index(int32_t index, void** elements, int32_t count, array_list* list);
void array_list_clear(array_list* list);
bool array_list_contains(const void* element, array_list* list);
void* array_list_get(int32_t index, array_list* list);
int32_t array_list_index_of(const void* element, array_list* list);
int32_t array_list_last_index_of(const void* element, array_list* list);
bool array_list_is_empty(array_list* list);
bool array_list_remove_index(int32_t index, array_list* list);
bool array_list_remove_element(const void* element, array_list* list);
bool array_list_remove_range(int32_t from, int32_t to, array_list* list);
int32_t array_list_size(array_list* list);
void array_list_destroy(bool destroyElements, array_list** list);
void array_list_trim_to_size(array_list* list);
void array_list_realloc(int32_t newCapacity, const char* operation, array_list** list);
