// The slave's configuration through the TL operations: the configuration block, parameter
// commands, the record list and the numbered services.
#include "legacydrv/tl_api.h"
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_trace.h"

#include <cstring>

namespace {

// Writes the low bytes of value with the lowest first, whatever the host's byte order: 0x1234 over
// 2 bytes gives 34 12. bytes must not exceed 4, since shifting a 32-bit value by 32 or more is
// undefined.
void putLE(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

// A null field goes out as eight zero bytes. BIConfigure's block is an uninitialised stack array,
// so skipping the field would send whatever the stack held.
void put8(uint8_t* at, const uint8_t* value) {
    if (value)
        std::memcpy(at, value, 8);
    else
        std::memset(at, 0, 8);
}

constexpr uint16_t kServiceWaitTicks = 1;
constexpr uint16_t kServiceClock = 2;
constexpr uint16_t kServiceMark = 10;
constexpr uint16_t kServiceMarkValue = 11;
constexpr uint16_t kServiceParametersOn = 20;
constexpr uint16_t kServiceParametersOff = 21;

} // namespace

// Lays the block out as four flag bytes, the value at 4, three eight-byte fields at 8, 16 and 24,
// and the word at 32, so it needs at least 34 bytes. Flags 0x37 give the first four bytes 01 30 01
// 01.
void BIBuildConfigureBlock(uint8_t block[TL_CONFIGURE_BLOCK_BYTES], uint16_t flags, uint32_t value,
                           const uint8_t* first, const uint8_t* second, const uint8_t* third,
                           uint16_t word) {
    block[0] = uint8_t(flags & 0x01);
    // Bits 4 and 5 keep their place, so this byte is 0x00, 0x10, 0x20 or 0x30, while the other
    // flag bytes are shifted down to start at bit 0.
    block[1] = uint8_t(flags & 0x30);
    block[2] = uint8_t((flags >> 1) & 0x01);
    const uint8_t mode = uint8_t((flags >> 2) & 0x03);
    // Mode 0 is sent as 3, so flags with bits 2 and 3 both clear or both set produce the same
    // byte.
    block[3] = mode ? mode : 3;
    putLE(block + 4, value, 4);
    put8(block + 8, first);
    put8(block + 16, second);
    put8(block + 24, third);
    putLE(block + 32, word, 2);
}

TLStatus BIConfigure(const TLChannelHandle* handle, uint16_t flags, uint32_t value,
                     const uint8_t* first, const uint8_t* second, const uint8_t* third,
                     uint16_t word) {
    const TLRoute r = TLRouteOfChannel(handle);
    uint8_t block[TL_CONFIGURE_BLOCK_BYTES];
    BIBuildConfigureBlock(block, flags, value, first, second, third, word);
    TLStatus sent = TL_OK;
    switch (r.family) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
        sent = TLCallSlot(TLDprBackend(), &TLDprRow::TLACMailboxCommand, TL_NOT_FOR_LETTER,
                          r.channel, TL_CONFIGURE_COMMAND, block, TL_CONFIGURE_BLOCK_BYTES);
        break;
    case TLFamily::Osprey:
        sent = TLCallSlot(TLOspreyBackend(), &TLOspreyRow::TLDSlaveCommand, TL_NOT_FOR_LETTER,
                          r.channel, TL_CONFIGURE_COMMAND, block, TL_CONFIGURE_BLOCK_BYTES);
        break;
    case TLFamily::SlaveLink:
        sent =
            TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::TLFSSlaveCommand, TL_NOT_FOR_LETTER,
                       r.channel, TL_CONFIGURE_COMMAND, block, TL_CONFIGURE_BLOCK_BYTES);
        break;
    // Other families have nothing to send and still report TL_OK, so success here does not prove
    // that a slave received the block.
    default:
        return TL_OK;
    }
    // Every failure is folded into TL_TIMEOUT; a caller cannot tell the backend's reasons apart.
    return sent == TL_OK ? TL_OK : TL_TIMEOUT;
}

