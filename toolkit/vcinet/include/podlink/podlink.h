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
/* the reply of CONN GETMCINFO read as a discovery answer (medium and interface kind 0,
 * interface address "127.0.0.1"); the record is zeroed first */
PODLINK_API int32_t vciConnGetMcData(VciHandle handle, VciDeviceAnswer* answer);
/* how: 2 closed with CONN CLOSE, 1 nothing to close or closed without it, 0 invalid handle */
PODLINK_API int32_t vciConnCloseInternal(VciHandle handle, int32_t* how);
PODLINK_API int32_t vciConnClose(VciHandle handle);
PODLINK_API int32_t vciInternalWaitUntilAvailable(VciHandle handle);
PODLINK_API int32_t vciSystemCheckConnectionCount(VciHandle handle, int32_t open);
PODLINK_API int32_t vciAnalysePing(VciHandle handle, const char* host, int32_t count,
                                   int32_t* first, int32_t* second);
PODLINK_API int32_t vciAnalyseNetwork(VciHandle handle, int32_t level);
PODLINK_API int32_t vciAnalyseMbCast(VciHandle handle, int32_t on);

/* ---- FILE: contents travel as base64 lines; 203 a VCI name with '-', 307 local file missing,
 * 312 local file not created, 242 / 314 not found, 185 extraction cut the connection ---- */
PODLINK_API int32_t vciFileUploadFile(VciHandle handle, const char* localPath, const char* vciName);
PODLINK_API int32_t vciFileDownload(VciHandle handle, const char* vciName, char* buffer,
                                    int32_t size);
PODLINK_API int32_t vciFileDownloadFile(VciHandle handle, const char* vciPath,
                                        const char* localPath);
/* *buffer: the bytes and a NUL, freed with vciBufferFree; null when nothing came */
PODLINK_API int32_t vciFileDownloadBuffer(VciHandle handle, const char* vciPath, char** buffer);
PODLINK_API int32_t vciBufferFree(void* buffer);
PODLINK_API int32_t vciFileExtract(VciHandle handle, const char* vciName);
PODLINK_API int32_t vciFileVerify(VciHandle handle, const char* vciName);
PODLINK_API int32_t vciFileDelete(VciHandle handle, const char* vciPath);
PODLINK_API int32_t vciFileList(VciHandle handle, const char* dir, char* buffer, int32_t size);
PODLINK_API int32_t vciFileGetSpace(VciHandle handle, int64_t* space);
PODLINK_API int32_t vciFileVersion(VciHandle handle, const char* name);
PODLINK_API int32_t vciFileMkDir(VciHandle handle, const char* dir);
PODLINK_API int32_t vciFileRmDir(VciHandle handle, const char* dir);
PODLINK_API int32_t vciFileChDir(VciHandle handle, const char* dir);
PODLINK_API int32_t vciFilePwd(VciHandle handle, char* buffer, int32_t size);
/* at most 32 levels deep, else 301 */
PODLINK_API int32_t vciFileDeleteDirectory(VciHandle handle, const char* dir);

/* ---- LAN; COMMIT and CLEAR without a reply: code 180, closed without CONN CLOSE ---- */
PODLINK_API int32_t vciLanGetIpAddr(VciHandle handle, char* buffer, int32_t size);
/* at most 18 characters, else 301; "/0" is sent as "/24" */
PODLINK_API int32_t vciLanSetIpAddr(VciHandle handle, const char* address);
PODLINK_API int32_t vciLanGetMacAddr(VciHandle handle, char* buffer, int32_t size);
PODLINK_API int32_t vciLanGetGateway(VciHandle handle, char* buffer, int32_t size);
PODLINK_API int32_t vciLanSetGateway(VciHandle handle, const char* gateway);
PODLINK_API int32_t vciLanCommit(VciHandle handle);
PODLINK_API int32_t vciLanClear(VciHandle handle);

/* ---- PM; voltage channels 100 KLINE1 .. 114 BAT_CC ---- */
PODLINK_API int32_t vciPmGetVoltage(VciHandle handle, int32_t channel, int32_t blocking,
                                    int32_t* value);
PODLINK_API int32_t vciPmWatchdog(VciHandle handle, int32_t on);
PODLINK_API int32_t vciPmReset(VciHandle handle);
PODLINK_API int32_t vciPmPowerdown(VciHandle handle, int32_t wakeOnCan);
PODLINK_API int32_t vciPmWakeupData(VciHandle handle, char* buffer, int32_t size);
/* source 1 B, 2 C, 3 E; kind 1 I, 2 S, 3 F */
PODLINK_API int32_t vciPmGetPowerStatusEx(VciHandle handle, int32_t* a, int32_t* b, int32_t* c,
                                          int32_t* state, int32_t* source, int32_t* kind);
PODLINK_API int32_t vciPmGetPowerStatus(VciHandle handle, int32_t* state);

/* ---- SECURITY ---- */
PODLINK_API int32_t vciSecurityLock(VciHandle handle, const char* text);
PODLINK_API int32_t vciSecurityAuth(VciHandle handle, const char* text, char* buffer, int32_t size);

