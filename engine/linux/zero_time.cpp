/*
 * Brings the PC's clock and the local clock onto one time base: either the system clock is set, or
 * the zero time is shifted. The CAN layer and the monitor then get the same zero time.
 */
#include "zero_time.h"

#include "can_ifc.h"
#include "hw_options.h"
#include "mon_prot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

uint32_t ConstructTime = 0;

namespace {

int64_t systemClockS() {
    return int64_t(time(nullptr));
}

int setSystemClockS(int64_t secs) {
    timespec ts{};
    ts.tv_sec = time_t(secs);
    int r = clock_settime(CLOCK_REALTIME, &ts);
    if (r != 0) printf("setting the system clock failed: %s\n", strerror(errno));
    return r;
}

ZT_tpfReadClockS readClock = systemClockS;
ZT_tpfSetClockS setClock = setSystemClockS;

} // namespace

// A null argument restores the system clock for that seam alone.
void ZT_vSetClockSeams(ZT_tpfReadClockS read, ZT_tpfSetClockS set) {
    readClock = read ? read : systemClockS;
    setClock = set ? set : setSystemClockS;
}

uint32_t PDU_uiZeroTime(uint32_t pcSeconds, uint32_t zeroSeconds) {
    ConstructTime = zeroSeconds;
    // Without either option the local clock stays untouched and its lead over the PC is added: PC
    // 1000, local 1300, zero 900 gives 1200.
    if (QueryCrvHwSwOpt(CRV_OPT_MUX) || QueryCrvHwSwOpt(CRV_OPT_VELMO_MUX))
        setClock(int64_t(pcSeconds));
    else
        ConstructTime = uint32_t(int64_t(ConstructTime) + (readClock() - int64_t(pcSeconds)));
    can_setZeroTime(ConstructTime);
    Mon_SetZeroTime(ConstructTime);
    return can_getTimestamp();
}
