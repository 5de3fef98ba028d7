/* The toolkit API's public records and device-record functions as vxmgr.so exports them on
 * 64-bit Linux. Plain C17.
 *
 * Layout: every number field is an int32_t (the toolkit's "long" is 32 bits), every text is a
 * zero-terminated narrow text in Windows-1252, and every pointer is a native 8-byte pointer,
 * aligned to 8. The field order is the one of the 32-bit Windows records; where a pointer
 * follows a number the compiler inserts 4 bytes of padding, so the offsets below differ from
 * the 32-bit ones. Each offset and size is asserted at the end of its record.
 *
 * Ownership: every text, sub-record and array that a record points to belongs to the record and
 * comes from the library's heap; only the library's functions release it. A caller never frees
 * such memory itself and never stores a pointer to its own memory in a record. Arrays of records
 * are arrays of record pointers ended by a NULL pointer.
 */
#ifndef VONDA_VONDA_TOOLKIT_H
#define VONDA_VONDA_TOOLKIT_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#define VONDA_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define VONDA_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#if defined(__GNUC__)
#define VONDA_EXPORT __attribute__((visibility("default")))
#else
#define VONDA_EXPORT
#endif

/* Result codes of the device-record functions (0 is success). */
typedef enum Vonda_eErrorCode {
    VONDA_OK = 0,
    /* NULL record, record version other than 2, NULL buffer or address, buffer size below 1,
     * or a write to an address entry other than index 0. */
    VONDA_ERR_ACCESS_VIOLATION = 599,
    /* The text does not fit the buffer, or a sub-record could not be allocated. */
    VONDA_ERR_BUFFER_TOO_SMALL = 602,
    /* The field holds no value: absent or empty text, absent sub-record, index outside the
     * entries, or a stored number equal to VONDA_ABSENT_VALUE. */
    VONDA_ERR_NO_VALUE = 892,
    /* The field id is outside the function's set. */
    VONDA_ERR_NOT_SUPPORTED = 999
} Vonda_eErrorCode;

/* The only valid record version. */
#define VONDA_DEVICE_VERSION 2
/* The marker of a number field without a value. */
#define VONDA_ABSENT_VALUE 0x7FEFEFEF
/* WLAN flags (field 24). */
#define VONDA_WLAN_ADHOC_MODE 0x00000001
#define VONDA_WLAN_INFRA_MODE 0x00000002
#define VONDA_WLAN_ADHOC_PRESENT 0x01000000
#define VONDA_WLAN_INFRA_PRESENT 0x02000000
/* A WLAN block made by a write starts with both configurations present. */
#define VONDA_WLAN_FLAGS_NEW (VONDA_WLAN_ADHOC_PRESENT | VONDA_WLAN_INFRA_PRESENT)

typedef enum Vonda_ePartType {
    Vonda_PART_OSPREY = 0,       /* VCI on a serial port */
    Vonda_PART_PODLINK = 1,      /* network VCI */
    Vonda_PART_DEVICE = 2,       /* plain device */
    Vonda_PART_UNIDENTIFIED = 3, /* unidentified board */
    Vonda_PART_ZEPHRA = 4
} Vonda_ePartType;

typedef enum Vonda_eWorkingState {
    Vonda_STATE_AVAILABLE = 0,
    Vonda_STATE_RESERVED = 1,
    Vonda_STATE_BUSY_ONLINE = 2,
    Vonda_STATE_BUSY_AUTORUN = 3,
    Vonda_STATE_LOCKED = 4,
    Vonda_STATE_WLAN_AS_LAN = 5, /* answers over WLAN while naming LAN, otherwise available */
    Vonda_STATE_UNKNOWN = 6,
    Vonda_STATE_NOT_AVAILABLE = 8
} Vonda_eWorkingState;

typedef enum Vonda_eConfigurationState {
    Vonda_CONFIG_NONE = 0,
    Vonda_CONFIG_CONFIGURED = 1,
    Vonda_CONFIG_DEREGISTERED = 2
} Vonda_eConfigurationState;

typedef enum Vonda_eAccessMediumType {
    Vonda_MEDIUM_LAN = 0,
    Vonda_MEDIUM_WLAN = 1,
    Vonda_MEDIUM_WLAN_OTHER = 3
} Vonda_eAccessMediumType;

/* Field ids of Vonda_DEVICE. "numeric text": written from a number, read as a decimal number;
 * "address text": written and read as a dotted quad (first part in the top byte); "entry":
 * lives in the address entry given by the index (only index 0 exists). */
