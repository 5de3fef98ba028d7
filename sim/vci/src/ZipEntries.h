// The files of a zip archive held in memory, for FILE EXTRACT of the simulated VCI.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace simvci {

// Names (as stored, '/' separated; folders end in '/') and contents. False for bytes that are
// no readable archive or whose contents exceed `limit` bytes; `error` then says why.
bool readZipEntries(const std::string& archive, size_t limit,
                    std::vector<std::pair<std::string, std::string>>& entries, std::string& error,
                    bool& tooLarge);

} // namespace simvci
