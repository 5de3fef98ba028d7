// The full path of the library file that holds this code (pduhost.so in the product; the test
// program when linked statically). Kept for the life of the process.
#pragma once
#include <string>

namespace pdu {

const std::string& libraryPath();

// The library's version, part of its data folder's name.
constexpr const char* kLibraryVersion = "1.8.16.0";

} // namespace pdu