typedef enum Vonda_eDeviceField {
    Vonda_DEV_FLAGS = 1,
    Vonda_DEV_PART_TYPE = 2,
    Vonda_DEV_BOARD_CODE = 3,
    Vonda_DEV_HW_VERSION = 4,
    Vonda_DEV_WORKING_STATE = 5,
    Vonda_DEV_CONFIG_STATE = 6,
    Vonda_DEV_ACCESS_MEDIUM = 7,
    Vonda_DEV_LAST_USED = 8,
    Vonda_DEV_LOGICAL_NUMBER = 9, /* numeric text, "%02ld" */
    Vonda_DEV_SERIAL_NUMBER = 10, /* numeric text, "%06ld" */
    Vonda_DEV_CONNECTED_TESTER = 11,
    Vonda_DEV_CONNECTED_APPLICATION = 12,
    Vonda_DEV_PAIRING_NAME = 13,
    Vonda_DEV_NET_TEXT_1 = 14,
    Vonda_DEV_NET_TEXT_2 = 15,
    Vonda_DEV_NET_TEXT_3 = 16,
    Vonda_DEV_NET_TEXT_4 = 17,
    Vonda_DEV_LAN_RESERVED = 18,
    Vonda_DEV_LAN_MAC = 19,
    Vonda_DEV_LAN_GATEWAY = 20, /* address text */
    Vonda_DEV_LAN_DHCP = 21,
    Vonda_DEV_LAN_IP = 22,   /* address text, entry; callers also write "DHCP" or "AUTO" */
    Vonda_DEV_LAN_MASK = 23, /* address text, entry */
    Vonda_DEV_WLAN_FLAGS = 24,
    Vonda_DEV_WLAN_MAC = 25,
    Vonda_DEV_WLAN_REGION = 26,
    Vonda_DEV_INFRA_DHCP = 27,
    Vonda_DEV_INFRA_GATEWAY = 28, /* address text */
    Vonda_DEV_INFRA_SSID = 29,
    Vonda_DEV_INFRA_ENCODING = 30,
    Vonda_DEV_INFRA_KEY = 31,
    Vonda_DEV_INFRA_IP = 32,   /* address text, entry; callers also write "DHCP" */
    Vonda_DEV_INFRA_MASK = 33, /* address text, entry */
    Vonda_DEV_INFRA_TEXT_1 = 34,
    Vonda_DEV_INFRA_TEXT_2 = 35,
    /* 36 to 39 are reserved: every function answers 999. */
    Vonda_DEV_ADHOC_SSID = 40,
    Vonda_DEV_ADHOC_ENCODING = 41,
    Vonda_DEV_ADHOC_KEY = 42,
    Vonda_DEV_ADHOC_IP = 43,   /* address text, entry */
    Vonda_DEV_ADHOC_MASK = 44, /* address text, entry */
    Vonda_DEV_ADHOC_TEXT_1 = 45,
    Vonda_DEV_ADHOC_TEXT_2 = 46,
    Vonda_DEV_UPDATE_STATE = 47, /* -1 until compared with the update packages */
    Vonda_DEV_LAN_AUTO = 48
} Vonda_eDeviceField;

/* One address entry: 16 bytes (32-bit form 8). */
typedef struct Vonda_ADDRESS {
    char* address; /* 0 */
    char* mask;    /* 8 */
} Vonda_ADDRESS;
VONDA_STATIC_ASSERT(sizeof(Vonda_ADDRESS) == 16, "Vonda_ADDRESS is 16 bytes");

/* LAN block: 64 bytes (32-bit form 48). */
typedef struct Vonda_LANCONFIG {
    int32_t reserved;         /* 0, id 18 */
    char* mac;                /* 8, id 19 */
    char* gateway;            /* 16, id 20 */
    int32_t dhcp;             /* 24, id 21 */
    int32_t addressCount;     /* 28, 0 or 1 */
    Vonda_ADDRESS* addresses; /* 32, ids 22, 23 */
    uint8_t reserved2[20];    /* 40, zero */
    int32_t autoConfig;       /* 60, id 48 */
} Vonda_LANCONFIG;
VONDA_STATIC_ASSERT(offsetof(Vonda_LANCONFIG, mac) == 8, "LAN MAC at 8");
VONDA_STATIC_ASSERT(offsetof(Vonda_LANCONFIG, dhcp) == 24, "LAN DHCP at 24");
VONDA_STATIC_ASSERT(offsetof(Vonda_LANCONFIG, addresses) == 32, "LAN entries at 32");
VONDA_STATIC_ASSERT(offsetof(Vonda_LANCONFIG, autoConfig) == 60, "LAN AUTO at 60");
VONDA_STATIC_ASSERT(sizeof(Vonda_LANCONFIG) == 64, "Vonda_LANCONFIG is 64 bytes");

/* WLAN infrastructure block: 80 bytes (32-bit form 44). */
typedef struct Vonda_WLANINFRA {
    int32_t dhcp;             /* 0, id 27 */
    char* gateway;            /* 8, id 28 */
    char* ssid;               /* 16, id 29 */
    char* encoding;           /* 24, id 30 */
    char* key;                /* 32, id 31 */
    int32_t addressCount;     /* 40, 0 or 1 */
    Vonda_ADDRESS* addresses; /* 48, ids 32, 33 */
    uint8_t reserved[8];      /* 56, zero */
    char* text1;              /* 64, id 34 */
    char* text2;              /* 72, id 35 */
} Vonda_WLANINFRA;
VONDA_STATIC_ASSERT(offsetof(Vonda_WLANINFRA, gateway) == 8, "infrastructure gateway at 8");
VONDA_STATIC_ASSERT(offsetof(Vonda_WLANINFRA, addressCount) == 40, "entry count at 40");
VONDA_STATIC_ASSERT(offsetof(Vonda_WLANINFRA, addresses) == 48, "entries at 48");
VONDA_STATIC_ASSERT(offsetof(Vonda_WLANINFRA, text1) == 64, "spare texts at 64");
VONDA_STATIC_ASSERT(sizeof(Vonda_WLANINFRA) == 80, "Vonda_WLANINFRA is 80 bytes");

/* WLAN ad-hoc block: 56 bytes (32-bit form 28). */
typedef struct Vonda_WLANADHOC {
    char* ssid;               /* 0, id 40 */
    char* encoding;           /* 8, id 41 */
    char* key;                /* 16, id 42 */
    int32_t addressCount;     /* 24, 0 or 1 */
    Vonda_ADDRESS* addresses; /* 32, ids 43, 44 */
    char* text1;              /* 40, id 45 */
    char* text2;              /* 48, id 46 */
} Vonda_WLANADHOC;
VONDA_STATIC_ASSERT(offsetof(Vonda_WLANADHOC, addressCount) == 24, "entry count at 24");
VONDA_STATIC_ASSERT(offsetof(Vonda_WLANADHOC, addresses) == 32, "entries at 32");
VONDA_STATIC_ASSERT(sizeof(Vonda_WLANADHOC) == 56, "Vonda_WLANADHOC is 56 bytes");

