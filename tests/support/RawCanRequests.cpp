/*
 * Builds the parameter sets and primitives for raw-CAN tests by changing a few fields of the
 * default sets.
 */
#include "RawCanRequests.h"

#include "cpsets/comparam_sets.h"

namespace vtest {

Bytes rawAltl(RawSets s) {
    Bytes b(ISO_11898_RAW_3_DEFAULT, ISO_11898_RAW_3_DEFAULT + CP11898_RAW_3_SIZE);
    b[CP11898_RAW_3_OFS_RAWCANSEQUENCEHANDLING] = s.sequences ? 1 : 0;
    VCI_vPutBe32(b.data() + CP11898_RAW_3_OFS_P2MAX, 20000); // longer than the confirmation time
    // The transport set follows the application set in the same block. Its confirmation time of
    // 10000 is 1 s, half of P2max.
    Bytes tl(ISO_11898_RAW_2_DEFAULT, ISO_11898_RAW_2_DEFAULT + CP11898_RAW_2_SIZE);
    VCI_vPutBe32(tl.data() + CP11898_RAW_2_OFS_AS, 10000);
    tl[CP11898_RAW_2_OFS_CANFILLERBYTE] = 0xCC;
    tl[CP11898_RAW_2_OFS_CANFILLERBYTEHANDLING] = s.filler ? 1 : 0;
    b.insert(b.end(), tl.begin(), tl.end());
    return b;
}

CopRequest rawCop(uint32_t hCoP, Bytes request, uint8_t txFlags, int32_t recvCycles) {
    CopRequest c;
    c.link = RAW_CAN_LINK;
    c.hCoP = hCoP;
    c.txFlags = txFlags;
    c.recvCycles = recvCycles;
    c.request = std::move(request);
    // Without receive cycles no answer is awaited, so no expected response is added.
    if (recvCycles != 0)
        c.expected.push_back({VCI_RESP_POSITIVE, 7, {0x00, 0x00}, {}}); // any frame
    return c;
}

} // namespace vtest