/* ---- SYSTEM ---- */
/* data up to its first NUL within length (at least 32); an LF in it is refused (301) */
PODLINK_API int32_t vciSystemShowSymbol(VciHandle handle, int32_t symbol, const char* data,
                                        int32_t length);
PODLINK_API int32_t vciSystemShowPicture(VciHandle handle, const char* path);
PODLINK_API int32_t vciSystemShowText(VciHandle handle, int32_t line, const char* text);
PODLINK_API int32_t vciSystemShowProgressBar(VciHandle handle, int32_t value);
PODLINK_API int32_t vciSystemClearScreen(VciHandle handle);
PODLINK_API int32_t vciSystemTestDisplay(VciHandle handle, int32_t value);
PODLINK_API int32_t vciSystemBlockDisplay(VciHandle handle, int32_t value);
PODLINK_API int32_t vciSystemSetLed(VciHandle handle, int32_t led, const char* state);
PODLINK_API int32_t vciSystemSetLedRunMode(VciHandle handle, int32_t mode);
PODLINK_API int32_t vciSystemSetBuzzer(VciHandle handle, int32_t durationMs);
PODLINK_API int32_t vciSystemGetSerialNumber(VciHandle handle, char* buffer, int32_t size);
PODLINK_API int32_t vciSystemSetName(VciHandle handle, const char* number);
PODLINK_API int32_t vciSystemGetName(VciHandle handle, char* buffer, int32_t size);
PODLINK_API int32_t vciSystemFactoryDefaults(VciHandle handle);
PODLINK_API int32_t vciSystemSetFlag(VciHandle handle, const char* flag);
PODLINK_API int32_t vciSystemGetFlag(VciHandle handle, char* buffer, int32_t size);
PODLINK_API int32_t vciSystemGetHwInfo(VciHandle handle, char* buffer, int32_t size);
PODLINK_API int32_t vciSystemSetLanguage(VciHandle handle, const char* language);
PODLINK_API int32_t vciSystemCheckLanguage(VciHandle handle, const char* language);
PODLINK_API int32_t vciSystemSetPairingMode(VciHandle handle, int32_t value);
PODLINK_API int32_t vciSystemGetButtonStatus(VciHandle handle, int32_t* value);
PODLINK_API int32_t vciSystemSetCastMode(VciHandle handle, int32_t first, int32_t second);
PODLINK_API int32_t vciSystemGetCastMode(VciHandle handle, int32_t* first, int32_t* second);
PODLINK_API int32_t vciSystemAnalyze(VciHandle handle, const char* text);

/* ---- MACRO, UTASK ---- */
PODLINK_API int32_t vciToolKeyFinder(VciHandle handle);
PODLINK_API int32_t vciUtaskStart(VciHandle handle, const char* task, int32_t detached);
PODLINK_API int32_t vciUtaskStop(VciHandle handle);

/* ---- WLAN; mode 1 ADHOC, 2 INFRASTRUCTURE; channels 1..14 as MHz ---- */
PODLINK_API int32_t vciWlanGetIpAddr(VciHandle handle, int32_t mode, char* buffer, int32_t size);
PODLINK_API int32_t vciWlanSetIpAddr(VciHandle handle, int32_t mode, const char* address);
PODLINK_API int32_t vciWlanSetGateway(VciHandle handle, const char* gateway);
PODLINK_API int32_t vciWlanGetGateway(VciHandle handle, char* buffer, int32_t size);
PODLINK_API int32_t vciWlanSetEssid(VciHandle handle, int32_t mode, const char* ssid);
PODLINK_API int32_t vciWlanGetEssid(VciHandle handle, int32_t mode, char* buffer, int32_t size);
PODLINK_API int32_t vciWlanSelectKey(VciHandle handle, int32_t mode, const char* key);
/* slots 1, 2 WEP, 16, 32 WPA2; 316 for a key whose bytes hold CR or LF; never traced */
PODLINK_API int32_t vciWlanSetKey(VciHandle handle, int32_t slot, const char* key);
PODLINK_API int32_t vciWlanGetMacAddr(VciHandle handle, char* buffer, int32_t size);
PODLINK_API int32_t vciWlanSetMode(VciHandle handle, int32_t mode);
PODLINK_API int32_t vciWlanGetMode(VciHandle handle, int32_t* mode);
PODLINK_API int32_t vciWlanGetLinkStatusEx(VciHandle handle, int32_t* status, char* modeLetter,
                                           int32_t* value, char* text, int32_t textSize);
PODLINK_API int32_t vciWlanGetLinkStatus(VciHandle handle, int32_t* status);
PODLINK_API int32_t vciWlanCommit(VciHandle handle);
PODLINK_API int32_t vciWlanClear(VciHandle handle);
PODLINK_API int32_t vciWlanSetRegion(VciHandle handle, const char* region);
PODLINK_API int32_t vciWlanGetRegion(VciHandle handle, char* buffer, int32_t size);
PODLINK_API int32_t vciWlanSetFrequency(VciHandle handle, int32_t channel);
PODLINK_API int32_t vciWlanGetFrequency(VciHandle handle, int32_t* channel);