/* WLAN block: 64 bytes (32-bit form 40). */
typedef struct Vonda_WLANCONFIG {
    int32_t flags;          /* 0, id 24 */
    char* mac;              /* 8, id 25 */
    char* region;           /* 16, id 26 */
    Vonda_WLANINFRA* infra; /* 24 */
    Vonda_WLANADHOC* adhoc; /* 32 */
    uint8_t reserved[20];   /* 40, zero */
} Vonda_WLANCONFIG;
VONDA_STATIC_ASSERT(offsetof(Vonda_WLANCONFIG, mac) == 8, "WLAN MAC at 8");
VONDA_STATIC_ASSERT(offsetof(Vonda_WLANCONFIG, infra) == 24, "infrastructure block at 24");
VONDA_STATIC_ASSERT(offsetof(Vonda_WLANCONFIG, reserved) == 40, "reserved at 40");
VONDA_STATIC_ASSERT(sizeof(Vonda_WLANCONFIG) == 64, "Vonda_WLANCONFIG is 64 bytes");

/* Network configuration: 72 bytes (32-bit form 48). */
typedef struct Vonda_NETCONFIG {
    char* text1;            /* 0, id 14 */
    char* text2;            /* 8, id 15 */
    char* text3;            /* 16, id 16 */
    char* text4;            /* 24, id 17 */
    Vonda_LANCONFIG* lan;   /* 32 */
    Vonda_WLANCONFIG* wlan; /* 40 */
    uint8_t reserved[24];   /* 48, zero */
} Vonda_NETCONFIG;
VONDA_STATIC_ASSERT(offsetof(Vonda_NETCONFIG, lan) == 32, "LAN block at 32");
VONDA_STATIC_ASSERT(offsetof(Vonda_NETCONFIG, wlan) == 40, "WLAN block at 40");
VONDA_STATIC_ASSERT(sizeof(Vonda_NETCONFIG) == 72, "Vonda_NETCONFIG is 72 bytes");

/* The device record: 112 bytes (32-bit form 84). The network configuration is NULL until a
 * field of that tree is written; each sub-record is made zeroed by the first write below it. */
typedef struct Vonda_DEVICE {
    int32_t version;            /* 0, VONDA_DEVICE_VERSION in every valid record */
    int32_t flags;              /* 4, id 1 */
    int32_t partType;           /* 8, id 2 */
    int32_t boardCode;          /* 12, id 3 */
    int32_t hwVersion;          /* 16, id 4 */
    int32_t workingState;       /* 20, id 5 */
    int32_t configState;        /* 24, id 6 */
    int32_t accessMedium;       /* 28, id 7 */
    int32_t lastUsed;           /* 32, id 8, whole days */
    int32_t updateState;        /* 36, id 47 */
    char* logicalNumber;        /* 40, id 9 */
    char* serialNumber;         /* 48, id 10 */
    char* connectedTester;      /* 56, id 11 */
    char* connectedApplication; /* 64, id 12 */
    char* pairingName;          /* 72, id 13 */
    Vonda_NETCONFIG* netConfig; /* 80 */
    uint8_t reserved[20];       /* 88, zero */
} Vonda_DEVICE;
VONDA_STATIC_ASSERT(offsetof(Vonda_DEVICE, updateState) == 36, "update state at 36");
VONDA_STATIC_ASSERT(offsetof(Vonda_DEVICE, logicalNumber) == 40, "texts from 40");
VONDA_STATIC_ASSERT(offsetof(Vonda_DEVICE, pairingName) == 72, "pairing name at 72");
VONDA_STATIC_ASSERT(offsetof(Vonda_DEVICE, netConfig) == 80, "network configuration at 80");
VONDA_STATIC_ASSERT(offsetof(Vonda_DEVICE, reserved) == 88, "reserved at 88");
VONDA_STATIC_ASSERT(sizeof(Vonda_DEVICE) == 112, "Vonda_DEVICE is 112 bytes");

/* Blocks of VCIStruct and VCIStructEx. Every text of a record the library builds points to a
 * text, at least an empty one. */
typedef struct VCIAddress {
    char* ipAdress;   /* 0 */
    char* subnetMask; /* 8 */
    char* macAddress; /* 16 */
} VCIAddress;
VONDA_STATIC_ASSERT(sizeof(VCIAddress) == 24, "VCIAddress is 24 bytes");

typedef struct VCIUser {
    char* RADIUS;   /* 0 */
    char* username; /* 8 */
    char* password; /* 16 */
} VCIUser;
VONDA_STATIC_ASSERT(sizeof(VCIUser) == 24, "VCIUser is 24 bytes");

typedef struct VCIWlanInfra {
    int32_t DHCP;       /* 0 */
    VCIAddress Address; /* 8, its MAC is the WLAN MAC */
    char* SSID;         /* 32 */
    char* encoding;     /* 40 */
    char* key;          /* 48 */
    VCIUser user;       /* 56, RADIUS login */
} VCIWlanInfra;
VONDA_STATIC_ASSERT(sizeof(VCIWlanInfra) == 80, "VCIWlanInfra is 80 bytes");

typedef struct VCIWlanAdhoc {
    VCIAddress Address; /* 0, its MAC is the WLAN MAC */
    char* SSID;         /* 24 */
    char* encoding;     /* 32 */
    char* key;          /* 40 */
} VCIWlanAdhoc;
VONDA_STATIC_ASSERT(sizeof(VCIWlanAdhoc) == 48, "VCIWlanAdhoc is 48 bytes");

typedef struct VCILan {
    int32_t DHCP;       /* 0 */
    VCIAddress Address; /* 8 */
    char* gateway;      /* 32 */
} VCILan;
VONDA_STATIC_ASSERT(sizeof(VCILan) == 40, "VCILan is 40 bytes");

typedef struct VCIWlan {
    VCIWlanInfra infra; /* 0 */
    VCIWlanAdhoc adhoc; /* 80 */
} VCIWlan;
VONDA_STATIC_ASSERT(sizeof(VCIWlan) == 128, "VCIWlan is 128 bytes");

typedef struct VCIWlanEx {
    int32_t flags;      /* 0, as id 24 */
    VCIWlanInfra infra; /* 8 */
    VCIWlanAdhoc adhoc; /* 88 */
    char* region;       /* 136 */
} VCIWlanEx;
VONDA_STATIC_ASSERT(sizeof(VCIWlanEx) == 144, "VCIWlanEx is 144 bytes");

