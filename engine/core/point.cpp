/*
 * Creates, frees and compares heap-allocated points; creation returns null when memory runs out,
 * and comparison treats null as unequal.
 */
#include "point.h"

#include <cstdlib>

point* new_point(uint32_t x, uint32_t y) {
    point* p = static_cast<point*>(malloc(sizeof(point)));
    if (p) {
        p->x = x;
        p->y = y;
    }
    return p;
}

void destroy_point(point** p) {
    if (!p) return;
    free(*p);
    *p = nullptr;
}

uint8_t point_equals(const point* a, const point* b) {
    return a && b && a->x == b->x && a->y == b->y;
}
