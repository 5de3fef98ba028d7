// A pair of 32-bit values.
#pragma once
#include <cstdint>

struct point {
    uint32_t x;
    uint32_t y;
};

point* new_point(uint32_t x, uint32_t y);
void destroy_point(point** p);
uint8_t point_equals(const point* a, const point* b);
