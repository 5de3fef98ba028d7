/* SAE J2534 04.04 pass-thru interface as the J2534 libraries of this system export it on
 * 64-bit Linux.
 *
 * Layout: every J2534 "unsigned long" is a uint32_t here, so PASSTHRU_MSG keeps its 4152 bytes.
 * SCONFIG_LIST and SBYTE_ARRAY hold native pointers (8 bytes, after 4 bytes of padding), the
 * only records whose size differs from the 32-bit Windows form.
 *
 * Calling convention: the plain C convention of the platform. The Windows libraries also
 * export each function under its decorated stdcall name (_PassThruOpen@8 ...); ELF has no
 * such names, so only the plain names exist.
 */
#ifndef J2534_J2534_H
#define J2534_J2534_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define J2534_STATIC_ASSERT(c, m) static_assert(c, m)
#define J2534_NOEXCEPT noexcept
#else
#define J2534_STATIC_ASSERT(c, m) _Static_assert(c, m)
#define J2534_NOEXCEPT
#endif

/* Result codes. */
#define STATUS_NOERROR 0x00u
#define ERR_NOT_SUPPORTED 0x01u
#define ERR_INVALID_CHANNEL_ID 0x02u
#define ERR_INVALID_PROTOCOL_ID 0x03u
#define ERR_NULL_PARAMETER 0x04u
#define ERR_INVALID_IOCTL_VALUE 0x05u
#define ERR_INVALID_FLAGS 0x06u
#define ERR_FAILED 0x07u
#define ERR_DEVICE_NOT_CONNECTED 0x08u
#define ERR_TIMEOUT 0x09u
#define ERR_INVALID_MSG 0x0Au
#define ERR_INVALID_TIME_INTERVAL 0x0Bu
#define ERR_EXCEEDED_LIMIT 0x0Cu
#define ERR_INVALID_MSG_ID 0x0Du
#define ERR_DEVICE_IN_USE 0x0Eu
#define ERR_INVALID_IOCTL_ID 0x0Fu
#define ERR_BUFFER_EMPTY 0x10u
#define ERR_BUFFER_FULL 0x11u
#define ERR_BUFFER_OVERFLOW 0x12u
#define ERR_PIN_INVALID 0x13u
#define ERR_CHANNEL_IN_USE 0x14u
#define ERR_MSG_PROTOCOL_ID 0x15u
#define ERR_INVALID_FILTER_ID 0x16u
#define ERR_NO_FLOW_CONTROL 0x17u
#define ERR_NOT_UNIQUE 0x18u
#define ERR_INVALID_BAUDRATE 0x19u
#define ERR_INVALID_DEVICE_ID 0x1Au

/* Protocol ids. */
#define J1850VPW 1u
#define J1850PWM 2u
#define ISO9141 3u
#define ISO14230 4u
#define CAN 5u
#define ISO15765 6u
#define SCI_A_ENGINE 7u
#define SCI_A_TRANS 8u
#define SCI_B_ENGINE 9u
#define SCI_B_TRANS 10u

/* Ioctl ids. */
#define GET_CONFIG 0x01u
#define SET_CONFIG 0x02u
#define READ_VBATT 0x03u
#define FIVE_BAUD_INIT 0x04u
#define FAST_INIT 0x05u
#define CLEAR_TX_BUFFER 0x07u
#define CLEAR_RX_BUFFER 0x08u
#define CLEAR_PERIODIC_MSGS 0x09u
#define CLEAR_MSG_FILTERS 0x0Au
#define CLEAR_FUNCT_MSG_LOOKUP_TABLE 0x0Bu
#define ADD_TO_FUNCT_MSG_LOOKUP_TABLE 0x0Cu
#define DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE 0x0Du
#define READ_PROG_VOLTAGE 0x0Eu
/* Ignition-sense query of this system's bridge (also a configuration parameter). */
#define IGNITION_SENSE 0x800Eu

/* DoIP, the protocol id of this system's bridge beyond the standard's (0x8000 is taken as the
 * same). */
#define DOIP 0x0Eu

/* PassThruConnect flags. */
#define CAN_29BIT_ID 0x00000100u
#define ISO9141_NO_CHECKSUM 0x00000200u
#define CAN_ID_BOTH 0x00000800u
#define ISO9141_K_LINE_ONLY 0x00001000u

