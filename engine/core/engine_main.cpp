#include "engine_main.h"

#include "engine_lock.h"
#include "pdu_engine.h"

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/stop_signals.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>

namespace {

volatile sig_atomic_t main_running = 1;
CSocket sh;
CSocket client;
uint32_t referenceUs = 0;
uint32_t tickRestUs = 0;

bool cleanedUp = false;

// Once: at the loop's end, or when the process exits from elsewhere. The explicit call comes
// before the static destructors of what the firmware engine's start made (a driver's tables),
// which an exit handler registered earlier would run after.
void cleanUp() {
    if (cleanedUp) return;
    cleanedUp = true;
    closeFirmwareEngine();
    deinitModule();
    deinitApplication();
}

// The engine serves port 4500 on every address; PDUFW_PORT and PDUFW_BIND name another port and
// address (tests, and engines run by hand beside others). A value given must be a valid one:
// an engine that quietly served elsewhere could not be reached.
bool serverAddress(uint16_t& port, const char*& host) {
    port = ENG_DEFAULT_PORT;
    host = nullptr;
    if (const char* p = getenv("PDUFW_PORT"); p && *p) {
        char* end = nullptr;
        errno = 0;
        const long v = strtol(p, &end, 10);
        if (errno != 0 || *end != '\0' || v < 0 || v > 65535) {
            fprintf(stderr,
                    "%s: PDUFW_PORT '%s' is not a port number (0 to 65535; 0: a free one)\n",
                    program_invocation_short_name, p);
            return false;
        }
        port = uint16_t(v);
    }
    if (const char* h = getenv("PDUFW_BIND"); h && *h) {
        in_addr a{};
        if (inet_pton(AF_INET, h, &a) != 1) {
            fprintf(stderr, "%s: PDUFW_BIND '%s' is not an IPv4 address\n",
                    program_invocation_short_name, h);
            return false;
        }
        host = h;
    }
    return true;
}

// The pause the engine makes after a failed server open before it ends; a stop signal ends it
// at once.
void pauseUnlessStopped(uint32_t ms) {
    const uint64_t end = plat::systemMonoUs() + uint64_t(ms) * 1000u;
    while (main_running && plat::systemMonoUs() < end)
        plat::sleepMs(20);
}

// Accepts the next client, giving up when the engine is asked to stop.
int waitForNewClient(CSocket* channel) {
    while (main_running) {
        int w = plat::waitReadable(sh.hSocket, 200);
        if (w < 0 && !main_running) return 1;
        if (w <= 0) continue;
        int r = qclServerWaitForNewChannel(&sh, channel);
        if (r != 0) return r;
        return qclSetKeepAliveParams(channel, 1, 5, 5, 1);
    }
    return 1;
}

constexpr int kMaxPlatformFds = 4;
constexpr uint32_t kShortWaitUs = 100;
// A sleeping poll wakes tens of µs after its time on a loaded or virtual machine, and the bus
// stays idle for as long when the next frame waits for that wake-up. So the loop polls
// without sleeping from this long before a record the platform holds falls due (the
// confirmation or the frame of what is on the bus now: the next CF is sent from it) ...
constexpr uint32_t kWakeAheadUs = 150;
// ... and for this long after it wrote to the PC, whose next request follows within tens of
// µs of an answer.
constexpr uint32_t kPcTurnUs = 200;

uint64_t lastSentUs = 0; // system clock: polls run in real time whatever clock the engine has
bool flushDeferred = false;

void endSendBatch() {
    flushDeferred = false;
    if (PDU_bEndSendBatch()) lastSentUs = plat::systemMonoUs();
}

// Waits at most 100 µs, returning as soon as the client or a bus device has something for us:
// asleep in a poll, or polling without sleeping when the next event is expected soon.
void shortWait() {
    pollfd p[1 + kMaxPlatformFds];
    p[0] = pollfd{client.hSocket, POLLIN, 0};
    int fds[kMaxPlatformFds];
    int n = ENG_iPlatformWaitFds(fds, kMaxPlatformFds);
    for (int i = 0; i < n; ++i)
        p[1 + i] = pollfd{fds[i], POLLIN, 0};
    const nfds_t count = nfds_t(1 + n);
    const uint64_t start = plat::systemMonoUs();
    const uint32_t heldUs = ENG_uiPlatformWaitUs(UINT32_MAX);
    // A platform's receive threads hand their events to the core while the loop waits.
    const uint32_t holds = ENG_uiReleaseCore();
    uint32_t waitUs = heldUs < kShortWaitUs ? heldUs : kShortWaitUs;
    if (heldUs > kWakeAheadUs && start - lastSentUs >= kPcTurnUs) {
        if (heldUs - kWakeAheadUs < waitUs) waitUs = heldUs - kWakeAheadUs;
        timespec ts{0, long(waitUs) * 1000};
        ppoll(p, count, &ts, nullptr);
        ENG_vRetakeCore(holds);
        return;
    }
    const timespec noWait{0, 0};
    while (ppoll(p, count, &noWait, nullptr) == 0 && plat::systemMonoUs() - start < waitUs) {
    }
    ENG_vRetakeCore(holds);
}

// One run of the protocol task. What the CAN task asked for is served by this run; what the
// run itself asks for (a primitive concluded with another one queued) by the next one, at once.
void runOnce() {
    const uint32_t served = PDU_uiExpressRequests();
    PDU_vTask();
    PDU_vEndExpressRun(served);
}

// Takes the milliseconds the clock moved on as runs owed. A late loop makes the runs it owes
// for the time that passed before now at once, before anything that came meanwhile is handled
// (the PC's messages, the bus's confirmations and frames): a wait one of those starts then
// counts from now, where the owed runs after it would have ended it early by as many
// milliseconds.
void takeTime() {
    const uint32_t now = uint32_t(plat::monoUs());
    const uint32_t whole = ENG_uiClockStep(&referenceUs, now);
    tickRestUs = now - referenceUs;
    if (whole > 0) {
        moduleKeepAlive(whole);
        addVTaskCycle(whole);
    }
    if (PDU_TimerFlag <= 1) return;
    PDU_vBeginSendBatch();
    while (PDU_TimerFlag > 1) {
        runOnce();
        resetVTaskCycle();
    }
    endSendBatch();
}

void tick() {
    resetVTaskCycle();
    takeTime();
    // A run requested for a link (a message just queued, a primitive just concluded) and
    // frames waiting for the bus are served at once; otherwise the loop waits a moment.
    if (!runvTaskOnce && !flushDeferred && !PDU_bPlatformWorkPending()) {
        shortWait();
        // A wait the machine stretched is owed before the bus's news: a delay that a
        // confirmation starts must not count the time spent asleep before it.
        takeTime();
    }
    PDU_vBeginSendBatch();
    can_vTask();
    runOnce();
    // The messages of a pass that left frames for the bus go with the next pass, after its CAN
    // task has handed those frames to the driver: a write to the PC takes tens of µs, and the
    // bus would wait behind it (a primitive's "executing" event before its first frame).
    if (!flushDeferred && PDU_bPlatformWorkPending())
        flushDeferred = true;
    else
        endSendBatch();
}

void onStopSignal(int) {
    main_running = 0;
}

} // namespace

