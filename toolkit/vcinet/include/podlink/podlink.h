/* The VCI command interface library Podlink: one handle per VCI target and its command
 * connection, one export per command of the VCI's text protocol (TCP 4349).
 *
 * Results: 0 success, -1 failure (a few getters a length or -3); the VCI's three-digit reply
 * code, or a code 300 to 316 of the library, stays in the handle (vciDataGetResponseCode):
 *   100..199 success  200..299 refused by the VCI  301 wrong arguments  302 memory
 *   303 no reply  304 no connection and none may be made  305 nothing to connect to
 *   306 no answer to ping  308 socket broken  309 connection busy (mutex time-out)
 *   310 connection mutex abandoned  313 wrong serial number  315 no welcome line
 * Texts given to the command exports must not hold CR or LF (301, nothing sent); the direct
 * sends pass their line on unchanged. No export lets an exception or a signal escape. */
#ifndef PODLINK_PODLINK_H
#define PODLINK_PODLINK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PODLINK_BUILD)
#define PODLINK_API __attribute__((visibility("default")))
#else
#define PODLINK_API
#endif

/* A VCI target and its connection; null is no handle. */
typedef void* VciHandle;

/* The caller's trace sink: kind, text, its length, the VCI address ("" without a handle), the
 * logical number, the socket and the line header. The result is not used. */
typedef int32_t (*VciTraceCallback)(int32_t kind, const char* text, int32_t length,
                                    const char* address, int32_t number, int32_t socket,
                                    const char* header);

/* One VCI found by discovery: 420 bytes, little-endian, every integer 32 bits. */
typedef struct VciDeviceAnswer {
    int32_t size;              /* 0: always 420 */
    uint32_t flags;            /* 4: power 0x2 Ext, 0x4 Bat, 0xA Eth; 0x100 DIAG, 0x200 DIDA;
                                  0x1000 requested, 0x2000 heard; 0x4000 multicast, 0x8000 broadcast */
    int32_t number;            /* 8: logical number */
    int32_t state;             /* 12: VciState */
    int32_t discoveryMedium;   /* 16: 1 LAN, 2 WLAN channel; 0 for CONN GETMCINFO */
    int32_t interfaceKind;     /* 20: PC interface 1 LAN, 2 WLAN */
    int32_t isLan;             /* 24: the VCI's medium word is "LAN" */
    int32_t prefixLength;      /* 28 */
    int32_t wlanMode;          /* 32: 0 none, 1 adhoc, 2 infrastructure */
    int32_t boardCode;         /* 36 */
    int32_t hardwareVersion;   /* 40 */
    int32_t byMulticast;       /* 44 */
    char serial[16];           /* 48 */
    char text7[18];            /* 64 */
    char text8[18];            /* 82 */
    char address[16];          /* 100 */
    char interfaceAddress[16]; /* 116 */
    char unused[32];           /* 132: not written */
    char clientName[32];       /* 164 */
    char applicationName[32];  /* 196 */
    char freeText[32];         /* 228 */
    char text13[32];           /* 260 */
    char status[128];          /* 292: "AP:%s;WQ:%s;VB:%s;RC:%s;" */
} VciDeviceAnswer;

#ifdef __cplusplus
#define PODLINK_STATIC_ASSERT static_assert
#else
#define PODLINK_STATIC_ASSERT _Static_assert
#endif
PODLINK_STATIC_ASSERT(sizeof(VciDeviceAnswer) == 420, "VciDeviceAnswer is 420 bytes");
PODLINK_STATIC_ASSERT(offsetof(VciDeviceAnswer, serial) == 48, "serial at 48");
PODLINK_STATIC_ASSERT(offsetof(VciDeviceAnswer, text8) == 82, "text8 at 82");
PODLINK_STATIC_ASSERT(offsetof(VciDeviceAnswer, interfaceAddress) == 116, "interface at 116");
PODLINK_STATIC_ASSERT(offsetof(VciDeviceAnswer, clientName) == 164, "client at 164");
PODLINK_STATIC_ASSERT(offsetof(VciDeviceAnswer, text13) == 260, "text13 at 260");
PODLINK_STATIC_ASSERT(offsetof(VciDeviceAnswer, status) == 292, "status at 292");