/* One VCI: 232 bytes (32-bit form 120). */
typedef struct VCIStruct {
    char* logicalName;          /* 0 */
    int32_t usedAccessMedia;    /* 8 */
    char* serialNumber;         /* 16 */
    int32_t workingState;       /* 24 */
    int32_t configState;        /* 28 */
    int32_t partType;           /* 32 */
    char* connectedPodTester;   /* 40 */
    char* connectedApplication; /* 48 */
    VCIWlan wlan;               /* 56 */
    VCILan lan;                 /* 184 */
    int32_t lastUsed;           /* 224 */
} VCIStruct;
VONDA_STATIC_ASSERT(offsetof(VCIStruct, serialNumber) == 16, "serial number at 16");
VONDA_STATIC_ASSERT(offsetof(VCIStruct, connectedPodTester) == 40, "tester at 40");
VONDA_STATIC_ASSERT(offsetof(VCIStruct, wlan) == 56, "WLAN at 56");
VONDA_STATIC_ASSERT(offsetof(VCIStruct, lan) == 184, "LAN at 184");
VONDA_STATIC_ASSERT(offsetof(VCIStruct, lastUsed) == 224, "last use at 224");
VONDA_STATIC_ASSERT(sizeof(VCIStruct) == 232, "VCIStruct is 232 bytes");

/* One VCI, extended: 256 bytes (32-bit form 132). */
typedef struct VCIStructEx {
    int32_t flags;              /* 0, as id 1 */
    char* logicalName;          /* 8 */
    int32_t usedAccessMedia;    /* 16 */
    char* serialNumber;         /* 24 */
    int32_t workingState;       /* 32 */
    int32_t configState;        /* 36 */
    int32_t partType;           /* 40 */
    char* connectedPodTester;   /* 48 */
    char* connectedApplication; /* 56 */
    int32_t lastUsed;           /* 64 */
    VCILan lan;                 /* 72 */
    VCIWlanEx wlan;             /* 112 */
} VCIStructEx;
VONDA_STATIC_ASSERT(offsetof(VCIStructEx, logicalName) == 8, "logical name at 8");
VONDA_STATIC_ASSERT(offsetof(VCIStructEx, lastUsed) == 64, "last use at 64");
VONDA_STATIC_ASSERT(offsetof(VCIStructEx, lan) == 72, "LAN at 72");
VONDA_STATIC_ASSERT(offsetof(VCIStructEx, wlan) == 112, "WLAN at 112");
VONDA_STATIC_ASSERT(offsetof(VCIStructEx, wlan.region) == 248, "region at 248");
VONDA_STATIC_ASSERT(sizeof(VCIStructEx) == 256, "VCIStructEx is 256 bytes");

/* One component and its version: 16 bytes (32-bit form 8). Lists of them are NULL-ended
 * arrays of pointers. */
typedef struct SoftwareInfo {
    char* name;    /* 0 */
    char* version; /* 8 */
} SoftwareInfo;
VONDA_STATIC_ASSERT(sizeof(SoftwareInfo) == 16, "SoftwareInfo is 16 bytes");

/* The device-record functions. Only VondadeviceFree and VondadeviceDeleteArray trace. */

/* A new zeroed record (version 0: call VondadeviceInit before use), NULL when memory is short. */
VONDA_EXPORT Vonda_DEVICE* VondadeviceNew(void);
/* Zeroes and frees the record without releasing what it owns; 0, also for NULL. */
VONDA_EXPORT int32_t VondadeviceDelete(Vonda_DEVICE* device);
/* Zeroes the record without releasing anything and sets version 2; 599 for NULL. */
VONDA_EXPORT int32_t VondadeviceInit(Vonda_DEVICE* device);
/* Releases all the record owns, zeroes it and sets version 2; 599 for NULL or another version. */
VONDA_EXPORT int32_t VondadeviceClear(Vonda_DEVICE* device);
/* Clears (version 2 only) and frees a record of the library. */
VONDA_EXPORT int32_t VondadeviceFree(Vonda_DEVICE* device);
/* Clears and frees every record of a NULL-ended array and the array; sets *array to NULL. */
VONDA_EXPORT int32_t VondadeviceDeleteArray(Vonda_DEVICE*** array);
/* Copies a text field into buffer (size in bytes); every failure but a NULL buffer leaves an
 * empty text. */
VONDA_EXPORT int32_t VondadeviceGetText(Vonda_DEVICE* device, int32_t field, int32_t index,
                                        char* buffer, int32_t size);
/* The same in UTF-16; size in characters. */
VONDA_EXPORT int32_t VondadeviceGetTextW(Vonda_DEVICE* device, int32_t field, int32_t index,
                                         char16_t* buffer, int32_t size);
VONDA_EXPORT int32_t VondadeviceGetValueLong(Vonda_DEVICE* device, int32_t field, int32_t index,
                                             int32_t* value);
VONDA_EXPORT int32_t VondadeviceGetValue(Vonda_DEVICE* device, int32_t field, int32_t index,
                                         int32_t* value);
/* Sets a text field (a copy; NULL makes it absent), making the sub-records it needs. */
VONDA_EXPORT int32_t VondadevicePutText(Vonda_DEVICE* device, int32_t field, int32_t index,
                                        const char* text);
/* Sets a field from a number; numeric and address texts are written as text. */
VONDA_EXPORT int32_t VondadevicePutValue(Vonda_DEVICE* device, int32_t field, int32_t index,
                                         int32_t value);

/* The toolkit functions. Unless a comment says otherwise each returns a public result code, 0
 * for success; a process that has not initialised gets 899. */

/* Registers the calling process once more with its in-process server (the first call starts
 * it). Every thread may call the other functions once any thread of the process has. */
VONDA_EXPORT int32_t VondaToolkitInitialiseToolkit(void);
/* Balances one registration; the process's last one disconnects its channels and stops the
 * server. */
