// pduhost.so misused by its application and facing entities that break the protocol on purpose:
// every case ends in the standard's error code (or a refusal on the wire), a running process and
// bounded lists; an application that leaves with a link open exits cleanly.
#include "DoipRoad.h"
#include "Occurrences.h"

#include <doip/doip_header.h>
#include <testkit/BuiltProgram.h>
#include <testkit/ChildProcess.h>
#include <testkit/LogWait.h>
#include <testkit/LoopbackPort.h>
#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace vtest {
namespace {

// Waits until the entity printed a line holding `text`.
bool entitySaid(testkit::CChildProcess& entity, const std::string& text, int timeoutMs = 10000) {
    // Lines are consumed as they are read, those that don't match included. A caller that waits
    // for two texts must ask for them in the order the entity prints them.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    while (std::chrono::steady_clock::now() < end)
        if (entity.readLine(line, 200) && line.find(text) != std::string::npos) return true;
    return false;
}

// Waits until the API log holds `text` at least `count` times.
bool logHolds(CPduHost& host, const std::string& text, size_t count, int timeoutMs = 10000) {
    // Nothing is consumed here: each pass counts over the whole log again, so count is a total
    // since the log began and not the number of new lines.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (occurrences(host.apiLog(), text) >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

PDU_ITEM* asItem(void* p) {
    return static_cast<PDU_ITEM*>(p);
}

// One row of the table: call makes the bad call and hands back the library's code, which must
// equal result.
struct MisuseCase {
    const char* name;
    // Where a case needs a good call first, a failure of that step comes back as 0xFFFF or 0xFFFE,
    // so it can't pass for the expected code.
    std::function<uint32_t(PduApi&)> call;
    uint32_t result;
};

TEST(PduHostMisuse, CallsWithBadItemsCountsOrPointersAreRefused) {
    // All cases run against this one loaded library, so a case that damaged its state would also
    // show in the rows after it and in the module list fetched at the end.
    CDoipRoad road;
    ASSERT_TRUE(road.setUp(PDUHOST_SO)) << road.error;
    // Static, so that the lambda below can use it without a capture.
    static UNUM8 address[4] = {127, 0, 0, 2};
    const MisuseCase cases[] = {
        {"an item destroyed twice",
         [](PduApi& api) {
             PDU_MODULE_ITEM* list = nullptr;
             if (api.GetModuleIds(&list) != PDU_STATUS_NOERROR || !list) return 0xFFFFu;
             if (api.DestroyItem(asItem(list)) != PDU_STATUS_NOERROR) return 0xFFFEu;
             // The first destroy has released the item, so the pointer serves only as a value to
             // look up; the memory behind it is no longer the caller's to offer.
             return uint32_t(api.DestroyItem(asItem(list)));
         },
         PDU_ERR_INVALID_PARAMETERS},
        {"an item the library never handed out",
         [](PduApi& api) {
             // This item lives on the stack, with a valid type and a believable count. Only the
             // fact that its address was not handed out tells it from a real one.
             PDU_MODULE_ITEM own{PDU_IT_MODULE_ID, 3, nullptr};
             return uint32_t(api.DestroyItem(asItem(&own)));
         },
         PDU_ERR_INVALID_PARAMETERS},
        {"an item whose type word was overwritten is freed by the type it had",
         [](PduApi& api) {
             PDU_MODULE_ITEM* list = nullptr;
             if (api.GetModuleIds(&list) != PDU_STATUS_NOERROR || !list) return 0xFFFFu;
             reinterpret_cast<UNUM32*>(list)[0] = 0xA5A5A5A5u;
             return uint32_t(api.DestroyItem(asItem(list)));
         },
         PDU_STATUS_NOERROR},
        {"a module list that counts entries it does not have",
         [](PduApi& api) {
             PDU_MODULE_ITEM modules{PDU_IT_MODULE_ID, 0x10000, nullptr};
             PDU_RSC_CONFLICT_ITEM* out = nullptr;
             return uint32_t(api.GetConflictingResources(0x30040001, &modules, &out));
         },
         PDU_ERR_INVALID_PARAMETERS},
        {"resource data that counts pins it does not have",
         [](PduApi& api) {
             // The largest count a 32-bit field holds, with no array behind it: a walk over the
             // pins would start at a null pointer.
             PDU_RSC_DATA rsc{1, 1, 0xFFFFFFFFu, nullptr};
             PDU_RSC_ID_ITEM* out = nullptr;
             return uint32_t(api.GetResourceIds(PDU_HANDLE_UNDEF, &rsc, &out));
         },
         PDU_ERR_INVALID_PARAMETERS},
        {"link resource data that counts pins it does not have",
         [](PduApi& api) {
             // The count of two is an ordinary one, unlike the row above, so the missing array has
             // to be noticed for itself. The flag data is complete and gives no second reason for
             // a refusal.
             PDU_RSC_DATA rsc{1, 1, 2, nullptr};
             UNUM8 bytes[4] = {0, 0, 0, 0};
             PDU_FLAG_DATA flags{4, bytes};
             UNUM32 hCll = 0;
             return uint32_t(
                 api.CreateComLogicalLink(0x10040000, &rsc, PDU_ID_UNDEF, nullptr, &hCll, &flags));
         },
         PDU_ERR_INVALID_PARAMETERS},
        {"an identification that counts destinations it does not have",
         [](PduApi& api) {
             PDU_IO_VEHICLE_ID_REQUEST_DATA d{0, nullptr, 0, 0, 0xFFFFFFu, nullptr};
             PDU_DATA_ITEM item{PDU_IT_IO_VEHICLE_ID_REQUEST, &d};
             PDU_DATA_ITEM* out = nullptr;
             return uint32_t(api.IoCtl(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, 18, &item, &out));
         },
         PDU_ERR_INVALID_PARAMETERS},
        {"an identification destination without its address",
         [](PduApi& api) {
             // The first destination is complete and only the second lacks its address, so a check
             // of the first entry alone would let this through.
             PDU_IP_ADDR_INFO to[2] = {{4, address}, {4, nullptr}};
             PDU_IO_VEHICLE_ID_REQUEST_DATA d{0, nullptr, 0, 0, 2, to};
             PDU_DATA_ITEM item{PDU_IT_IO_VEHICLE_ID_REQUEST, &d};
             PDU_DATA_ITEM* out = nullptr;
             return uint32_t(api.IoCtl(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, 18, &item, &out));
         },
         PDU_ERR_INVALID_PARAMETERS},
    };
    // The checks in this loop are not fatal: a row that fails is reported under its name and the
    // remaining rows still run.
    for (const MisuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(road.host.api), c.result);
    }
    // The library goes on: its module list still comes and goes back.
    PDU_MODULE_ITEM* list = nullptr;
    ASSERT_EQ(road.host.api.GetModuleIds(&list), PDU_STATUS_NOERROR);
    EXPECT_EQ(road.host.api.DestroyItem(asItem(list)), PDU_STATUS_NOERROR);
    const std::string log = road.host.apiLog();
    // These two texts come from the refused destroys: an item that is not on record is logged with
    // an unknown type and its address.
    EXPECT_NE(log.find("was not handed out by the library or was destroyed already"),
              std::string::npos);
    EXPECT_NE(log.find("PDUDestroyItem call (ItemType=unknown, item 0x"), std::string::npos);
}

// One row: the simdoip options that spoil one kind of answer, and the stage at which the tester
// has to turn it down. The stage selects the path through the test below.
struct HostileCase {
    const char* name;
    std::vector<std::string> options; // simdoip's
    // What the tester must do: refuse the routing answer, refuse the diagnostic answer (no
    // result), or make no module of the identification answer.
    enum { kRouting, kDiagnostic, kIdentification } refused;
};

TEST(PduHostMisuse, EntityMessagesWithAnUnsupportedVersionAreRefused) {
    // Each option gives the version byte and its inverse. 05:FA, FF:00, 07:F8 and 09:F6 are
    // consistent pairs (0x05 xor 0xFF is 0xFA), so they can be refused only for the version. 02:FF
    // has a supported version, whose inverse would be 0xFD, so there the inverse alone is wrong.
    const HostileCase cases[] = {
        {"routing answer in version 0x05", {"--routing-header", "05:FA"}, HostileCase::kRouting},
        {"routing answer in version 0xFF", {"--routing-header", "FF:00"}, HostileCase::kRouting},
        {"routing answer with a wrong inverse",
         {"--routing-header", "02:FF"},
         HostileCase::kRouting},
        {"diagnostic answer in version 0x07", {"--diag-header", "07:F8"}, HostileCase::kDiagnostic},
        {"identification answer in version 0x09",
         {"--ident-header", "09:F6"},
         HostileCase::kIdentification},
    };
    const std::vector<uint8_t> readVin = {0x22, 0xF1, 0x90};
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new road and entity for each row: the spoiled header is fixed when the entity starts,
        // and log lines or modules of an earlier row would otherwise count for this one.
        CDoipRoad road;
        ASSERT_TRUE(road.setUp(PDUHOST_SO)) << road.error;
        ASSERT_TRUE(road.startEntity({"127.0.0.211", 0x1001, c.options})) << road.error;
        if (c.refused == HostileCase::kIdentification) {
            // The request itself succeeds even though its answer is refused, so the return value
            // proves nothing about the refusal; the empty module list and the log line do.
            // Repeating it shows that no later round lets the entity in.
            for (int round = 0; round < 3; ++round)
                ASSERT_EQ(road.identify({"127.0.0.211"}, 300), 0u);
            EXPECT_TRUE(road.doipModules().empty());
            EXPECT_TRUE(logHolds(road.host, "DoIP header refused (Protocol version=0x09", 1));
            // Without a module there is no link to open, so the checks for a header NACK on the
            // connection don't apply to this row.
            continue;
        }
        uint32_t hMod = 0, hCll = 0;
        // In the remaining rows the identification answer is intact, so the module has to exist
        // and connect before the spoiled answer can arrive.
        ASSERT_EQ(road.connectModule(&hMod), 0u);
        if (c.refused == HostileCase::kRouting) {
            // Routing is activated while the link opens, so the refused answer shows directly in
            // the code of the open.
            EXPECT_EQ(road.openLink(hMod, {}, &hCll),
                      uint32_t(PDU_ERR_DOIP_ROUTING_ACTIVATION_FAILED));
        } else {
            // Here routing succeeds and the primitive starts normally; the spoiled header arrives
            // only with the answer to the request, too late for either return code.
            ASSERT_EQ(road.openLink(hMod, {}, &hCll), 0u);
            uint32_t hCoP = 0;
            ASSERT_EQ(road.start(hMod, hCll, PDU_COPT_SENDRECV, readVin, 1, 1, 0, &hCoP), 0u);
        }
        // On the wire: a generic header NACK (incorrect pattern), then the connection closed.
        EXPECT_TRUE(entitySaid(road.entity(0), "header NACK 0x00 received"));
        // Must follow the wait for the NACK line: that wait discards the lines it reads, so with
        // the two swapped the NACK line would be lost.
        EXPECT_TRUE(entitySaid(road.entity(0), "tester closed the connection after a header NACK"));
        EXPECT_TRUE(
            logHolds(road.host, "invalid header answered with generic header NACK 0x00", 1));
        if (c.refused == HostileCase::kDiagnostic) {
            // Read only after the log and the entity have confirmed the refusal, so a count of
            // zero means that the answer was dropped and not that it is still on its way.
            const auto events = road.host.takeEvents(hMod, hCll);
            EXPECT_EQ(countItems(events, PDU_IT_RESULT), 0u);
        }
    }
}