// Platforms without devices to wait on keep the client socket alone.
__attribute__((weak)) int ENG_iPlatformWaitFds(int*, int) {
    return 0;
}

__attribute__((weak)) uint32_t ENG_uiPlatformWaitUs(uint32_t maxUs) {
    return maxUs;
}

void ENG_vRequestStop() {
    main_running = 0;
}

uint32_t ENG_uiTickRestUs() {
    return tickRestUs;
}

uint32_t ENG_uiClockStep(uint32_t* reference, uint32_t now) {
    uint32_t elapsed = now - *reference; // modular: a wrap past 2^32 stays small
    if (elapsed <= 1000) return 0;
    uint32_t whole = elapsed / 1000;
    if (whole > 10) {
        printf("Warning Time distortion: diff is: %u\n", whole);
        fflush(stdout);
    }
    *reference = now - elapsed % 1000;
    return whole;
}

int ENG_iOpenServer(uint16_t port, const char* host) {
    initApplication();
    if (qclServerOpen(&sh, port, 1, host) != QCL_OK) return ENG_EXIT_SERVER_FAILED;
    referenceUs = uint32_t(plat::monoUs());
    return 0;
}

uint16_t ENG_uiServerPort() {
    return CSocket_LocalPort(&sh);
}

int ENG_iAcceptClient() {
    CEngineCoreLock core;
    int rc = PDU_vInit();
    if (rc != 0) return rc;
    const uint32_t holds = ENG_uiReleaseCore();
    const int accepted = waitForNewClient(&client);
    ENG_vRetakeCore(holds);
    if (accepted != 0) {
        PDU_vDeinit();
        return -1;
    }
    PDU_vSetClientChannel(&client);
    if (!initModule()) PDU_PutUserMsg_INFO(0, "Module initialization failed");
    resetRunVTaskOnce();
    return 0;
}