VONDA_EXPORT int32_t VondaToolkitUnInitialiseToolkit(void);
/* 1 when the calling process is registered, else 0 (a flag, not a result code). */
VONDA_EXPORT int32_t VondaToolkitIsInitialised(void);
/* The calling thread's last internal result code, -1 when it has none. */
VONDA_EXPORT int32_t VondaToolkitGetLastInternalError(void);
/* Ends this user's processes of the earlier server programs "vxtray" and "vxserver". */
VONDA_EXPORT int32_t VondaToolkitKillComServer(void);
/* A toolkit file or folder by id into *path (free it with VondaToolkitDeleteChar); NULL when
 * unknown or empty. */
VONDA_EXPORT int32_t VondaToolkitGetToolkitDirectory(int32_t id, char** path);
/* The server's version number when it equals the library's own, else 0 (not a result code). */
VONDA_EXPORT uint32_t VondaToolkitGetVersion(void);
/* Does nothing; 0. */
VONDA_EXPORT int32_t VondaToolkitChangeToolkitPassword(void);
/* The text of the current language for id and widget; the buffer receives at most
 * VONDA_TEXT_CAP bytes with the terminating zero, an empty text when none is found. */
#define VONDA_TEXT_CAP 4096
VONDA_EXPORT int32_t VondaToolkitGetTranslation(int32_t id, const char* widget, char* buffer);
/* Resets the connection status of the VCIs the text names. ELF has no type-decorated symbol
 * names: the function is exported under this plain name. */
VONDA_EXPORT int32_t VondaToolkitResetStatus(const char* text);
/* Switches the server's administration mode: on for a token of the administration programs,
 * off for 0; any other value gives 599. The token is never traced. */
VONDA_EXPORT int32_t VondaToolkitSetAdminMode(uint32_t token);
/* Free what the functions return; each returns 0. */
VONDA_EXPORT int32_t VondaToolkitDeleteChar(char* text);
/* The texts of one record (which is zeroed; its own memory stays with its owner). */
VONDA_EXPORT int32_t VondaToolkitDeleteVCIStruct(VCIStruct* record);
VONDA_EXPORT int32_t VondaToolkitDeleteVCIStructEx(VCIStructEx* record);
/* A NULL-ended array with its records; *array becomes NULL. */
VONDA_EXPORT int32_t VondaToolkitDeleteArrayOfVCIStruct(VCIStruct*** array);
VONDA_EXPORT int32_t VondaToolkitDeleteArrayOfVCIStructEx(VCIStructEx*** array);
VONDA_EXPORT int32_t VondaToolkitDeleteArrayOfSoftwareInfo(SoftwareInfo*** array);

/* Configuration, files, display and self-test of the VCI on a channel. A channel is 0 to 19;
 * -1 names the server itself. A text that a function hands out belongs to the caller, who
 * frees it with VondaToolkitDeleteChar. */

/* Result codes of the configuration checks: nothing is sent to the VCI. */
#define VONDA_ERR_ADHOC_KEY 723         /* ad hoc: encoding given, key below 5 characters */
#define VONDA_ERR_INFRA_SSID 753        /* infrastructure: network name below 2 characters */
#define VONDA_ERR_ADHOC_SSID 754        /* ad hoc: network name below 2 characters */
#define VONDA_ERR_INFRA_ADDRESS 755     /* infrastructure without DHCP: address or mask below 7 */
#define VONDA_ERR_ADHOC_ADDRESS 756     /* ad hoc: address or mask below 7 characters */
#define VONDA_ERR_INFRA_KEY 757         /* infrastructure: encoding given, key below 5 characters */
#define VONDA_ERR_NOT_CONNECTED_VCI 917 /* the named VCI is not the one connected */
#define VONDA_ERR_NO_LOCAL_FILE 603     /* a local file to send cannot be read */
/* WLAN flags that VondaToolkitConfigurePodVonda adds. */
#define VONDA_WLAN_RADIUS_USER 0x04000000
#define VONDA_WLAN_FROM_ARGUMENTS 0x08000000

/* The whole configuration record of the connected VCI (LAN and WLAN; "DHCP" and "AUTO" may
 * stand in the address fields). Field 24 of the record is rewritten to the WLAN configuration
 * that was checked, also when a check fails. */
VONDA_EXPORT int32_t VondaToolkitDeviceConfigure(int32_t channel, Vonda_DEVICE* device);
/* The WLAN configuration of the connected VCI whose logical number is logicalNumber (texts of
 * 7 characters at least for addresses and masks, of 2 for network names, of 5 for keys when an
 * encoding is given). The infrastructure part counts when DHCP is set or both its address and
 * mask are given. The sixth and fifteenth texts are not read. */
VONDA_EXPORT int32_t VondaToolkitConfigurePodVonda(
    const char* logicalNumber, const char* logicalName, int32_t infraDhcp, const char* infraAddress,
    const char* infraMask, const char* unused6, const char* infraSsid, const char* infraEncoding,
    const char* infraKey, const char* radiusServer, const char* radiusUser,
    const char* radiusPassword, const char* adhocAddress, const char* adhocMask,
    const char* unused15, const char* adhocSsid, const char* adhocEncoding, const char* adhocKey,
    int32_t channel);
/* The same from a WLAN block (its flags say which parts it carries; its MAC texts are not
 * read); the first value is not read. */
VONDA_EXPORT int32_t VondaToolkitConfigurePodVondaEx(int32_t unused, const char* logicalName,
                                                     const VCIWlanEx* wlan, int32_t channel);
/* LAN address, mask and gateway of the connected VCI; the address "DHCP" or "AUTO" (any case)
 * stands for those modes. The VCI is disconnected afterwards. */
VONDA_EXPORT int32_t VondaToolkitSetPodVondaLANParameters(const char* address, const char* mask,
                                                          const char* gateway, int32_t channel);
