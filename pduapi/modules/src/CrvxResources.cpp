// The constant records of the Podlink module: protocols, IOCTLs and resources.
#include <cstdio>

#include "pdumodules/CrvxTables.h"

namespace pdu {

// Each row pairs a name with the numeric id that resource rows carry as their fifth value, so 2 in
// a resource row means ISO_15765_3_on_ISO_15765_2. The ids have gaps, so a row's position can't
// stand in for its id. The declared bound must grow with the list: extra rows fail to compile,
// while missing ones leave zeroed entries at the end.
const NameIdRow kCrvxProtocols[kCrvxProtocolCount] = {
    {"ISO_14230_3_on_ISO_14230_2", 0},
    {"ISO_14230_3_on_ISO_15765_2", 1},
    {"ISO_15765_3_on_ISO_15765_2", 2},
    {"ISO_15031_5_on_ISO_15765_4", 10},
    {"ISO_11898_RAW", 17},
    {"MSP_ZW2000LP_on_TP20", 100},
    {"MSP_ZW2000LP_on_TP16", 101},
    {"MSP_ZW2000LP_on_ISO_14230_2", 102},
    {"MONITOR", 200},
};

// Rows are not sorted by id: READ_PROG_VOLTAGE (7) precedes SET_PROG_VOLTAGE (6), and 9 is unused.
// Match on the id or name, not on the index.
const NameIdRow kCrvxIoCtls[kCrvxIoCtlCount] = {
    {"PDU_IOCTL_RESET", 0},
    {"PDU_IOCTL_CLEAR_TX_QUEUE", 1},
    {"PDU_IOCTL_SUSPEND_TX_QUEUE", 2},
    {"PDU_IOCTL_RESUME_TX_QUEUE", 3},
    {"PDU_IOCTL_CLEAR_RX_QUEUE", 4},
    {"PDU_IOCTL_READ_VBATT", 5},
    {"PDU_IOCTL_READ_PROG_VOLTAGE", 7},
    {"PDU_IOCTL_SET_PROG_VOLTAGE", 6},
    {"PDU_IOCTL_GENERIC", 8},
    {"PDU_IOCTL_START_MSG_FILTER", 10},
    {"PDU_IOCTL_STOP_MSG_FILTER", 11},
    {"PDU_IOCTL_CLEAR_MSG_FILTER", 12},
    {"PDU_IOCTL_SET_EVENT_QUEUE_PROPERTIES", 13},
    {"PDU_IOCTL_GET_CABLE_ID", 14},
    {"PDU_IOCTL_SEND_BREAK", 15},
    {"PDU_IOCTL_READ_IGNITION_SENSE_STATE", 16},
    {"PDU_IOCTL_SET_ETH_SWITCH_STATE", 130},
};

namespace {

// Role codes stored beside each pin number in a PDU_PIN_DATA entry.
constexpr uint32_t kPinHi = 0, kPinLow = 1, kPinK = 2;

// Puts the high pin first, so can(6, 14) yields {6, 0} and {14, 1}.
std::vector<PDU_PIN_DATA> can(uint32_t hi, uint32_t low) {
    return {{hi, kPinHi}, {low, kPinLow}};
}

} // namespace

// Builds a fresh table on each call: 19 fixed CAN rows, 48 generated K-line rows, then one monitor
// row, 68 in total.
std::vector<ResourceRow> crvxResourceRows() {
    const auto can1 = can(6, 14), can2 = can(12, 13);
    std::vector<ResourceRow> rows = {
        {0x30012001, "PODLINK_UDS_ON_CAN1_HS", 0, 0, 2, 0, 100, can1},
        {0x30012002, "PODLINK_KWP2000_ON_CAN1_HS", 0, 0, 1, 0, 100, can1},
        {0x30012003, "PODLINK_RAWCAN_ON_CAN1_HS", 0, 0, 17, 1, 10, can1},
        {0x30012004, "PODLINK_OBD_ON_CAN1_HS", 0, 0, 10, 2, 100, can1},
        {0x30012005, "PODLINK_TP20_ON_CAN1_HS", 0, 0, 100, 3, 5, can1},
        {0x30012006, "PODLINK_TP16_ON_CAN1_HS", 0, 0, 101, 3, 5, can1},
        {0x30012007, "PODLINK_DGRCTRLX_ON_CAN1_HS", 0, 0, 201, 4, 1, can1},
        {0x30012101, "PODLINK_UDS_ON_CAN2_HS", 1, 0, 2, 0, 100, can2},
        {0x30012102, "PODLINK_KWP2000_ON_CAN2_HS", 1, 0, 1, 0, 100, can2},
        {0x30012103, "PODLINK_RAWCAN_ON_CAN2_HS", 1, 0, 17, 1, 10, can2},
        {0x30012104, "PODLINK_OBD_ON_CAN2_HS", 1, 0, 10, 2, 100, can2},
        {0x30012105, "PODLINK_TP20_ON_CAN2_HS", 1, 0, 100, 3, 5, can2},
        {0x30012106, "PODLINK_TP16_ON_CAN2_HS", 1, 0, 101, 3, 5, can2},
        {0x30012111, "PODLINK_UDS_ON_CAN2_LS", 1, 1, 2, 0, 100, can2},
        {0x30012112, "PODLINK_KWP2000_ON_CAN2_LS", 1, 1, 1, 0, 100, can2},
        {0x30012113, "PODLINK_RAWCAN_ON_CAN2_LS", 1, 1, 17, 1, 10, can2},
        {0x30012114, "PODLINK_OBD_ON_CAN2_LS", 1, 1, 10, 2, 100, can2},
        {0x30012115, "PODLINK_TP20_ON_CAN2_LS", 1, 1, 100, 3, 5, can2},
        {0x30012116, "PODLINK_TP16_ON_CAN2_LS", 1, 1, 101, 3, 5, can2},
    };
    // Pins 4, 5, 8 and 16 get no K-line row. The length 12 is repeated in the loop below and built
    // into the id offsets, so all three must change together.
    const uint32_t kPins[12] = {1, 2, 3, 6, 7, 9, 10, 11, 12, 13, 14, 15};
    for (uint8_t controller = 0; controller < 2; ++controller) {
        // The second controller's ids start 0x100 higher, which keeps its 24 rows clear of the
        // first's.
        const uint32_t base = controller == 0 ? 0x30012200u : 0x30012300u;
        for (int kind = 0; kind < 2; ++kind) {
            for (uint32_t i = 0; i < 12; ++i) {
                char name[64];
                std::snprintf(name, sizeof name, "PODLINK_%s_ON_KLINE%d_%02u",
                              kind == 0 ? "KWP2000" : "ZW2000", controller + 1, kPins[i]);
                // KWP2000 takes offsets 0x01 to 0x0C and ZW2000 continues at 0x0D to 0x18. For
                // controller 0, pin 7 (i = 4) gives 0x30012205 and 0x30012211. A thirteenth pin
                // would make the two ranges collide at 0x0D.
                rows.push_back({base + (kind == 0 ? 0x01u : 0x0Du) + i,
                                name,
                                controller,
                                2,
                                kind == 0 ? 0u : 102u,
                                kind == 0 ? 0u : 3u,
                                1,
                                {{kPins[i], kPinK}}});
            }
        }
    }
    // The monitor row has 0xFF in place of a controller index and an empty pin list, so code
    // walking the rows can't assume a first pin exists.
    rows.push_back({0x3001F001, "PODLINK_CAN_MONITOR", 0xFF, 0, 200, 0, 1, {}});
    return rows;
}

} // namespace pdu
