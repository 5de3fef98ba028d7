#include "slwire/sl_commands.h"

#include "siscanwire/siscan_wire.h"

namespace slwire {
namespace {

uint32_t u16At(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t u32At(const uint8_t* p) {
    return u16At(p) | u16At(p + 2) << 16;
}

// How a command's length is found: a fixed length, or a count at a position in the head.
enum class Form : uint8_t {
    None,          // not a command of the set
    Fixed,         // `fixed` bytes
    ByteCount,     // fixed + the byte at `at`
    WordCount,     // fixed + the u16 at `at`
    LongCount,     // fixed + the u32 at `at`
    Frame,         // the channel frame
    ProtocolFirst, // two counts: the name's, then the piece's
    Records        // segment records up to the empty one
};
struct Shape {
    Form form;
    uint8_t fixed;
    uint8_t at;
};

constexpr Shape shapeOf(uint8_t command) {
    switch (command) {
    case kCmdInterrogate:
    case kCmdTLMonitorReset:
    case kCmdTLMonitorSwitch:
    case kCmdMonitorReset:
    case kCmdMonitorSwitch:
        return {Form::Fixed, 3, 0};
    case kCmdEcho:
        return {Form::WordCount, 3, 1};
    case kCmdReboot:
    case kCmdVersions:
    case kCmdDebugBlock:
    case kCmdEraseFlash:
    case kCmdCounters:
    case kCmdAnalogValues:
    case kCmdFlashErase:
    case kCmdFlashDirectory:
    case kCmdFlashCheck:
    case kCmdFlashQuery:
    case kCmdFlash59:
    case kCmdFlashSpace:
        return {Form::Fixed, 1, 0};
    case kCmdBootGuard:
    case kCmdBoot:
    case kCmdTesterPresentStop:
    case kCmdTesterPresentStatus:
        return {Form::Fixed, 5, 0};
    case kCmdSlaveConfiguration:
    case kCmdCloseChannel:
    case kCmdSetSlaveFlag:
    case kCmdGetSlaveValue:
    case kCmdEngineBootStep:
        return {Form::Fixed, 2, 0};
    case kCmdTLControl:
    case kCmdSlaveService:
    case kCmdDialogWrite:
    case kCmdDataWrite:
    case kCmdFlash5B:
        return {Form::ByteCount, 3, 2};
    case kCmdTesterPresentStart:
    case kCmdOpenChannel:
        return {Form::ByteCount, 6, 5};
    case kCmdChannelFrame:
        return {Form::Frame, 6, 0};
    case kCmdProtocolQuery:
        return {Form::Fixed, 26, 0};
    case kCmdProtocolFirst:
        return {Form::ProtocolFirst, 5, 1};
    case kCmdProtocolNext:
    case kCmdFlashDelete:
    case kCmdFlashDownload:
    case kCmdFlash55:
    case kCmdFlashStart:
        return {Form::ByteCount, 2, 1};
    case kCmdSlaveControl:
    case kCmdSetSlaveValue:
        return {Form::Fixed, 4, 0};
    case kCmdFlashUpload:
        return {Form::LongCount, 11, 1}; // and the name's count at 10, below
    case kCmdDataDump:
        return {Form::Fixed, 9, 0};
    case kCmdFlash5C:
        return {Form::Fixed, 6, 0};
    case kCmdFlashKey:
        return {Form::ProtocolFirst, 4, 2};
    case kCmdFlash5E:
        return {Form::ByteCount, 15, 14};
    case kCmdFlashWrite:
        return {Form::LongCount, 9, 5};
    case kCmdLoadServer:
    case kCmdLoadRam:
    case kCmdLoadFlash:
        return {Form::Records, 1, 0};
    default:
        return {Form::None, 0, 0};
    }
}

} // namespace

int commandLength(const uint8_t* bytes, size_t have, uint32_t* length) {
    if (!bytes || !length || have == 0) return 0;
    if (bytes[0] == kCmdSiscan) {
        if (have < 2) return 0;
        size_t payload = 0;
        const int known = siscanwire::payloadLength(bytes[1], bytes + 2, have - 2, &payload);
        if (known <= 0) return known;
        *length = uint32_t(2 + payload);
        return 1;
    }
    const Shape s = shapeOf(bytes[0]);
    switch (s.form) {
    case Form::None:
        return -1;
    case Form::Fixed:
        *length = s.fixed;
        return 1;
    case Form::ByteCount:
        if (have <= s.at) return 0;
        *length = s.fixed + bytes[s.at];
        return 1;
    case Form::WordCount:
        if (have < size_t(s.at) + 2) return 0;
        *length = s.fixed + u16At(bytes + s.at);
        return 1;
    case Form::LongCount: {
        // The upload's head holds its name's count too (at 10); the file follows the name.
        const size_t head = bytes[0] == kCmdFlashUpload ? 11 : size_t(s.at) + 4;
        if (have < head) return 0;
        uint32_t n = s.fixed + (bytes[0] == kCmdFlashUpload ? bytes[10] : 0u);
        const uint32_t counted = u32At(bytes + s.at);
        // A count beyond what 32 bits hold is no command a slave could follow.
        if (counted > 0xFFFFFFFFu - n) return -1;
        *length = n + counted;
        return 1;
    }
    case Form::Frame: {
        if (have < 6) return 0;
        const uint8_t code = bytes[4];
        *length = 6u + (code & 0x7Fu) + bytes[5] + ((code & 0x80u) ? 256u : 0u);
        return 1;
    }
    case Form::Records: {
        // A load no slave memory could hold is no command a slave could follow.
        constexpr size_t kLoadMax = 1u << 24;
        for (size_t at = s.fixed;;) {
            if (have < at + 6) return 0;
            const uint32_t n = u16At(bytes + at + 4);
            const bool last = u32At(bytes + at) == 0 && n == 0;
            at += 6 + n + 2;
            if (at > kLoadMax) return -1;
            if (last) {
                *length = uint32_t(at);
                return 1;
            }
        }
    }
    case Form::ProtocolFirst: {
        // A name (or key) count at `at`, then a second count behind the bytes it counts: the
        // first protocol piece has its u16 size between them.
        if (have <= s.at) return 0;
        const size_t second =
            size_t(s.at) + 1 + bytes[s.at] + (bytes[0] == kCmdProtocolFirst ? 2 : 0);
        if (have <= second) return 0;
        *length = uint32_t(second + 1 + bytes[second]);
        return 1;
    }
    }
    return -1;
}

} // namespace slwire