// Vehicle announcements of distinct vehicles first .. first + count - 1, all from one address.
void announceVehicles(uint16_t port, int first, int count) {
    // A failed assertion in this helper returns from the helper only; the caller runs on and then
    // fails at its own wait for the log.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in from{};
    // The port stays zero, so the system picks a free source port. The address is fixed, which
    // leaves the VIN, logical address and EID in the payload to tell the vehicles apart.
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.212", &from.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, CDoipRoad::kTesterAddress, &to.sin_addr);
    for (int i = first; i < first + count; ++i) {
        // The 32 bytes after the header are VIN (17), logical address (2), EID (6), GID (6) and
        // further action (1). What is not written below stays zero.
        uint8_t m[doipwire::kHeaderSize + 32] = {};
        // A supported version with its proper header, so that the entity bound is what these
        // messages run into and not the header check.
        doipwire::writeHeader(m, 0x02, doipwire::kAnnouncement, 32);
        uint8_t* p = m + doipwire::kHeaderSize;
        // Six letters and eleven digits make 17 characters, for example WFLOOD00000000005 for 5.
        // The terminating zero lands on p[17], the first byte of the logical address, so this line
        // has to come before the one that writes the address.
        std::snprintf(reinterpret_cast<char*>(p), 18, "WFLOOD%011d", i); // VIN
        doipwire::put16(p + 17, uint16_t(0x2000 + i));                   // logical address
        // The EID starts at offset 19; its upper two bytes stay zero and the number fills the four
        // from 21 to 24.
        doipwire::put32(p + 21, uint32_t(i));                            // EID, low bytes
        ::sendto(fd, m, sizeof m, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    ::close(fd);
}

TEST(PduHostMisuse, AnnouncementFloodStaysWithinTheEntityBound) {
    CDoipRoad road;
    ASSERT_TRUE(road.setUp(PDUHOST_SO, "WARNING", "DoIPMaxEntities=8\n")) << road.error;
    ASSERT_EQ(road.identify({"127.0.0.213"}, 0), 0u); // opens the tester's sockets
    // In bursts the tester's socket can hold (a flood beyond that is lost on the way, which
    // would prove nothing); every announcement past the bound is logged and dropped.
    const int kBurst = 20, kSent = 300;
    for (int sent = 0; sent < kSent; sent += kBurst) {
        announceVehicles(road.listenerPort, sent, kBurst);
        // The count is a running total. The first eight vehicles are kept, so after the first
        // burst 20 - 8 = 12 lines are due and after the last one 280 + 20 - 8 = 292. Waiting here
        // also keeps the next burst from being sent before this one has been handled.
        ASSERT_TRUE(logHolds(road.host, "DoIP entity dropped (VIN='WFLOOD", sent + kBurst - 8))
            << "after " << sent + kBurst;
    }
    // Still eight after 300 distinct vehicles: a dropped announcement adds no module.
    EXPECT_EQ(road.doipModules().size(), 8u);
    EXPECT_NE(road.host.apiLog().find("the DoIP modules hold DoIPMaxEntities=8 entities"),
              std::string::npos);
}

// The leaving application has to be a process of its own, since its exit, and whatever goes wrong
// during it, is what the test observes.
TEST(PduHostMisuse, ApplicationLeavingWithAnOpenDoipLinkExitsCleanly) {
    // Declared first and so destroyed last, after both child processes, because the application's
    // log and its TMPDIR lie in it.
    testkit::CTempDir dir("pduexit_");
    // The TCP and UDP ports go to the entity and to the application alike, so that the two meet;
    // the listener port goes to the application only.
    const uint16_t tcp = testkit::freeLoopbackPort(), udp = testkit::freeLoopbackPort(),
                   listener = testkit::freeLoopbackPort();
    const std::string address = "127.0.0.214";
    testkit::CChildProcess entity;
    ASSERT_TRUE(entity.startPiped({testkit::builtProgram("simdoip"), "--address", address, "--port",
                                   std::to_string(tcp), "--udp-port", std::to_string(udp),
                                   "--logical", "1001", "--ecu", "1001"}));
    std::string line;
    ASSERT_TRUE(entity.readLine(line));
    // The application starts only after this line, so it can't try to connect before the entity
    // listens. With position 0, rfind tests whether the line begins with the text.
    ASSERT_EQ(line.rfind("simdoip listening on", 0), 0u) << line;

    testkit::CChildProcess app;
    const std::string output = dir.file("app.log");
    ASSERT_TRUE(app.start(
        testkit::builtProgram("pduhost_exit_child"),
        {PDUHOST_SO, address, std::to_string(tcp), std::to_string(udp), std::to_string(listener)},
        {{"TMPDIR", dir.path()}}, output));
    // A crash or an error exit gives another code than 0, and a hang ends at the 60 s limit. The
    // check is not fatal, so the output is still examined.
    EXPECT_EQ(app.wait(60000), 0);
    const std::string text = testkit::readFile(output);
    // Exit code 0 would also fit a child that stopped early; this text shows that it got as far as
    // leaving with the link open.
    EXPECT_NE(text.find("leaving with the link open"), std::string::npos) << text;
    // Looked for separately from the exit code, because the undefined behaviour sanitizer by
    // default prints its runtime error and lets the process go on to a normal exit.
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
    EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
}

} // namespace
} // namespace vtest