SIStatus ParameterCommandTL(TLCardContext* card, uint8_t flag, uint16_t sub, const uint16_t* words,
                            uint16_t count) {
    const TLRoute r = TLRouteOfCard(card);
    if (r.family == TLFamily::None || r.family == TLFamily::Kestrel) return SI_INVALID_PARAMETER;
    // What cannot fit into the slave's 80-byte command is refused before anything is sent.
    if (count > TL_PARAMETER_WORDS_MAX) return SIStatusFromTL(TL_BAD_CONTROL_CODE);
    // Null words are accepted with a count of 0; BIService relies on this when it switches
    // parameters off.
    if (count && !words) return SI_INVALID_PARAMETER;
    TLStatus status = TL_NOT_FOR_LETTER;
    switch (r.family) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
        status = TLCallSlot(TLDprBackend(), &TLDprRow::TLACParameterCommand, TL_NOT_FOR_LETTER,
                            card, flag, sub, words, count);
        break;
    case TLFamily::Osprey:
        status = TLCallSlot(TLOspreyBackend(), &TLOspreyRow::TLDParameterCommand, TL_NOT_FOR_LETTER,
                            card, flag, sub, words, count);
        break;
    // The early return has already removed None and Kestrel, which leaves the slave link here. A
    // family added to TLFamily would also land here unless it gets its own case.
    default:
        status = TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::TLFSParameterCommand,
                            TL_NOT_FOR_LETTER, card, flag, sub, words, count);
        break;
    }
    return SIStatusFromTL(status);
}

SIStatus BIGetRecordList(const TLChannelHandle* handle, uint8_t* records, uint16_t* count) {
    const TLRoute r = TLRouteOfChannel(handle);
    if (!count) return SI_INVALID_PARAMETER;
    // The SI code travels as a 16-bit pattern in the unsigned status, and the signed cast at the
    // end restores it.
    const TLStatus none = uint16_t(SI_INVALID_PARAMETER);
    TLStatus status = none;
    switch (r.family) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
        status =
            TLCallSlot(TLDprBackend(), &TLDprRow::TLACGetRecordList, none, r.card, records, count);
        break;
    case TLFamily::Osprey:
        status = TLCallSlot(TLOspreyBackend(), &TLOspreyRow::TLDGetRecordList, none, r.card,
                            records, count);
        break;
    case TLFamily::SlaveLink:
        status = TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::TLFSGetRecordList, none, r.card,
                            records, count);
        break;
    default:
        return SI_INVALID_PARAMETER;
    }
    // The backend's status is read as a signed SI number and does not go through SIStatusFromTL:
    // 0xFF9C comes back as -100.
    return int16_t(status);
}

// A service number without a case returns TL_OK and does nothing. out is written by the clock
// service alone, and value is used by the second mark alone.
TLStatus BIService(const TLChannelHandle* handle, uint16_t service, uint32_t* out, uint16_t value) {
    const TLRoute r = TLRouteOfChannel(handle);
    switch (service) {
    case kServiceWaitTicks:
        if (r.family == TLFamily::Osprey) {
            // With no row or an empty slot the wait is skipped, and the caller still gets TL_OK
            // without any delay.
            if (const TLOspreyRow* row = TLOspreyBackend(); row && row->TLDWaitSlaveTicks)
                row->TLDWaitSlaveTicks(r.channel);
        } else if (r.family == TLFamily::SlaveLink) {
            if (const TLSlaveLinkRow* row = TLSlaveLinkBackend(); row && row->TLFSWaitSlaveTicks)
                row->TLFSWaitSlaveTicks(r.channel);
        }
        return TL_OK;
    case kServiceClock:
        if (out) *out = OSProcessClockMs();
        return TL_OK;
    case kServiceMark:
        TracePrintf("%d-Service10\n", int(OSProcessClockMs()));
        return TL_OK;
    case kServiceMarkValue:
        TracePrintf("%d-Service11 %d\n", int(OSProcessClockMs()), int(value));
        return TL_OK;
    case kServiceParametersOn:
    case kServiceParametersOff: {
        if (!r.channel || r.channel->kind != TL_CHANNEL_KIND_CAN) return TL_OK;
        const bool on = service == kServiceParametersOn;
        // On sends flag 1 with the four words, off sends flag 0 with no words. The sub number
        // equals the channel index, and CAN channels with another index are left alone with TL_OK.
        if (r.channel->index == 1) {
            static const uint16_t can1[] = {0x30, 0x31, 0x32, 0x33};
            // The SI status is squeezed into 16 bits, so -412 returns as 0xFE64; read it as
            // int16_t to get the number back.
            return uint16_t(
                ParameterCommandTL(r.card, on ? 1 : 0, 1, on ? can1 : nullptr, on ? 4 : 0));
        }
        if (r.channel->index == 2) {
            static const uint16_t can2[] = {0x30};
            return uint16_t(
                ParameterCommandTL(r.card, on ? 1 : 0, 2, on ? can2 : nullptr, on ? 1 : 0));
        }
        return TL_OK;
    }
    default:
        return TL_OK;
    }
}
