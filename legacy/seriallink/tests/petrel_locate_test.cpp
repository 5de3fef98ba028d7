// The slave-link locate over TCP (interface 3) against simpetrel: the logon of both modules,
// the firmware check of each, and the close of the list.
#include "petrel_fixture.h"

#include "legacyharrier/sifs_locate.h"

#include "legacysl/sifs_command.h"

namespace {

using PetrelLocate = petreltest::PetrelTest;

TEST_F(PetrelLocate, LogsOnChecksBothModulesAndCloses) {
    const uint16_t port = startSlave({});
    const SIFSLogonParameters p = parameters(port);
    SIFSSetLocateLogon(&p);
    SIFSDevice* list[3] = {};
    EXPECT_EQ(SIFSLocate(list, SIFS_INTERFACE_TCP, 0, 0, firmware_.c_str(), 0, 0), 0);
    SIFSSetLocateLogon(nullptr);
    ASSERT_NE(list[0], nullptr);
    ASSERT_NE(list[1], nullptr);
    EXPECT_TRUE(trace_->has("\nLocate Petrel\n"));
    EXPECT_TRUE(trace_->has(".. TCP/IP port open. Interrogate..\n"));
    EXPECT_TRUE(trace_->has("## Update module 0\n"));
    EXPECT_TRUE(trace_->has("## Update module 1\n"));
    EXPECT_EQ(trace_->count("Petrel version list:\n"), 2u);
    EXPECT_EQ(trace_->count("Check TLSlave versions 40000 40000\n"), 2u);
    EXPECT_TRUE(trace_->has("Communicate via TCP/IP\n"));
    for (SIFSDevice* d : {list[0], list[1]})
        EXPECT_EQ(SIFSEchoTest(d, 500), 0);
    SIFSClose(list);
    EXPECT_EQ(list[0], nullptr);
    EXPECT_EQ(list[1], nullptr);
    EXPECT_TRUE(slaveSays("close control"));
}

TEST_F(PetrelLocate, WithoutLogonSettingsTheTcpInterfaceFails) {
    useVirtualClock(); // the pauses between the three attempts
    SIFSDevice* list[3] = {};
    EXPECT_EQ(SIFSLocate(list, SIFS_INTERFACE_TCP, 0, 0, nullptr, 0, 0), SI_INVALID_PARAMETER);
    EXPECT_EQ(trace_->count(".. reattempt hardware locate\n"), 2u);
    SIFSClose(list);
}

} // namespace
