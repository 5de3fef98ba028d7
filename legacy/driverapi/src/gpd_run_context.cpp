/*
 * Lets a run context work on its own copy of an image; the context owns imageCopy, while image
 * only points at the bytes in use.
 */
#include "legacydrv/gpd_run_context.h"

#include <cstring>

bool GpdUseImageCopy(GpdRunContext* context) {
    if (!context || !context->image) return false;
    if (context->imageCopy && context->image == context->imageCopy) return true;
    auto* copy = static_cast<uint8_t*>(OSMalloc(context->imageSize));
    if (!copy) return false;
    std::memcpy(copy, context->image, context->imageSize);
    // Freed only once the new copy is filled, so a failed allocation leaves the context unchanged.
    OSFree(context->imageCopy);
    context->imageCopy = copy;
    context->image = copy;
    return true;
}

void GpdDropImageCopy(GpdRunContext* context, const uint8_t* image) {
    if (!context) return;
    // Redirected before the free, so that image does not keep pointing at released memory.
    if (context->image == context->imageCopy) context->image = image;
    OSFree(context->imageCopy);
    context->imageCopy = nullptr;
}
