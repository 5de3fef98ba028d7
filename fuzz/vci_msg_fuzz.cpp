// Feeds arbitrary bytes to both decoders of the engine-link messages. Every part a decoder
// accepts is walked to the last byte, and accepted messages must survive a re-encode.
#include "vcimsg/vci_msg.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Volatile, so the compiler must keep the reads that feed it.
volatile uint8_t g_sink;

// Reads each byte of a part, so a pointer or length reaching past the input shows up under a
// memory checker; with n zero, p is never read.
void touch(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        g_sink = g_sink ^ p[i];
}

void walkPc(const VCI_tPcMsg& m) {
    if (m.cmd == VCI_CMD_COP) {
        touch(m.cop.request, m.cop.requestLen);
        touch(m.cop.tempParams, m.cop.tempParamsLen);
        size_t off = 0;
        VCI_tExpResp e{};
        std::vector<VCI_tExpResp> all;
        // The offset carries the position from call to call and must start at 0.
        while (VCI_bNextExpResp(m.cop, &off, &e)) {
            // A pair takes two bytes and an id four: 3 pairs touch 6 bytes.
            touch(e.pairs, 2 * size_t(e.numPairs));
            touch(e.uniqueIds, 4 * size_t(e.numUniqueIds));
            all.push_back(e);
        }
        // The walk must yield exactly as many entries as the decoder counted.
        if (all.size() != m.cop.numExpResp) abort();
        std::vector<uint8_t> again(VCI_uiSizeCop(m.cop, all.data()));
        // The encoder must fill exactly the size computed beforehand.
        if (VCI_uiEncodeCop(again.data(), again.size(), m.cop, all.data()) != again.size()) abort();
        VCI_tPcMsg back{};
        // Only acceptance is checked here; the fields are not compared.
        if (VCI_eDecodePcMsg(again.data(), again.size(), &back) != VCI_DEC_OK) abort();
    } else if (m.cmd == VCI_CMD_PARAM) {
        touch(m.param.data, m.param.dataSize);
    } else if (m.cmd == VCI_CMD_FILTER) {
        for (uint32_t i = 0; i < VCI_uiFilterCount(m.filter); ++i) {
            VCI_tFilterRecord r{};
            VCI_vGetFilterRecord(m.filter, i, &r);
            touch(r.mask, 12);
            touch(r.pattern, 12);
        }
    }
}

void walkEngine(const VCI_tEngineMsg& m) {
    if (m.type == VCI_CMD_RSP) {
        touch(m.rsp.data, m.rsp.dataLen);
        g_sink = uint8_t(VCI_uiRspRxId(m.rsp));
    } else if (m.type == VCI_CMD_PARAM) {
        touch(m.param.data, m.param.setSize);
    } else if (m.type == VCI_CMD_INFO) {
        // A text of exactly the maximum length passes.
        if (strlen(m.info.text) > VCI_INFO_TEXT_MAX) abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VCI_tPcMsg pc{};
    // Rejection is a normal result, and both decoders get the same bytes.
    if (VCI_eDecodePcMsg(data, size, &pc) == VCI_DEC_OK) walkPc(pc);
    VCI_tEngineMsg en{};
    if (VCI_eDecodeEngineMsg(data, size, &en) == VCI_DEC_OK) walkEngine(en);
    return 0;
}