VONDA_EXPORT int32_t VondaToolkitDeviceSetFlag(int32_t channel, const char* flag);
VONDA_EXPORT int32_t VondaToolkitSetPodVondaFlag(const char* flag, int32_t unused, int32_t channel);
/* *value is 1 when the VCI's flags hold the name (without case), else 0. */
VONDA_EXPORT int32_t VondaToolkitDeviceGetFlag(int32_t channel, const char* name, int32_t* value);
VONDA_EXPORT int32_t VondaToolkitGetPodVondaFlag(const char* name, int32_t channel, int32_t* value);
/* Factory settings for the VCI selected on the channel (1 s pause afterwards). */
VONDA_EXPORT int32_t VondaToolkitDeviceFactoryReset(int32_t channel);
VONDA_EXPORT int32_t VondaToolkitSetFactorySettings(const char* serial, int32_t channel);
/* Forgets the VCI with this serial number. */
VONDA_EXPORT int32_t VondaToolkitDeviceDeRegister(const char* serial);
VONDA_EXPORT int32_t VondaToolkitDeRegisterPodVonda(const char* serial);
/* Registers or changes a VCI reached by address ("serial/number" as its first text). */
VONDA_EXPORT int32_t VondaToolkitSetRemoteDevice(const char* serial, const char* address,
                                                 const char* location, int32_t activate);
VONDA_EXPORT int32_t VondaToolkitDeviceLock(int32_t channel, const char* name,
                                            const char* application, const char* reason);
VONDA_EXPORT int32_t VondaToolkitLockPodVonda(const char* name, const char* application,
                                              const char* reason, int32_t channel);
/* Restarts the VCI and disconnects the channel. */
VONDA_EXPORT int32_t VondaToolkitRestartDevice(int32_t channel);
/* WLAN mode: 1 ad hoc (street), 2 infrastructure (garage). The set functions take the mode
 * first: of the VCI only, of the VCI and the tester, or of the tester. */
VONDA_EXPORT int32_t VondaToolkitGetWLANMode(int32_t channel, int32_t* mode);
VONDA_EXPORT int32_t VondaToolkitSetPodlinkWLANMode(int32_t mode, int32_t channel);
VONDA_EXPORT int32_t VondaToolkitSetWLANMode(int32_t mode, int32_t channel);
VONDA_EXPORT int32_t VondaToolkitGetTesterWLANMode(int32_t* mode);
VONDA_EXPORT int32_t VondaToolkitSetTesterWLANMode(int32_t mode);
VONDA_EXPORT int32_t VondaToolkitGetRegion(int32_t channel, char** region);
VONDA_EXPORT int32_t VondaToolkitSetRegion(int32_t channel, const char* region);
/* Not supported: 999; the arguments are not read. */
VONDA_EXPORT int32_t VondaToolkitGetWLANLinkStatus(int32_t channel, int32_t* status);

/* Applications on the VCI: started attached, or detached when detach is not 0. */
VONDA_EXPORT int32_t VondaToolkitApplicationStart(int32_t channel, const char* application,
                                                  int32_t detach);
VONDA_EXPORT int32_t VondaToolkitApplicationStop(int32_t channel);
/* These two pause 250 ms after the start ("KASTOR" starts without the pause). */
VONDA_EXPORT int32_t VondaToolkitStartApplication(const char* application, int32_t channel);
VONDA_EXPORT int32_t VondaToolkitStartApplicationDetached(const char* application, int32_t channel);
VONDA_EXPORT int32_t VondaToolkitStopApplication(int32_t channel);
/* Files. Local paths may be relative to the current folder; a local file to send must be
 * readable (else VONDA_ERR_NO_LOCAL_FILE). Texts are required: NULL or empty gives 599. */
VONDA_EXPORT int32_t VondaToolkitApplicationUpload(int32_t channel, const char* localFile,
                                                   const char* target);
/* The VCI restarts after the update unless reboot is 0. */
VONDA_EXPORT int32_t VondaToolkitUpdateFirmware(int32_t channel, const char* package,
                                                int32_t reboot);
VONDA_EXPORT int32_t VondaToolkitDownloadFileFromDevice(int32_t channel, const char* vciFile,
                                                        const char* localFile);
VONDA_EXPORT int32_t VondaToolkitDeleteFileOnDevice(int32_t channel, const char* vciFile);
VONDA_EXPORT int32_t VondaToolkitDeleteDirectoryOnDevice(int32_t channel, const char* folder);
/* The earlier forms, channel last; NULL gives 599 (the two delete functions pass it on). */
VONDA_EXPORT int32_t VondaToolkitUploadFirmwareToPodVonda(const char* localFile, const char* target,
                                                          int32_t channel);
VONDA_EXPORT int32_t VondaToolkitUploadArchiveToPodVonda(const char* localArchive,
                                                         const char* target, int32_t channel);
VONDA_EXPORT int32_t VondaToolkitUpdatePodVondaSoftware(const char* package, const char* text,
                                                        int32_t channel);
VONDA_EXPORT int32_t VondaToolkitUpdatePodVondaSoftwareDirect(const char* package, const char* text,
                                                              int32_t channel);
VONDA_EXPORT int32_t VondaToolkitDownloadFileFromPodVonda(const char* vciFile,
                                                          const char* localFile, int32_t channel);
VONDA_EXPORT int32_t VondaToolkitDeleteFileFromPodVonda(const char* vciFile, int32_t channel);
VONDA_EXPORT int32_t VondaToolkitDeleteDirectory(const char* folder, int32_t channel);
/* The special update files waiting for the VCI, separated by ";". */
VONDA_EXPORT int32_t VondaToolkitGetSpecialUpdateFiles(int32_t channel, char** files);

/* The VCI's display, LEDs, buzzer and progress bar; NULL symbol or text gives 599 in the
 * DeviceMmi forms and is sent as an empty text by the earlier ones. */
VONDA_EXPORT int32_t VondaToolkitDeviceMmiSymbol(int32_t channel, int32_t slot, const char* symbol);
VONDA_EXPORT int32_t VondaToolkitDisplaySymbolOnPodVondaLCD(const char* symbol, int32_t slot,
                                                            int32_t channel);