/* TxFlags of PASSTHRU_MSG (CAN_29BIT_ID as above). */
#define ISO15765_FRAME_PAD 0x00000040u
#define ISO15765_ADDR_TYPE 0x00000080u
#define WAIT_P3_MIN_ONLY 0x00000200u
#define SW_CAN_HV_TX 0x00000400u
#define SCI_MODE 0x00400000u
#define SCI_TX_VOLTAGE 0x00800000u
/* This system's bridge reads TxFlags bit 0x40 of an ISO 15765 or CAN message as "the first four
 * data bytes are the CAN identifier, most significant byte first". */
#define CAN_ID_IN_DATA 0x00000040u

/* RxStatus of PASSTHRU_MSG (ISO15765_ADDR_TYPE and CAN_29BIT_ID as above). */
#define TX_MSG_TYPE 0x00000001u
#define START_OF_MESSAGE 0x00000002u
#define RX_BREAK 0x00000004u
#define TX_INDICATION 0x00000008u
#define ISO15765_PADDING_ERROR 0x00000010u
#define SW_CAN_HV_RX 0x00008000u

/* Configuration parameters of GET_CONFIG and SET_CONFIG. */
#define DATA_RATE 0x01u
#define LOOPBACK 0x03u
#define NODE_ADDRESS 0x04u
#define NETWORK_LINE 0x05u
#define P1_MIN 0x06u
#define P1_MAX 0x07u
#define P2_MIN 0x08u
#define P2_MAX 0x09u
#define P3_MIN 0x0Au
#define P3_MAX 0x0Bu
#define P4_MIN 0x0Cu
#define P4_MAX 0x0Du
#define W1 0x0Eu
#define W2 0x0Fu
#define W3 0x10u
#define W4 0x11u
#define W5 0x12u
#define TIDLE 0x13u
#define TINIL 0x14u
#define TWUP 0x15u
#define PARITY 0x16u
#define BIT_SAMPLE_POINT 0x17u
#define SYNC_JUMP_WIDTH 0x18u
#define W0 0x19u
#define T1_MAX 0x1Au
#define T2_MAX 0x1Bu
#define T4_MAX 0x1Cu
#define T5_MAX 0x1Du
#define ISO15765_BS 0x1Eu
#define ISO15765_STMIN 0x1Fu
#define DATA_BITS 0x20u
#define FIVE_BAUD_MOD 0x21u
#define BS_TX 0x22u
#define STMIN_TX 0x23u
#define T3_MAX 0x24u
#define ISO15765_WFT_MAX 0x25u

/* Values of NETWORK_LINE and PARITY. */
#define BUS_NORMAL 0u
#define BUS_PLUS 1u
#define BUS_MINUS 2u
#define NO_PARITY 0u
#define ODD_PARITY 1u
#define EVEN_PARITY 2u

/* PassThruSetProgrammingVoltage: the pin to ground, or off. */
#define SHORT_TO_GROUND 0xFFFFFFFEu
#define VOLTAGE_OFF 0xFFFFFFFFu

/* Filter types. */
#define PASS_FILTER 1u
#define BLOCK_FILTER 2u
#define FLOW_CONTROL_FILTER 3u

#define PASSTHRU_MSG_DATA_SIZE 4128u

typedef struct {
    uint32_t ProtocolID;
    uint32_t RxStatus;
    uint32_t TxFlags;
    uint32_t Timestamp;
    uint32_t DataSize;
    uint32_t ExtraDataIndex;
    uint8_t Data[PASSTHRU_MSG_DATA_SIZE];
} PASSTHRU_MSG;
J2534_STATIC_ASSERT(sizeof(PASSTHRU_MSG) == 4152, "PASSTHRU_MSG is 4152 bytes");
J2534_STATIC_ASSERT(offsetof(PASSTHRU_MSG, Data) == 24, "data follows six 32-bit fields");

typedef struct {
    uint32_t Parameter;
    uint32_t Value;
} SCONFIG;
J2534_STATIC_ASSERT(sizeof(SCONFIG) == 8, "SCONFIG is two 32-bit words");

