/*
 * Finds how far a reader must step to pass one element of a control code, from its code byte alone
 * or from a count byte inside it. The end byte 0 is no element and gives -1 here, so a walker must
 * test for it before calling.
 */
#include "slwire/sl_control_code.h"

namespace slwire {

int controlElementLength(const uint8_t* p, size_t have) {
    if (have == 0) return 0;
    switch (p[0]) {
    case 25:
    case 26:
    case 29:
    case 30:
    case 49:
    case 50:
    case 201:
    case 202:
    case 205:
    case 209:
        return 1;
    case 23:
    case 206:
        return 2;
    case 2:
    case 6:
    case 16:
    case 31:
    case 32:
    case 37:
    case 200:
        return 3;
    case 3:
    case 7:
    case 10:
    case 40:
    case 100:
        return 4;
    case 4:
    case 8:
    case 33:
    case 34:
    case 38:
    case 44:
    case 204:
        return 5;
    case 5:
    case 9:
    case 11:
    case 24:
    case 41:
    case 45:
        return 6;
    case 35:
    case 36:
    case 48:
        return 7;
    case 17:
        return 8;
    case 15:
        return 11;
    case 208:
        return 12;
    case 18:
        return 14;
    case 14:
        return 15;
    case 13:
        return 18;
    case 12:
    case 203:
    case 207:
        return 17;
    case 22:
    case 27:
    case 28:
    case 101:
    case 102:
    case 103:
        // The test covers only the count byte, so the result can exceed `have`; the caller must
        // check that the whole element is at hand.
        return have > 1 ? 2 + p[1] : 0;
    case 21:
        // With 8 at p[3] the element is 4 + 8 = 12 bytes long.
        return have > 3 ? 4 + p[3] : 0;
    case 20:
        return have > 4 ? 5 + p[4] : 0;
    case 42:
        return have > 5 ? 6 + p[5] : 0;
    case 43:
        return have > 9 ? 10 + p[9] : 0;
    default:
        return -1;
    }
}

} // namespace slwire
