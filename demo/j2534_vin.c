/* A J2534 application as a user writes one: load the pass-thru library, open the device,
 * connect an ISO 15765 channel at 500 kbit/s, let only the ECU's responses at 7E8 through,
 * ask the ECU at 7E0 for its VIN (22 F1 90), print it, disconnect and close.
 * Argument: the library's path. Exit code 0 when the VIN was read. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <j2534/j2534.h>

#define CAN_ID_IN_DATA 0x40u

/* clang-format off */
#define API_FUNCTIONS(X) \
    X(Open, PTOPEN) \
    X(Close, PTCLOSE) \
    X(Connect, PTCONNECT) \
    X(Disconnect, PTDISCONNECT) \
    X(ReadMsgs, PTREADMSGS) \
    X(WriteMsgs, PTWRITEMSGS) \
    X(StartMsgFilter, PTSTARTMSGFILTER) \
    X(GetLastError, PTGETLASTERROR)
/* clang-format on */

#define DECLARE(name, type) static type name;
API_FUNCTIONS(DECLARE)

static int resolve(void* lib) {
#define RESOLVE(name, type)                                                                        \
    *(void**)&name = dlsym(lib, "PassThru" #name);                                                 \
    if (!name) {                                                                                   \
        fprintf(stderr, "the library has no PassThru" #name "\n");                                 \
        return 0;                                                                                  \
    }
    API_FUNCTIONS(RESOLVE)
    return 1;
}

static int check(const char* what, uint32_t rc) {
    if (rc != STATUS_NOERROR) {
        char text[80] = "";
        GetLastError(text);
        fprintf(stderr, "%s failed: %u (%s)\n", what, (unsigned)rc, text);
    }
    return rc == STATUS_NOERROR;
}

/* A message of the channel's protocol: the CAN identifier, then the bytes. */
static void message(PASSTHRU_MSG* m, uint32_t canId, const uint8_t* bytes, uint32_t n) {
    memset(m, 0, sizeof *m);
    m->ProtocolID = ISO15765;
    m->Data[0] = (uint8_t)(canId >> 24);
    m->Data[1] = (uint8_t)(canId >> 16);
    m->Data[2] = (uint8_t)(canId >> 8);
    m->Data[3] = (uint8_t)canId;
    memcpy(m->Data + 4, bytes, n);
    m->DataSize = 4 + n;
}

/* Reads until the answer to 22 F1 90 arrives or five seconds pass; 1 when a VIN came. */
static int readVin(uint32_t channel) {
    static PASSTHRU_MSG rx;
    for (int attempt = 0; attempt < 50; ++attempt) {
        uint32_t n = 1;
        const uint32_t rc = ReadMsgs(channel, &rx, &n, 100);
        if (rc == ERR_TIMEOUT || rc == ERR_BUFFER_EMPTY) continue;
        if (!check("PassThruReadMsgs", rc)) return 0;
        if (n == 1 && rx.DataSize > 7 && rx.Data[4] == 0x62 && rx.Data[5] == 0xF1 &&
            rx.Data[6] == 0x90) {
            printf("VIN: %.*s\n", (int)(rx.DataSize - 7), (const char*)rx.Data + 7);
            return 1;
        }
        if (n == 1 && rx.DataSize > 4 && rx.Data[4] == 0x7F)
            printf("the ECU refused the request (0x%02X)\n", rx.DataSize > 6 ? rx.Data[6] : 0u);
    }
    fprintf(stderr, "no answer from the ECU\n");
    return 0;
}

static int run(void) {
    uint32_t device = 0, channel = 0, filter = 0;
    if (!check("PassThruOpen", Open(NULL, &device))) return 0;
    int ok = 0;
    if (check("PassThruConnect", Connect(device, ISO15765, 0, 500000, &channel))) {
        static PASSTHRU_MSG mask, pattern, request;
        const uint8_t none[1] = {0};
        message(&mask, 0xFFFFFFFFu, none, 0);
        message(&pattern, 0x7E8, none, 0);
        const uint8_t readVinRequest[3] = {0x22, 0xF1, 0x90};
        message(&request, 0x7E0, readVinRequest, 3);
        request.TxFlags = CAN_ID_IN_DATA;
        uint32_t one = 1;
        ok = check("PassThruStartMsgFilter",
                   StartMsgFilter(channel, PASS_FILTER, &mask, &pattern, NULL, &filter)) &&
             check("PassThruWriteMsgs", WriteMsgs(channel, &request, &one, 1000)) &&
             readVin(channel);
        check("PassThruDisconnect", Disconnect(channel));
    }
    check("PassThruClose", Close(device));
    return ok;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PATH-OF-THE-J2534-LIBRARY\n", argv[0]);
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    const int ok = resolve(lib) && run();
    dlclose(lib);
    return ok ? 0 : 1;
}