typedef struct {
    uint32_t NumOfParams;
    SCONFIG* ConfigPtr; /* native pointer */
} SCONFIG_LIST;
J2534_STATIC_ASSERT(offsetof(SCONFIG_LIST, ConfigPtr) == sizeof(void*),
                    "the pointer follows the count at its natural alignment");

typedef struct {
    uint32_t NumOfBytes;
    uint8_t* BytePtr; /* native pointer */
} SBYTE_ARRAY;
J2534_STATIC_ASSERT(offsetof(SBYTE_ARRAY, BytePtr) == sizeof(void*),
                    "the pointer follows the count at its natural alignment");

/* The 14 functions. The version and error texts need buffers of at least 80 bytes. The five
 * that take a device (or open one) differ in 02.02, whose library declares its own
 * (j2534_0202.h); the other nine are the same in both versions. */
#ifndef J2534_OMIT_0404_PROTOTYPES
uint32_t PassThruOpen(void* pName, uint32_t* pDeviceID) J2534_NOEXCEPT;
uint32_t PassThruClose(uint32_t DeviceID) J2534_NOEXCEPT;
uint32_t PassThruConnect(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags, uint32_t BaudRate,
                         uint32_t* pChannelID) J2534_NOEXCEPT;
uint32_t PassThruSetProgrammingVoltage(uint32_t DeviceID, uint32_t PinNumber,
                                       uint32_t Voltage) J2534_NOEXCEPT;
uint32_t PassThruReadVersion(uint32_t DeviceID, char* pFirmwareVersion, char* pDllVersion,
                             char* pApiVersion) J2534_NOEXCEPT;
#endif
uint32_t PassThruDisconnect(uint32_t ChannelID) J2534_NOEXCEPT;
uint32_t PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                          uint32_t Timeout) J2534_NOEXCEPT;
uint32_t PassThruWriteMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                           uint32_t Timeout) J2534_NOEXCEPT;
uint32_t PassThruStartPeriodicMsg(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pMsgID,
                                  uint32_t TimeInterval) J2534_NOEXCEPT;
uint32_t PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID) J2534_NOEXCEPT;
uint32_t PassThruStartMsgFilter(uint32_t ChannelID, uint32_t FilterType, PASSTHRU_MSG* pMaskMsg,
                                PASSTHRU_MSG* pPatternMsg, PASSTHRU_MSG* pFlowControlMsg,
                                uint32_t* pFilterID) J2534_NOEXCEPT;
uint32_t PassThruStopMsgFilter(uint32_t ChannelID, uint32_t FilterID) J2534_NOEXCEPT;
uint32_t PassThruGetLastError(char* pErrorDescription) J2534_NOEXCEPT;
uint32_t PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                       void* pOutput) J2534_NOEXCEPT;

/* Pointer types for callers that resolve the functions at run time (dlsym). */
typedef uint32_t (*PTOPEN)(void*, uint32_t*);
typedef uint32_t (*PTCLOSE)(uint32_t);
typedef uint32_t (*PTCONNECT)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*);
typedef uint32_t (*PTDISCONNECT)(uint32_t);
typedef uint32_t (*PTREADMSGS)(uint32_t, PASSTHRU_MSG*, uint32_t*, uint32_t);
typedef uint32_t (*PTWRITEMSGS)(uint32_t, PASSTHRU_MSG*, uint32_t*, uint32_t);
typedef uint32_t (*PTSTARTPERIODICMSG)(uint32_t, PASSTHRU_MSG*, uint32_t*, uint32_t);
typedef uint32_t (*PTSTOPPERIODICMSG)(uint32_t, uint32_t);
typedef uint32_t (*PTSTARTMSGFILTER)(uint32_t, uint32_t, PASSTHRU_MSG*, PASSTHRU_MSG*,
                                     PASSTHRU_MSG*, uint32_t*);
typedef uint32_t (*PTSTOPMSGFILTER)(uint32_t, uint32_t);
typedef uint32_t (*PTSETPROGRAMMINGVOLTAGE)(uint32_t, uint32_t, uint32_t);
typedef uint32_t (*PTREADVERSION)(uint32_t, char*, char*, char*);
typedef uint32_t (*PTGETLASTERROR)(char*);
typedef uint32_t (*PTIOCTL)(uint32_t, uint32_t, void*, void*);

#ifdef __cplusplus
}
#endif

#endif /* J2534_J2534_H */
