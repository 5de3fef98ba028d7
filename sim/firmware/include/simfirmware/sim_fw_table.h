// The table from which fwpack writes a firmware file: one statement a line, '#' starts a
// comment.
//
//   layout plain|gpd|image|cld|source
//                                   the kind of file (plain by default); image: the one image
//                                   of the table as a file of its own; source: C++ source that
//                                   defines each image as a list of segments (sim_fw_source.h)
//   include HEADER                  source: the header that declares the lists
//   type NAME                       source: the segment type, {u32 address, u16 length,
//                                   const uint8_t* data}
//   crc32                           append the CRC-32 of all bytes before it
//   records N                       cld: data bytes per record
//   image NAME [version=V] [build=B] [date=YYMMDD]
//                                   a new image (version x 100: 312 is 3.12)
//   personality NAME [KEY=VALUE ...] the image's personality segment (at address 0)
//   segment ADDRESS SOURCE          a segment of the image (cld: a block of the file):
//                                   hex:0011AABB, fill:COUNT:BYTE, text:REST OF THE LINE, or
//                                   file:PATH (relative to the table's folder)
// Numbers are decimal or 0x-hexadecimal.
#pragma once
#include "simfirmware/sim_fw_cld.h"
#include "simfirmware/sim_fw_image.h"

#include <string>
#include <vector>

namespace simfw {

struct Table {
    enum class Kind { Plain, Gpd, Image, Cld, Source } kind = Kind::Plain;
    bool crc32 = false;
    std::string include;     // source
    std::string segmentType; // source
    Container container;
    CldFile cld;
};

// False with `error` naming the line for a table that does not parse.
bool parseTable(const std::string& text, const std::string& folder, Table* table,
                std::string* error);
// The file's bytes.
std::vector<uint8_t> tableBytes(const Table& table);

} // namespace simfw