VONDA_EXPORT int32_t VondaToolkitDeviceMmiText(int32_t channel, int32_t line, const char* text);
VONDA_EXPORT int32_t VondaToolkitDisplayTextOnPodVondaLCD(int32_t line, const char* text,
                                                          int32_t channel);
VONDA_EXPORT int32_t VondaToolkitDeviceMmiClear(int32_t channel);
VONDA_EXPORT int32_t VondaToolkitClearOnPodVondaLCD(int32_t channel);
VONDA_EXPORT int32_t VondaToolkitDeviceMmiLED(int32_t channel, int32_t led, int32_t on);
VONDA_EXPORT int32_t VondaToolkitSetPodVondaLED(int32_t led, int32_t on, int32_t channel);
VONDA_EXPORT int32_t VondaToolkitDeviceMmiBuzzer(int32_t channel, int32_t duration);
VONDA_EXPORT int32_t VondaToolkitSetBuzzer(int32_t duration, int32_t channel);
VONDA_EXPORT int32_t VondaToolkitDeviceMmiLedStatus(int32_t channel, int32_t mode);
VONDA_EXPORT int32_t VondaToolkitSetLedStatus(int32_t channel, int32_t mode);
VONDA_EXPORT int32_t VondaToolkitDeviceMmiProgress(int32_t channel, int32_t percent);
VONDA_EXPORT int32_t VondaToolkitSetProgressOnPodVonda(int32_t channel, int32_t percent);
VONDA_EXPORT int32_t VondaToolkitDeviceMmiBlockDisplay(int32_t channel, int32_t duration);
/* A picture: the bytes of the file of that name, else the text itself when it is hexadecimal
 * digits, else the bytes of the text; sent as upper-case hexadecimal digits. */
VONDA_EXPORT int32_t VondaToolkitDeviceMmiPicture(int32_t channel, const char* picture);
VONDA_EXPORT int32_t VondaToolkitShowPicture(int32_t channel, const char* picture);
/* Not supported: 999; nothing is written. Exported under this plain name (ELF has no
 * type-decorated names). */
VONDA_EXPORT int32_t VondaToolkitDeviceMmiGetKeys(int32_t channel, uint32_t* keys);

/* Self-test result codes: 1 passed (also r1 8 without errors), 2 failed (r1 9), 3 errors
 * (r1 8 with errors), 7 (r1 7), 8 no result readable; the progress and the synchronous run
 * add 5 (not started, not finished in time, progress unreadable) and 6 (connection refused). */
/* Starts the self-test package (as given, else by name in the self-test package folder);
 * *value becomes 0. */
VONDA_EXPORT int32_t VondaToolkitExecuteSelftest(const char* package, int32_t* value,
                                                 int32_t channel);
/* Returns a status, not a result code: 0 while running (*progress 0 to 100), the self-test
 * result code when finished (*progress 101), 5 otherwise. */
VONDA_EXPORT int32_t VondaToolkitGetSelftestProgress(int32_t channel, int32_t* progress);
/* The result code and the error and warning counts; the third argument is not written. */
VONDA_EXPORT int32_t VondaToolkitGetSelftestResult(int32_t channel, int32_t* code, int32_t* unused,
                                                   int32_t* errors, int32_t* warnings);
/* The path of the last self-test log. */
VONDA_EXPORT int32_t VondaToolkitGetLogfile(int32_t channel, char** path);
/* The whole self-test: connects as "SelfTest" when the channel is not connected, starts it,
 * polls its progress every 2 s, at most 120 times, and disconnects what it connected. */
VONDA_EXPORT int32_t VondaToolkitExecuteSelftestSync(const char* package, int32_t channel,
                                                     int32_t* code);

/* Selection, connection and channel state.
 *
 * A channel is 0 to 19; channels 18 and 19 are the toolkit programs' own (no automatic
 * update, no language set, no locale reset on connect; 19 connects with the internal flag).
 * A device number text is read from its leading decimal digits (none give 0): a logical number
 * as two digits ("%02d") or a serial number as six ("%06d"). Every connect function may first
 * ask the user before connecting a remote VCI (533 when the user declines), sets the VCI's
 * language afterwards and resets the process's locale to "C"; the older forms take the same
 * arguments in another order. */
/* type 0 selects the serial VCI, any other a network VCI by number. */
VONDA_EXPORT int32_t VondaToolkitSelectDevice(int32_t channel, const char* number, int32_t type);
/* medium is traced only. */
VONDA_EXPORT int32_t VondaToolkitSelectVCI(const char* name, int32_t type, int32_t medium,
                                           int32_t channel);
/* Runs the key finder on the channel's selected VCI; 531 without a selected serial number. */
VONDA_EXPORT int32_t VondaToolkitKeyFinder(int32_t channel);
VONDA_EXPORT int32_t VondaToolkitConnect(int32_t channel, const char* application);
/* Attaches again to a VCI this tester still holds. */
VONDA_EXPORT int32_t VondaToolkitReconnect(int32_t channel, const char* application);
VONDA_EXPORT int32_t VondaToolkitConnectTesterToVCI(const char* application, int32_t channel);
VONDA_EXPORT int32_t VondaToolkitReConnectTesterToVCI(const char* application, int32_t channel);
/* The channel counts as no longer held by the process, whatever the result. */
VONDA_EXPORT int32_t VondaToolkitDisconnect(int32_t channel);
VONDA_EXPORT int32_t VondaToolkitDisconnectTesterFromVCI(int32_t channel);
/* Flags of the channel's VCI: connected, and present (visible and connected). */
VONDA_EXPORT int32_t VondaToolkitIsChannelConnected(int32_t channel, int32_t* connected);
VONDA_EXPORT int32_t VondaToolkitIsToolkitConnected(int32_t channel, int32_t* connected);
VONDA_EXPORT int32_t VondaToolkitIsDevicePresent(int32_t channel, int32_t* present);
VONDA_EXPORT int32_t VondaToolkitGetPodVondaPresentFlag(int32_t channel, int32_t* present);
/* The connection state of a VCI by serial number (decimal text): 2 connected by this process's
 * server; when visible, 1 available and 3 reserved or busy; else 0. */
