// The constant records of the EFLO, TRX4410 and Zephra modules: protocols, IOCTLs, resources.
#include "pdumodules/EngineModuleTables.h"

namespace pdu {

// "DGRCTRLX" last, so the TRX4410 table is the first ten rows.
const NameIdRow kEfloProtocols[kEfloProtocolCount] = {
    {"ISO_14230_3_on_ISO_14230_2", 0},
    {"ISO_14230_3_on_ISO_15765_2", 1},
    {"ISO_15765_3_on_ISO_15765_2", 2},
    {"ISO_15031_5_on_ISO_15765_4", 10},
    {"ISO_11898_RAW", 17},
    {"MSP_ZW2000LP_on_TP20", 100},
    {"MSP_ZW2000LP_on_TP16", 101},
    {"MSP_ZW2000LP_on_ISO_14230_2", 102},
    {"MSP_KW1281_on_ISO_9141_2", 103},
    {"MONITOR", 200},
    {"DGRCTRLX", 201},
};

// The ids have gaps (5 is followed by 8, 16 by 130), so AModuleBase finds a row by scanning and
// not by index. The row count must match kEfloIoCtlCount: spare elements would be empty rows, and
// getObjectId hands the name of a row to strcmp.
const NameIdRow kEfloIoCtls[kEfloIoCtlCount] = {
    {"PDU_IOCTL_RESET", 0},
    {"PDU_IOCTL_CLEAR_TX_QUEUE", 1},
    {"PDU_IOCTL_SUSPEND_TX_QUEUE", 2},
    {"PDU_IOCTL_RESUME_TX_QUEUE", 3},
    {"PDU_IOCTL_CLEAR_RX_QUEUE", 4},
    {"PDU_IOCTL_READ_VBATT", 5},
    {"PDU_IOCTL_GENERIC", 8},
    {"PDU_IOCTL_START_MSG_FILTER", 10},
    {"PDU_IOCTL_STOP_MSG_FILTER", 11},
    {"PDU_IOCTL_CLEAR_MSG_FILTER", 12},
    {"PDU_IOCTL_SET_EVENT_QUEUE_PROPERTIES", 13},
    {"PDU_IOCTL_GET_CABLE_ID", 14},
    {"PDU_IOCTL_READ_IGNITION_SENSE_STATE", 16},
    {"PDU_IOCTL_SET_ETH_SWITCH_STATE", 130},
};

// A subset of kEfloProtocols with the same ids. The protocol ids in zephraResourceRows (1, 2, 17
// and 200) all come from here, so a resource with a new protocol needs a row here as well.
const NameIdRow kZephraProtocols[kZephraProtocolCount] = {
    {"ISO_14230_3_on_ISO_15765_2", 1},
    {"ISO_15765_3_on_ISO_15765_2", 2},
    {"ISO_11898_RAW", 17},
    {"MONITOR", 200},
};

// The rows of kEfloIoCtls without id 0. A module given this table refuses PDU_IOCTL_RESET in
// ioCtl, before the branch that disconnects and reconnects.
const NameIdRow kZephraIoCtls[kZephraIoCtlCount] = {
    {"PDU_IOCTL_CLEAR_TX_QUEUE", 1},
    {"PDU_IOCTL_SUSPEND_TX_QUEUE", 2},
    {"PDU_IOCTL_RESUME_TX_QUEUE", 3},
    {"PDU_IOCTL_CLEAR_RX_QUEUE", 4},
    {"PDU_IOCTL_READ_VBATT", 5},
    {"PDU_IOCTL_GENERIC", 8},
    {"PDU_IOCTL_START_MSG_FILTER", 10},
    {"PDU_IOCTL_STOP_MSG_FILTER", 11},
    {"PDU_IOCTL_CLEAR_MSG_FILTER", 12},
    {"PDU_IOCTL_SET_EVENT_QUEUE_PROPERTIES", 13},
    {"PDU_IOCTL_GET_CABLE_ID", 14},
    {"PDU_IOCTL_READ_IGNITION_SENSE_STATE", 16},
    {"PDU_IOCTL_SET_ETH_SWITCH_STATE", 130},
};

namespace {

// The role of a pin, stored as the second value of a PDU_PIN_DATA.
constexpr uint32_t kPinHi = 0, kPinLow = 1, kPinK = 2;

// A CAN bus takes two entries, high line first: can(6, 14) gives {6, 0} and {14, 1}.
std::vector<PDU_PIN_DATA> can(uint32_t hi, uint32_t low) {
    return {{hi, kPinHi}, {low, kPinLow}};
}

// A K-line needs a single pin: kline(7) gives {7, 2}.
std::vector<PDU_PIN_DATA> kline(uint32_t pin) {
    return {{pin, kPinK}};
}

} // namespace

// In a row the third value follows the controller number in the name (CAN1 is 0, CAN2 is 1), the
// fourth the bus (0 for HS, 1 for LS, 2 for K-line), and the fifth is an id from kEfloProtocols.
// KLINE1 shares the 0 of CAN1, so it takes the fourth value to tell the two apart.
std::vector<ResourceRow> efloResourceRows() {
    // The HS and LS rows of CAN2 share pins 2 and 9 and differ in the bus value alone.
    const auto can1 = can(6, 14), can2 = can(2, 9);
    // The ids do not rise through the list: 0x30020111 stands before 0x30020101, so a binary
    // search over it would miss rows. The monitor row has no pins, and its third value, 0xFF,
    // matches no other row.
    return {
        {0x30020001, "EFLO_UDS_ON_CAN1_HS", 0, 0, 2, 0, 100, can1},
        {0x30020002, "EFLO_KWP2000_ON_CAN1_HS", 0, 0, 1, 0, 100, can1},
        {0x30020003, "EFLO_RAWCAN_ON_CAN1_HS", 0, 0, 17, 1, 10, can1},
        {0x30020004, "EFLO_OBD_ON_CAN1_HS", 0, 0, 10, 2, 100, can1},
        {0x30020005, "EFLO_TP20_ON_CAN1_HS", 0, 0, 100, 3, 5, can1},
        {0x30020006, "EFLO_DGRCTRLX_ON_CAN1_HS", 0, 0, 201, 5, 100, can1},
        {0x30020007, "EFLO_TP16_ON_CAN1_HS", 0, 0, 101, 3, 5, can1},
        {0x30020111, "EFLO_UDS_ON_CAN2_HS", 1, 0, 2, 0, 100, can2},
        {0x30020112, "EFLO_KWP2000_ON_CAN2_HS", 1, 0, 1, 0, 100, can2},
        {0x30020113, "EFLO_RAWCAN_ON_CAN2_HS", 1, 0, 17, 1, 10, can2},
        {0x30020114, "EFLO_OBD_ON_CAN2_HS", 1, 0, 10, 2, 100, can2},
        {0x30020115, "EFLO_TP16_ON_CAN2_HS", 1, 0, 101, 4, 5, can2},
        {0x30020101, "EFLO_UDS_ON_CAN2_LS", 1, 1, 2, 0, 100, can2},
        {0x30020102, "EFLO_KWP2000_ON_CAN2_LS", 1, 1, 1, 0, 100, can2},
        {0x30020103, "EFLO_RAWCAN_ON_CAN2_LS", 1, 1, 17, 1, 10, can2},
        {0x30020104, "EFLO_OBD_ON_CAN2_LS", 1, 1, 10, 2, 100, can2},
        {0x30020105, "EFLO_TP16_ON_CAN2_LS", 1, 1, 101, 4, 5, can2},
        {0x30020206, "EFLO_KWP2000_ON_KLINE1_07", 0, 2, 0, 0, 1, kline(7)},
        {0x30020207, "EFLO_KWP2000_ON_KLINE2_15", 1, 2, 0, 0, 1, kline(15)},
        {0x30020211, "EFLO_KW1281_ON_KLINE1_07", 0, 2, 103, 0, 1, kline(7)},
        {0x30020212, "EFLO_ZW2000_ON_KLINE1_07", 0, 2, 102, 0, 1, kline(7)},
        {0x3002F001, "EFLO_CAN_MONITOR", 0xFF, 0, 200, 0, 1, {}},
    };
}

// The rows of the TRX4410. Their protocol ids stay within the first ten rows of kEfloProtocols, so
// 201 must not appear here.
std::vector<ResourceRow> venduraResourceRows() {
    // CAN2 lies on pins 8 and 9 here but on 2 and 9 for the EFLO, so the pin pairs are built per
    // module. It has LS rows alone.
    const auto can1 = can(6, 14), can2 = can(8, 9);
    return {
        {0x30030001, "TRX4410_UDS_CAN1_HS_OBD6_14", 0, 0, 2, 0, 100, can1},
        {0x30030002, "TRX4410_KWP2000_CAN1_HS_OBD6_14", 0, 0, 1, 0, 100, can1},
        {0x30030003, "TRX4410_RAWCAN_CAN1_HS_OBD6_14", 0, 0, 17, 1, 10, can1},
        {0x30030004, "TRX4410_OBD_CAN1_HS_OBD6_14", 0, 0, 10, 2, 100, can1},
        {0x30030005, "TRX4410_TP20_CAN1_HS_OBD6_14", 0, 0, 100, 3, 5, can1},
        {0x30030006, "TRX4410_TP16_CAN1_HS_OBD6_14", 0, 0, 101, 4, 5, can1},
        {0x30030025, "TRX4410_UDS_CAN2_LS_OBD8_9", 1, 1, 2, 0, 100, can2},
        {0x30030026, "TRX4410_KWP2000_CAN2_LS_OBD8_9", 1, 1, 1, 0, 100, can2},
        {0x30030027, "TRX4410_RAWCAN_CAN2_LS_OBD8_9", 1, 1, 17, 1, 10, can2},
        {0x30030028, "TRX4410_OBD_CAN2_LS_OBD8_9", 1, 1, 10, 2, 100, can2},
        {0x30030029, "TRX4410_TP20_CAN2_LS_OBD8_9", 1, 1, 100, 3, 5, can2},
        {0x3003002A, "TRX4410_TP16_CAN2_LS_OBD8_9", 1, 1, 101, 4, 5, can2},
        {0x30030203, "TRX4410_KWP2000_KLINE1_OBD7", 0, 2, 0, 0, 1, kline(7)},
        {0x3003020C, "TRX4410_KWP2000_KLINE2_OBD15", 1, 2, 0, 0, 1, kline(15)},
        {0x30030211, "TRX4410_KW1281_KLINE1_OBD7", 0, 2, 103, 0, 1, kline(7)},
        {0x30030212, "TRX4410_ZW2000_KLINE1_OBD7", 0, 2, 102, 0, 1, kline(7)},
        {0x3003F001, "TRX4410_CAN_MONITOR", 0xFF, 0, 200, 0, 1, {}},
    };
}

// Three protocols (UDS, KWP2000, raw CAN) on three buses plus the monitor make ten rows. There is
// no K-line, in line with kZephraProtocols.
std::vector<ResourceRow> zephraResourceRows() {
    // CAN2 serves its HS and LS rows over the same pins, 12 and 13.
    const auto can1 = can(6, 14), can2 = can(12, 13);
    return {
        {0x30050001, "ZEPHRACONNECT_UDS_ON_CAN1_HS", 0, 0, 2, 0, 100, can1},
        {0x30050002, "ZEPHRACONNECT_KWP2000_ON_CAN1_HS", 0, 0, 1, 0, 100, can1},
        {0x30050003, "ZEPHRACONNECT_RAWCAN_ON_CAN1_HS", 0, 0, 17, 1, 10, can1},
        {0x30050101, "ZEPHRACONNECT_UDS_ON_CAN2_HS", 1, 0, 2, 0, 100, can2},
        {0x30050102, "ZEPHRACONNECT_KWP2000_ON_CAN2_HS", 1, 0, 1, 0, 100, can2},
        {0x30050103, "ZEPHRACONNECT_RAWCAN_ON_CAN2_HS", 1, 0, 17, 1, 10, can2},
        {0x30050111, "ZEPHRACONNECT_UDS_ON_CAN2_LS", 1, 1, 2, 0, 100, can2},
        {0x30050112, "ZEPHRACONNECT_KWP2000_ON_CAN2_LS", 1, 1, 1, 0, 100, can2},
        {0x30050113, "ZEPHRACONNECT_RAWCAN_ON_CAN2_LS", 1, 1, 17, 1, 10, can2},
        {0x3005F001, "ZEPHRACONNECT_CAN_MONITOR", 0xFF, 0, 200, 0, 1, {}},
    };
}

} // namespace pdu