int ENG_iStep() {
    CEngineCoreLock core;
    takeTime();
    QclChunkRecord* rec = nullptr;
    int r = qclRecvChunk(&client, &rec, QCL_MODE_POLL);
    if (rec) {
        PDU_vBeginSendBatch();
        PDU_vUserMsgInd(rec);
        endSendBatch();
        return 0;
    }
    if (r == QCL_CLOSED) {
        printf("Connection Closed (%d)\n", r);
        return r;
    }
    if (r >= -9 && r <= -1) {
        printf("An error occured while reading receive-queue: %d\n", r);
        return r;
    }
    if (r == QCL_NOTHING_WAITING) tick();
    return 0;
}

void ENG_vEndClient(bool pause) {
    {
        CEngineCoreLock core;
        endSendBatch(); // nothing buffered stays behind
        deinitModule();
        PDU_vDeinit();
        PDU_vSetClientChannel(nullptr);
    }
    if (pause) plat::sleepMs(500);
    qclCloseChannel(&client);
}

void ENG_vCloseServer() {
    qclCloseChannel(&client);
    qclServerClose(&sh);
}

int ENG_iRunEngine() {
    uint16_t port = 0;
    const char* host = nullptr;
    if (!serverAddress(port, host)) return ENG_EXIT_BAD_SETTING;
    plat::installStopSignals(onStopSignal);
    // The loop's short waits are meant as written, not stretched by the default timer slack.
    plat::preciseWakeups();
    setvbuf(stdout, nullptr, _IOLBF, 0);

    int rc = initFirmwareEngine();
    atexit(cleanUp);
    if (rc != 0) {
        cleanUp();
        return rc;
    }
    if (ENG_iOpenServer(port, host) != 0) {
        const int err = errno;
        fprintf(stderr, "%s: cannot listen on %s:%u: %s\n", program_invocation_short_name,
                host ? host : "any address", port, strerror(err));
        printf("doServerInstall failed\n");
        fflush(stdout);
        pauseUnlessStopped(5000);
        cleanUp();
        return ENG_EXIT_SERVER_FAILED;
    }
    printf("engine listening on port %u\n", ENG_uiServerPort());
    fflush(stdout);
    rc = 0;
    while (main_running) {
        rc = ENG_iAcceptClient();
        if (rc != 0) break;
        while (main_running && ENG_iStep() == 0) {
        }
        ENG_vEndClient(true);
    }
    // The loop, not the signal handler, closes the sockets.
    ENG_vCloseServer();
    cleanUp();
    return rc > 0 ? rc : 0;
}