VONDA_EXPORT int32_t VondaToolkitGetConnectionState(const char* serialNumber, int32_t* state);

/* Lists and information.
 *
 * Arrays come new (free them with VondadeviceDeleteArray, VondaToolkitDeleteArrayOfVCIStruct,
 * VondaToolkitDeleteArrayOfVCIStructEx or VondaToolkitDeleteArrayOfSoftwareInfo); an empty list
 * is a NULL pointer. A list holding two VCIs with one logical number answers 930, with one
 * address 931, and is delivered all the same. Records passed in are the caller's: they are
 * initialised (VondadeviceInit, or zeroed) and filled; 531 when the server knows no VCI for
 * the query, 512 for a connected-device query on a channel that is not connected. */
/* active 0: every known VCI; above 0: the visible ones after that many discovery passes.
 * *devices is released first when it holds an array. */
VONDA_EXPORT int32_t VondaToolkitGetDeviceList(int32_t active, Vonda_DEVICE*** devices);
VONDA_EXPORT int32_t VondaToolkitGetSelectedDevice(int32_t channel, Vonda_DEVICE* device);
/* Releases what the record held first (VondadeviceClear). */
VONDA_EXPORT int32_t VondaToolkitGetConnectedDevice(int32_t channel, Vonda_DEVICE* device);
/* A new record in *device (free it with VondadeviceFree), also when the query fails. */
VONDA_EXPORT int32_t VondaToolkitDeviceGetSelected(int32_t channel, Vonda_DEVICE** device);
VONDA_EXPORT int32_t VondaToolkitDeviceGetConnected(int32_t channel, Vonda_DEVICE** device);
/* The older lists: *list must be NULL on entry; otherwise it is set to NULL (the earlier list
 * is not released), the list is delivered and the answer is 599. */
VONDA_EXPORT int32_t VondaToolkitGetListOfRegisteredPodVondas(VCIStruct*** list);
VONDA_EXPORT int32_t VondaToolkitGetListOfRegisteredPodVondasEx(VCIStructEx*** list);
/* The visible VCIs after one discovery pass. */
VONDA_EXPORT int32_t VondaToolkitGetVCITable(VCIStruct*** list);
VONDA_EXPORT int32_t VondaToolkitGetVCITableEx(VCIStructEx*** list);
VONDA_EXPORT int32_t VondaToolkitGetSelectedVCI(int32_t channel, VCIStruct* vci);
VONDA_EXPORT int32_t VondaToolkitGetSelectedVCIEx(int32_t channel, VCIStructEx* vci);
VONDA_EXPORT int32_t VondaToolkitGetConnectedVCI(int32_t channel, VCIStruct* vci);
VONDA_EXPORT int32_t VondaToolkitGetConnectedVCIEx(int32_t channel, VCIStructEx* vci);
/* A visible network VCI by number and its software list. mode bit 1 (2) reads the list from
 * the VCI, connecting it for the call (as application "vxserver") when it is not connected. */
VONDA_EXPORT int32_t VondaToolkitGetDeviceInfo(int32_t number, int32_t mode, Vonda_DEVICE* device,
                                               SoftwareInfo*** software);
VONDA_EXPORT int32_t VondaToolkitGetVciInfo(int32_t number, int32_t mode, VCIStructEx* vci,
                                            SoftwareInfo*** software);
/* The software list of the channel's VCI. */
VONDA_EXPORT int32_t VondaToolkitGetDeviceSoftwareInfo(int32_t channel, SoftwareInfo*** software);
VONDA_EXPORT int32_t VondaToolkitGetPodVondaSoftwareInfo(int32_t channel, SoftwareInfo*** software);
/* Resets the visibility of the VCIs selected on channels 0 to 14. */
VONDA_EXPORT int32_t VondaToolkitUpdateDeviceList(void);
/* Texts in *text, freed with VondaToolkitDeleteChar: the computer's name, the toolkit's version
 * text. */
VONDA_EXPORT int32_t VondaToolkitGetTesterID(char** text);
VONDA_EXPORT int32_t VondaToolkitGetToolkitAPIVersion(char** text);
/* The toolkit's and the VCIs' language codes into buffer (at most VONDA_TEXT_CAP bytes). */
VONDA_EXPORT int32_t VondaToolkitGetToolkitLanguage(char* buffer);
VONDA_EXPORT int32_t VondaToolkitGetDeviceLanguage(char* buffer);
VONDA_EXPORT int32_t VondaToolkitCheckLanguage(int32_t channel);
/* 0 when the query fails. */
VONDA_EXPORT int32_t VondaToolkitDeviceGetBrand(int32_t channel, int32_t* brand);
/* The voltage of a pin in millivolts; 0 when the query fails. */
VONDA_EXPORT int32_t VondaToolkitGetDeviceVoltage(int32_t channel, int32_t pin, int32_t flag,
                                                  int32_t* millivolts);
VONDA_EXPORT int32_t VondaToolkitPmGetVoltage(int32_t channel, int32_t pin, int32_t flag,
                                              int32_t* millivolts);
/* The state of the channel's VCI for an icon: its logical number (-1 none, -2 the serial VCI),
 * serial number, state (0 absent, 1 available, 2 connected), medium (0 cable, 1 WLAN ad hoc,
 * 2 infrastructure, 3 other WLAN) and whether the channel's VCI was selected automatically. */
VONDA_EXPORT int32_t VondaToolkitGetIconInformation(int32_t channel, int32_t* number,
                                                    int32_t* serialNumber, int32_t* state,
                                                    int32_t* medium, int32_t* autoselected);
/* The connected VCI's record, as VondaToolkitGetConnectedVCI and ...Ex. */
VONDA_EXPORT int32_t VondaToolkitGetPodVondaConfiguration(int32_t channel, VCIStruct* vci);
VONDA_EXPORT int32_t VondaToolkitGetPodVondaConfigurationEx(int32_t channel, VCIStructEx* vci);

#ifdef __cplusplus
}
#endif

#endif
