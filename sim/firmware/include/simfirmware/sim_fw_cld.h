// CLD files: the blocks of a memory image as text records ":" count address type data checksum,
// 00 data, 01 end of file, 02 extended segment address (written whenever a block lies above
// the 64 KiB the current one reaches). A version text such as "V1.2 15.03.12" is a block like
// any other.
#pragma once
#include "simfirmware/sim_fw_image.h"

#include <string>
#include <vector>

namespace simfw {

struct CldFile {
    std::vector<Segment> blocks;
    unsigned recordBytes = 16; // data bytes per record, 1 to 255
};

std::string cldText(const CldFile& file);

} // namespace simfw
