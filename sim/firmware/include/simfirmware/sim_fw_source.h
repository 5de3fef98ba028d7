// A firmware table's images as C++ source: for each image an array of its segments' bytes and a
// list `extern const TYPE NAME[] = {{address, length, bytes}, ..., {0, 0, nullptr}}` under the
// table's `include`, for the images a program carries built in.
#pragma once
#include "simfirmware/sim_fw_table.h"

#include <string>

namespace simfw {

std::string sourceText(const Table& table);

} // namespace simfw
