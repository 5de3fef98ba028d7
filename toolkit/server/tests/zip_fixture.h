// Writes small zip archives for the tests of package readers.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace ziptest {

using Members = std::vector<std::pair<std::string, std::string>>; // name, content

// Creates (overwrites) the archive; false when it cannot be written.
bool writeZip(const std::string& path, const Members& members);

} // namespace ziptest
