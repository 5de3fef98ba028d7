/*
 * Turns TL codes and slave status bytes into signed driver numbers through two independent
 * switches, where a code without a case becomes an error.
 */
#include "legacydrv/tl_status.h"

SIStatus SIStatusFromTL(uint32_t status) {
    // Bits above the low 16 do not affect the result.
    switch (uint16_t(status)) {
    case TL_OK:
        return 0;
    case TL_NOTICE:
        return 1;
    case TL_TOO_MUCH_DATA:
        return -413;
    case TL_BAD_CONTROL_CODE:
        return -412;
    case TL_TIMEOUT:
        return SI_ECU_TIMEOUT;
    case TL_NO_FREE_CHANNEL:
        return -411;
    case TL_BLOCKED:
        return -410;
    case TL_SLAVE_CRC:
        return -202;
    default:
        return SI_COMMUNICATION;
    }
}

int TLMapSlaveStatus(uint8_t status) {
    switch (status) {
    case 0:
        return 0;
    case 1:
        return -49;
    case 2:
        return -65;
    default:
        return -97;
    }
}