/* ---- handles and their data ---- */
PODLINK_API VciHandle vciDataInit(void);
PODLINK_API int32_t vciDataDeinit(VciHandle handle);
PODLINK_API int32_t vciDataDeinitUrgent(VciHandle handle);
PODLINK_API VciHandle vciDataCopyHandle(VciHandle handle);
PODLINK_API int32_t vciDataCopyRelease(VciHandle copy);
PODLINK_API int32_t vciDataSetVciIpAddress(VciHandle handle, const char* address);
PODLINK_API int32_t vciDataGetVciIpAddress(VciHandle handle, char* buffer, int32_t size);
PODLINK_API int32_t vciDataSetColorNumber(VciHandle handle, int32_t number);
PODLINK_API int32_t vciDataGetColorNumber(VciHandle handle, int32_t* number);
PODLINK_API int32_t vciDataSetSerialNumber(VciHandle handle, const char* serial);
PODLINK_API int32_t vciDataGetSerialNumber(VciHandle handle, char* buffer, int32_t size);
PODLINK_API int32_t vciDataSetFilterSerialNumber(VciHandle handle, const char* serial);
/* buffer: at least 7 bytes */
PODLINK_API int32_t vciDataGetConnectedSerialNumber(VciHandle handle, char* buffer);
PODLINK_API int32_t vciDataGetConnectedColorNumber(VciHandle handle, int32_t* number);
PODLINK_API int32_t vciDataGetConnectedBoardCode(VciHandle handle, int32_t* boardCode);
PODLINK_API int32_t vciDataIsConnectedViaWLan(VciHandle handle, int32_t* viaWlan);
/* -100 on success, 0 for an invalid handle */
PODLINK_API int32_t vciDataSetFnTrace(VciHandle handle, VciTraceCallback callback);
PODLINK_API int32_t vciDataGetLength(VciHandle handle);
PODLINK_API int32_t vciDataGetResponseCode(VciHandle handle);
PODLINK_API int32_t vciDataRestoreResponseCode(VciHandle handle, int32_t code);
PODLINK_API int32_t vciDataGetResponseText(int32_t code, char* buffer, int32_t size);
PODLINK_API int32_t vciNetHostName(char* buffer, int32_t size);
PODLINK_API uint32_t vciGetDllVersion(void);

/* ---- raw lines ---- */
PODLINK_API int32_t vciDirectSend(VciHandle handle, const char* line, char* reply, int32_t size);
PODLINK_API int32_t vciDirectSendBuffer(VciHandle handle, const char* line, const char* data,
                                        int32_t length, char* reply, int32_t size);

/* ---- trace ---- */
PODLINK_API void vciTracef(VciHandle handle, int32_t kind, const char* format, ...);
PODLINK_API VciTraceCallback vciMulticastSetFnTrace(VciTraceCallback callback);

/* ---- CONN and ANALYSE ---- */
PODLINK_API int32_t vciConnGetStatus(VciHandle handle, char* field1, int32_t size1, char* field2,
                                     int32_t size2, char* field3, int32_t size3);
PODLINK_API int32_t vciConnAttach(VciHandle handle, const char* client, const char* application);
PODLINK_API int32_t vciConnReattach(VciHandle handle, const char* client, const char* application);
PODLINK_API int32_t vciConnResetStatus(VciHandle handle);
PODLINK_API int32_t vciConnStoreInfo(VciHandle handle, const char* text);
PODLINK_API int32_t vciConnReadInfo(VciHandle handle, char* buffer, int32_t size);
PODLINK_API int32_t vciConnKeepAlive(VciHandle handle);
PODLINK_API int32_t vciConnSetDate(VciHandle handle, int32_t date);
PODLINK_API int32_t vciConnGetMcInfo(VciHandle handle, char* buffer, int32_t size);
/* how: 2 closed with CONN CLOSE, 1 nothing to close or closed without it, 0 invalid handle */
PODLINK_API int32_t vciConnCloseInternal(VciHandle handle, int32_t* how);
PODLINK_API int32_t vciConnClose(VciHandle handle);
PODLINK_API int32_t vciInternalWaitUntilAvailable(VciHandle handle);
PODLINK_API int32_t vciSystemCheckConnectionCount(VciHandle handle, int32_t open);
PODLINK_API int32_t vciAnalysePing(VciHandle handle, const char* host, int32_t count,
                                   int32_t* first, int32_t* second);
PODLINK_API int32_t vciAnalyseNetwork(VciHandle handle, int32_t level);
PODLINK_API int32_t vciAnalyseMbCast(VciHandle handle, int32_t on);

/* ---- library start and end ---- */
PODLINK_API int32_t netInit(void);
PODLINK_API int32_t netExit(void);

#ifdef __cplusplus
}
#endif

#endif
