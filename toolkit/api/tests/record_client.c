/* A C caller of the toolkit's device records: fills, reads and frees a record and an array
 * through the exports alone, and checks a few offsets from the C side. */
#include "vonda/vonda_toolkit.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Counts failed checks, so that one run reports them all; main turns the count into the exit code. */
static int failures = 0;

/* The do/while makes the macro a single statement, usable after an if without braces. The
   condition often is the call under test, so the macro must always evaluate it, exactly once, and
   can't be compiled out. */
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond);                             \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

int main(void) {
    Vonda_DEVICE* d = VondadeviceNew();
    CHECK(d != NULL);
    CHECK(VondadeviceInit(d) == VONDA_OK);
    CHECK(VondadevicePutValue(d, Vonda_DEV_SERIAL_NUMBER, 0, 123456) == VONDA_OK);
    CHECK(VondadevicePutValue(d, Vonda_DEV_LOGICAL_NUMBER, 0, 3) == VONDA_OK);
    CHECK(VondadevicePutValue(d, Vonda_DEV_LAN_IP, 0, (int32_t)0x0A000005) == VONDA_OK);
    CHECK(VondadevicePutText(d, Vonda_DEV_INFRA_SSID, 0, "garage") == VONDA_OK);
    CHECK(VondadevicePutValue(d, Vonda_DEV_WORKING_STATE, 0, Vonda_STATE_RESERVED) == VONDA_OK);

    char text[32];
    CHECK(VondadeviceGetText(d, Vonda_DEV_SERIAL_NUMBER, 0, text, sizeof text) == VONDA_OK);
    CHECK(strcmp(text, "123456") == 0);
    CHECK(VondadeviceGetText(d, Vonda_DEV_LAN_IP, 0, text, sizeof text) == VONDA_OK);
    CHECK(strcmp(text, "10.0.0.5") == 0);
    char16_t wide[8];
    /* The size is given in elements, 8, not in bytes as sizeof would give. The number 3 comes back
       padded to "03". */
    CHECK(VondadeviceGetTextW(d, Vonda_DEV_LOGICAL_NUMBER, 0, wide, 8) == VONDA_OK);
    CHECK(wide[0] == u'0' && wide[1] == u'3' && wide[2] == 0);
    int32_t value = 0;
    CHECK(VondadeviceGetValueLong(d, Vonda_DEV_WLAN_FLAGS, 0, &value) == VONDA_OK);
    /* This client never put the flags; the value comes from the toolkit's own filling of the
       record. */
    CHECK(value == VONDA_WLAN_FLAGS_NEW);
    CHECK(VondadeviceGetValue(d, Vonda_DEV_SERIAL_NUMBER, 0, &value) == VONDA_OK);
    CHECK(value == 123456);

    /* The fields the exports wrote, read by offset as callers of the records do. */
    const unsigned char* bytes = (const unsigned char*)d;
    int32_t state;
    /* Callers depend on these positions: the working state at byte 20, the serial number's pointer
       at byte 48. memcpy reads them without alignment or aliasing trouble. */
    memcpy(&state, bytes + 20, sizeof state);
    CHECK(state == Vonda_STATE_RESERVED);
    char* serial;
    memcpy(&serial, bytes + 48, sizeof serial);
    CHECK(serial != NULL && strcmp(serial, "123456") == 0);
    CHECK(d->netConfig->wlan->infra->ssid != NULL);

    /* Two slots for one record: calloc leaves the second null, which ends the array. */
    Vonda_DEVICE** array = (Vonda_DEVICE**)calloc(2, sizeof *array);
    CHECK(array != NULL);
    array[0] = d;
    /* The record goes with the array, so d and serial must not be used after this call. */
    CHECK(VondadeviceDeleteArray(&array) == VONDA_OK);
    CHECK(array == NULL);

    /* A record on the stack is paired with Init and Clear, not with New and Free: Clear empties it
       but keeps its version. */
    Vonda_DEVICE local;
    CHECK(VondadeviceInit(&local) == VONDA_OK);
    CHECK(VondadevicePutText(&local, Vonda_DEV_ADHOC_KEY, 0, "secret") == VONDA_OK);
    CHECK(VondadeviceClear(&local) == VONDA_OK);
    CHECK(local.version == VONDA_DEVICE_VERSION && local.netConfig == NULL);

    if (failures == 0) puts("record client: all checks passed");
    return failures == 0 ? 0 : 1;
}
