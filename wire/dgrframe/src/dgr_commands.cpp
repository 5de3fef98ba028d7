/*
 * Builds command byte strings and takes answers apart. DGR_words and DGR_dwords lay out the
 * parameter bytes that DGR_command copies in after its header.
 */
#include "dgrframe/dgr_commands.h"

std::vector<uint8_t> DGR_words(std::initializer_list<uint16_t> words) {
    std::vector<uint8_t> b(2 * words.size());
    size_t i = 0;
    for (uint16_t w : words)
        DGR_vPutLe16(b.data() + 2 * i++, w);
    return b;
}

std::vector<uint8_t> DGR_dwords(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> b(4 * values.size());
    size_t i = 0;
    for (uint32_t v : values)
        DGR_vPutLe32(b.data() + 4 * i++, v);
    return b;
}

std::vector<uint8_t> DGR_command(uint16_t messageId, uint32_t commandId,
                                 const std::vector<uint8_t>& params) {
    std::vector<uint8_t> b(DGR_COMMAND_HEADER);
    DGR_vPutLe16(b.data(), messageId);
    DGR_vPutLe32(b.data() + 2, commandId);
    b.insert(b.end(), params.begin(), params.end());
    return b;
}

bool DGR_bParseAnswer(const uint8_t* bytes, size_t length, DGR_tAnswer* out) {
    // Checked before any read, so a refused answer leaves out untouched. Exactly 10 bytes pass and
    // give empty data, since the range after the header is then empty.
    if (!bytes || length < DGR_ANSWER_HEADER || !out) return false;
    out->messageId = DGR_uwGetLe16(bytes);
    out->commandId = DGR_uiGetLe32(bytes + 2);
    out->error = DGR_uiGetLe32(bytes + 6);
    out->data.assign(bytes + DGR_ANSWER_HEADER, bytes + length);
    return true;
}