/* ---- self-test progress on TCP 4002: PS=n gives n, 101 END, 102 connecting, 103 asked,
 * 104 malformed, 105 no or unknown answer, 106 invalid handle ---- */
PODLINK_API int32_t vciToolSelfDiagProgress(VciHandle handle, int32_t* progress);

/* ---- discovery: filter 255 all, 0..254 a number, 256..999999 a serial; flags 0x01/0x02
 * multicast on LAN/WLAN interfaces, 0x10/0x20 broadcast; results sorted by number and address;
 * 0 when there are more answers than room ---- */
PODLINK_API int32_t vciMulticastSearch(int32_t filter, int32_t passes, VciDeviceAnswer* answers,
                                       int32_t room, const char* lanAddress,
                                       const char* wlanAddress, int32_t flags);
/* listens without a request, broadcast ways first */
PODLINK_API int32_t vciMulticastWait(int32_t filter, int32_t passes, VciDeviceAnswer* answers,
                                     int32_t room, const char* lanAddress, const char* wlanAddress,
                                     int32_t flags);

/* information mode: the request carries `text` (letters such as "LWV") after the filter; the
 * answer's rest goes into the buffer; one per way (broadcast, then multicast) whose answer came */
PODLINK_API int32_t vciMulticastInfo(int32_t filter, int32_t passes, char* buffer, int32_t size,
                                     const char* lanAddress, const char* wlanAddress,
                                     const char* text, int32_t flags);
/* an observer listens without requests on the multicast or the broadcast ways (not both) and
 * keeps its sockets; each wait is one listening window (20 s, or 0.5 s after the last answer);
 * -1 when the sockets cannot be set up again after the PC's interfaces changed */
typedef struct VciDiscoveryContext VciDiscoveryContext;
PODLINK_API VciDiscoveryContext* vciMbcObserverInit(int32_t filter, const char* lanAddress,
                                                    const char* wlanAddress, int32_t flags);
PODLINK_API int32_t vciMbcObserverWait(VciDiscoveryContext* observer, VciDeviceAnswer* answers,
                                       int32_t room);
PODLINK_API void vciMbcObserverExit(VciDiscoveryContext* observer);
PODLINK_API VciDiscoveryContext* vciMbcInit(void);
PODLINK_API void vciMbcDeinit(VciDiscoveryContext* context);

/* ---- the PC's network: entries of adapters that are not known to be disconnected ---- */
/* "%s#%d;" first address, WLAN flag; "127.0.0.1#0;" when none */
PODLINK_API int32_t netInterfaceGetListIP(char* buffer, int32_t size);
/* "%s/%s;" address and mask of the adapters with that WLAN flag */
PODLINK_API int32_t netInterfaceGetOneAddress(int32_t wlan, char* buffer, int32_t size);
/* "%s/%d#%d;" every address with its prefix (24 for a mask that is none, 0 or all ones) */
PODLINK_API int32_t netInterfaceGetAllIP(char* buffer, int32_t size);
/* "%s\t%s\t%ld\t%s\t%s": "WLAN" or "LAN", "Ein", "Aus" or "n.c.", speed, MAC, description of
 * adapter `index` (size at least 128); its length */
PODLINK_API int32_t netInterfaceGetDescription(int32_t index, char* buffer, int32_t size);
/* the WLAN state of adapter `index` in tab-separated fields, then its visible networks (size at
 * least 1024); empty for an adapter that is not wireless */
PODLINK_API int32_t netInterfaceGetDescriptionWlan(int32_t index, char* buffer, int32_t size);
/* a report of every WLAN adapter, last to first */
PODLINK_API int32_t netInterfaceGetDescriptionWLAN(char* buffer, int32_t size);
/* a report of every adapter, last to first, separated by LF */
PODLINK_API int32_t netInterfaceGetDescriptionAdapter(char* buffer, int32_t size);
/* the first gateway of the last adapter with that WLAN flag; its length */
PODLINK_API int32_t netInterfaceGetGateway(int32_t wlan, char* buffer, int32_t size);
/* mode 1: 0 or -1; else the round trip in ms or -1 */
PODLINK_API int32_t netPing(const char* host, int32_t timeoutMs, int32_t mode);
/* null, "" or "*": every entry */
PODLINK_API int32_t netClearArpCache(const char* address);
/* a free address of the VCI's subnet on the adapter of pcAddress (added: 16 bytes) */
PODLINK_API uint32_t netAddConfigInterfaceIp(const char* vciAddress, const char* pcAddress,
                                             char* added, uint32_t* context);
PODLINK_API int32_t netRemoveInterfaceIp(const char* address, uint32_t context);

/* ---- library start and end ---- */
PODLINK_API int32_t netInit(void);
PODLINK_API int32_t netExit(void);

#ifdef __cplusplus
}
#endif

#endif
