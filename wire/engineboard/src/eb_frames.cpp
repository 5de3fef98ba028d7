/*
 * Converts the engine-board header, link settings and block header between structs and fixed-size
 * byte arrays, least significant byte first. Each encoder and its decoder use the same offsets, so
 * a layout change has to be made in both. No value or length is checked here: the caller supplies
 * a full-size buffer and gets the decoded fields as they came.
 */
#include "ebwire/eb_frames.h"

namespace ebwire {

void encodeHeader(const Header& h, uint8_t out[kHeaderBytes]) {
    out[0] = h.code;
    out[1] = h.sequence;
    // Two's complement keeps the sign: -316 becomes 0xFEC4, and the int16_t cast in decodeHeader
    // restores it.
    putLe16(out + 2, uint16_t(h.status));
    putLe16(out + 4, h.battery);
    putLe16(out + 6, h.length);
}

Header decodeHeader(const uint8_t in[kHeaderBytes]) {
    Header h;
    h.code = in[0];
    h.sequence = in[1];
    h.status = int16_t(le16(in + 2));
    h.battery = le16(in + 4);
    h.length = le16(in + 6);
    return h;
}

void encodeLinkSettings(const LinkSettings& s, uint8_t out[kLinkSettingsBytes]) {
    putLe32(out, s.resyncAttempts);
    putLe32(out + 4, s.receiveTimeoutMs);
    out[8] = s.reportLowBattery;
}

LinkSettings decodeLinkSettings(const uint8_t in[kLinkSettingsBytes]) {
    LinkSettings s;
    s.resyncAttempts = le32(in);
    s.receiveTimeoutMs = le32(in + 4);
    s.reportLowBattery = in[8];
    return s;
}

void encodeBlockHeader(const BlockHeader& h, uint8_t out[kBlockHeaderBytes]) {
    putLe32(out, h.magic);
    putLe32(out + 4, h.storedLength);
    putLe32(out + 8, h.dataLength);
    putLe32(out + 12, h.sequence);
    putLe32(out + 16, h.crc);
}

BlockHeader decodeBlockHeader(const uint8_t in[kBlockHeaderBytes]) {
    BlockHeader h;
    h.magic = le32(in);
    h.storedLength = le32(in + 4);
    h.dataLength = le32(in + 8);
    h.sequence = le32(in + 12);
    h.crc = le32(in + 16);
    return h;
}

} // namespace ebwire
