/*
 * Builds a newly allocated FWImage from a table of embedded segments, copying each segment's bytes
 * and computing its check value.
 */
#include "legacydpr/dpr_embedded_images.h"

#include <cstring>

FWImage* DPREmbeddedImage(const DPREmbeddedSegment* segments) {
    if (!segments) return nullptr;
    // The entry whose length and address are both zero ends the table and is copied too, so the
    // count starts at 1.
    uint16_t count = 1;
    while (segments[count - 1].length || segments[count - 1].address)
        ++count;
    FWImage* image = FWNewImage(count);
    if (!image) return nullptr;
    for (uint16_t i = 0; i < count; ++i) {
        const DPREmbeddedSegment& e = segments[i];
        image->segments[i] = FWNewSegment(e.address, e.length);
        if (!image->segments[i]) {
            FWFreeImage(&image);
            return nullptr;
        }
        if (e.length) std::memcpy(image->segments[i]->data, e.data, e.length);
        image->segments[i]->check = FWSegmentCheck(e.address, e.length, e.data);
    }
    return image;
}
