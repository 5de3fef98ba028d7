/* A J2534 application as a user writes one: load the pass-thru library, open the device,
 * connect an ISO 15765 channel at 500 kbit/s, let only the ECU's responses at 7E8 through,
 * ask the ECU at 7E0 for its VIN (22 F1 90), print it, disconnect and close.
 * "--doip" connects a DoIP channel (ProtocolID 14) instead and sends the plain UDS bytes;
 * "--0202" takes the library for a J2534 02.02 one, which has no open or close and no baud rate.
 * A failure is named by the library's own text and the path of its log. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <j2534/j2534_0202.h>
#include <platform/app_data.h>
#include <platform/options.h>

static const OPT_tOption kOptions[] = {
    {"--doip", NULL, "a DoIP channel (protocol DOIP) in place of ISO 15765"},
    {"--0202", NULL, "LIBRARY is a J2534 02.02 library (no open, close or baud rate)"},
};
static const OPT_tUsage kUsage = {
    "j2534_vin",
    "[options] LIBRARY",
    "Reads the VIN (22 F1 90) of the ECU at 7E0/7E8 through the J2534 library LIBRARY: an\n"
    "ISO 15765 channel at 500 kbit/s, a PASS filter for 7E8, the request with CAN_ID_IN_DATA.",
    kOptions,
    OPT_COUNT(kOptions),
    "The bridge takes its variant from the name it is loaded under (PDK_J2534.so,\n"
    "TRX4410_J2534.so, any other Brio) and its settings from that name with .ini beside it.\n"
    "Exit codes: 0 the VIN was read, 1 it was not, 2 bad command line.\n"};

static const char* g_library;

static int g_doip, g_0202;

/* clang-format off */
#define DEVICE_FUNCTIONS(X) \
    X(Open, PTOPEN) \
    X(Close, PTCLOSE) \
    X(Connect, PTCONNECT)
#define API_FUNCTIONS(X) \
    X(Disconnect, PTDISCONNECT) \
    X(ReadMsgs, PTREADMSGS) \
    X(WriteMsgs, PTWRITEMSGS) \
    X(StartMsgFilter, PTSTARTMSGFILTER) \
    X(GetLastError, PTGETLASTERROR)
/* clang-format on */

#define DECLARE(name, type) static type name;
DEVICE_FUNCTIONS(DECLARE)
API_FUNCTIONS(DECLARE)
static PTCONNECT0202 Connect0202;

