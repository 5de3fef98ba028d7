// The slave images the program carries as data: the Quasar's RAM loader, the monitor-start
// image and the pair of loader images of the card boots. Their contents are opaque: the host
// writes them into the DPR or sends them through the loader as they are. The lists are generated
// from a firmware table at build time (the simulated firmware's: the first segment of each names
// the personality a simulated slave runs).
#pragma once
#include "legacyfw/fw_image.h"

#include <cstdint>

// One segment: its DPR offset or load address, its length and its bytes. A list ends with
// {0, 0, nullptr}.
struct DPREmbeddedSegment {
    uint32_t address;
    uint16_t length;
    const uint8_t* data;
};

extern const DPREmbeddedSegment kDprQuasarRamLoader[];
extern const DPREmbeddedSegment kDprMonitorStart[];
extern const DPREmbeddedSegment kDprLoaderImage1[];
extern const DPREmbeddedSegment kDprLoaderImage2[];

// The list as an image (FWFreeImage frees it), its closing segment included; null when memory
// runs out.
FWImage* DPREmbeddedImage(const DPREmbeddedSegment* segments);
