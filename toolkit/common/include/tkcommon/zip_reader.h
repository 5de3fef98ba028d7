// Reads one member of a zip archive whole into memory: update.ini of an update package,
// selftest.ini and description.xml of a self-test package (library tkzip). The size the archive
// claims is not trusted: members that would not fit kZipMemberLimit with their terminator are
// refused.
#pragma once
#include "tkcommon/c_string.h"

#include <cstdint>

namespace tk {

// Largest buffer a member may take, terminating zero included.
constexpr int64_t kZipMemberLimit = 1 << 20;

enum class ZipMemberStatus {
    kOk,
    kOpenFailed,       // not a readable zip archive
    kNotFound,         // no member of that name
    kInfoFailed,       // its file information could not be read
    kTooLarge,         // it would not fit kZipMemberLimit
    kOpenMemberFailed, // its data could not be opened
    kReadShort         // fewer bytes came than the archive promised
};

struct ZipMemberResult {
    ZipMemberStatus status = ZipMemberStatus::kOpenFailed;
    int32_t code = 0; // minizip's code of the failing step
    int64_t size = 0; // the size the archive states for the member
};

// The member's name is compared without regard to case. On success `out` holds the member's
// bytes (a text; it ends at the first zero byte); otherwise it is left as it was.
ZipMemberResult TkReadZipMember(const char* archivePath, const char* member, C_String& out);

// "\" as "/", for opening files named in the Windows manner.
C_String TkLocalPath(const char* path);

} // namespace tk
