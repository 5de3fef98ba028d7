/* The outside Zephra connect library "TkLoadZephraConnect.so" as the toolkit loads it: six
 * exports bound by name, all of them or the library is not used. It lists the Zephra VCIs
 * (serial numbers 400000 to 499999) it finds and starts and stops their command server.
 * The calls may come from several threads at once. Plain C: the library's side includes it. */
#ifndef VCI_ZEPHRA_CONNECT_H
#define VCI_ZEPHRA_CONNECT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One Zephra VCI of the list: 72 bytes, little-endian. */
typedef struct TkZphEntry {
    int32_t serialNumber; /* 0: entry not used */
    int32_t logicalNumber;
    int32_t state;    /* 1, 2 or another value */
    int32_t reserved; /* not read */
    char address[56]; /* dotted IPv4 address, zero-terminated; empty when unknown */
} TkZphEntry;

#ifdef __cplusplus
static_assert(sizeof(TkZphEntry) == 72, "TkZphEntry is 72 bytes");
#else
_Static_assert(sizeof(TkZphEntry) == 72, "TkZphEntry is 72 bytes");
#endif

/* Sets *list to an array of *count entries (both preset to null and 0), or leaves it null;
 * the result is not used. */
int32_t TkZphGetCurrentList(TkZphEntry** list, int32_t* count);
/* Frees a list of TkZphGetCurrentList, once, after the caller copied the entries. */
int32_t TkZphFreeList(TkZphEntry* list);
/* Runs the key finder on the VCI; its reply code. */
int32_t TkZphExecuteKeyfinder(int32_t serialNumber);
/* Starts the VCI's command server so it can be connected: 0 failure, else success. */
int32_t TkZphStartApplication(int32_t serialNumber);
/* Stops it when the VCI is disconnected; the result is only traced. */
int32_t TkZphStopApplication(int32_t serialNumber);
/* Must be exported; the toolkit never calls it. */
int32_t TkZphSetNetMode(int32_t serialNumber, int32_t mode);

#ifdef __cplusplus
}
#endif

#endif