static int resolve(void* lib) {
#define RESOLVE(name, type)                                                                        \
    *(void**)&name = dlsym(lib, "PassThru" #name);                                                 \
    if (!name) {                                                                                   \
        fprintf(stderr, "the library has no PassThru" #name "\n");                                 \
        return 0;                                                                                  \
    }
    API_FUNCTIONS(RESOLVE)
    if (g_0202) {
        *(void**)&Connect0202 = dlsym(lib, "PassThruConnect");
        return Connect0202 != NULL;
    }
    DEVICE_FUNCTIONS(RESOLVE)
    return 1;
}

/* Where the bridge wrote why: its session log in Logs/ beside it (the bridge's own name for the
 * 02.02 shim), unless [Logging] of its settings moves it; and its loader log. */
static void tellWhereTheReasonIs(void) {
    const char* slash = strrchr(g_library, '/');
    const int dirLen = slash ? (int)(slash - g_library) : 1;
    const char* dir = slash ? g_library : ".";
    const char* file = slash ? slash + 1 : g_library;
    const char* dot = strrchr(file, '.');
    int baseLen = dot ? (int)(dot - file) : (int)strlen(file);
    if (g_0202 && baseLen > 5 && strncmp(file + baseLen - 5, "_0202", 5) == 0) baseLen -= 5;
    char data[4096];
    PLAT_uiAppDataDir(data, sizeof data);
    fprintf(stderr,
            "the bridge writes why to its log, by default %.*s/Logs/%.*s.log ([Logging] LogPath "
            "and LogFile of its settings move it); its loader log is %s/Tollan/Marrow_J2534/"
            "loader.log\n",
            dirLen, dir, baseLen, file, data);
}

static int check(const char* what, uint32_t rc) {
    if (rc != STATUS_NOERROR) {
        char text[80] = "";
        GetLastError(text);
        fprintf(stderr, "%s failed: %u (%s)\n", what, (unsigned)rc, text);
        tellWhereTheReasonIs();
    }
    return rc == STATUS_NOERROR;
}

/* A message of the channel's protocol: the CAN identifier, then the bytes; on DoIP the bytes
 * alone. */
static void message(PASSTHRU_MSG* m, uint32_t canId, const uint8_t* bytes, uint32_t n) {
    const uint32_t header = g_doip ? 0 : 4;
    memset(m, 0, sizeof *m);
    m->ProtocolID = g_doip ? DOIP : ISO15765;
    if (header) {
        m->Data[0] = (uint8_t)(canId >> 24);
        m->Data[1] = (uint8_t)(canId >> 16);
        m->Data[2] = (uint8_t)(canId >> 8);
        m->Data[3] = (uint8_t)canId;
    }
    memcpy(m->Data + header, bytes, n);
    m->DataSize = header + n;
}

/* Reads until the answer to 22 F1 90 arrives or five seconds pass; 1 when a VIN came. */
static int readVin(uint32_t channel) {
    static PASSTHRU_MSG rx;
    const uint32_t h = g_doip ? 0 : 4; /* the answer's first byte */
    for (int attempt = 0; attempt < 50; ++attempt) {
        uint32_t n = 1;
        const uint32_t rc = ReadMsgs(channel, &rx, &n, 100);
        if (rc == ERR_TIMEOUT || rc == ERR_BUFFER_EMPTY) continue;
        if (!check("PassThruReadMsgs", rc)) return 0;
        if (n == 1 && rx.DataSize > h + 3 && rx.Data[h] == 0x62 && rx.Data[h + 1] == 0xF1 &&
            rx.Data[h + 2] == 0x90) {
            printf("VIN: %.*s\n", (int)(rx.DataSize - h - 3), (const char*)rx.Data + h + 3);
            return 1;
        }
        if (n == 1 && rx.DataSize > h && rx.Data[h] == 0x7F)
            printf("the ECU refused the request (0x%02X)\n",
                   rx.DataSize > h + 2 ? rx.Data[h + 2] : 0u);
    }
    fprintf(stderr, "no answer from the ECU\n");
    return 0;
}

static int run(void) {
    uint32_t device = 0, channel = 0, filter = 0;
    /* 02.02 has no device: its library opens one by itself. */
    if (!g_0202 && !check("PassThruOpen", Open(NULL, &device))) return 0;
    const uint32_t protocol = g_doip ? DOIP : ISO15765;
    int ok = 0;
    if (check("PassThruConnect", g_0202 ? Connect0202(protocol, 0, &channel)
                                        : Connect(device, protocol, 0, 500000, &channel))) {
        static PASSTHRU_MSG mask, pattern, request;
        const uint8_t none[1] = {0};
        message(&mask, 0xFFFFFFFFu, none, 0);
        message(&pattern, 0x7E8, none, 0);
        const uint8_t readVinRequest[3] = {0x22, 0xF1, 0x90};
        message(&request, 0x7E0, readVinRequest, 3);
        request.TxFlags = CAN_ID_IN_DATA;
        uint32_t one = 1;
        /* A DoIP channel carries the ECU's answers alone: no filter is needed. */
        ok = (g_doip || check("PassThruStartMsgFilter", StartMsgFilter(channel, PASS_FILTER, &mask,
                                                                       &pattern, NULL, &filter))) &&
             check("PassThruWriteMsgs", WriteMsgs(channel, &request, &one, 1000)) &&
             readVin(channel);
        check("PassThruDisconnect", Disconnect(channel));
    }
    if (!g_0202) check("PassThruClose", Close(device));
    return ok;
}

int main(int argc, char** argv) {
    OPT_tScan scan;
    OPT_vStart(&scan, argc - 1, (const char* const*)argv + 1);
    for (int i; (i = OPT_iNext(&kUsage, &scan)) != OPT_END;) {
        if (i == 0)
            g_doip = 1;
        else if (i == 1)
            g_0202 = 1;
        else if (i == OPT_OPERAND && !g_library)
            g_library = scan.value;
        else
            return OPT_iExitFor(&kUsage, &scan, i);
    }
    if (!g_library) return OPT_iUsageError(&kUsage, "name the library (LIBRARY)");
    void* lib = dlopen(g_library, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "cannot load %s: %s\n", g_library, dlerror());
        return 1;
    }
    const int ok = resolve(lib) && run();
    /* The bridge stays loaded until the process ends: what it keeps for the whole process is
       released with it. */
    return ok ? 0 : 1;
}
