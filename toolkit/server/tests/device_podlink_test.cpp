// The network VCI device: what discovery answers make of it, its board-code rules, states,
// visibility and what the transfer into API records takes from its discovery data.
#include "answers.h"
#include "server_test_env.h"

#include "tkcommon/c_ip_config.h"
#include "tkserver/device_data.h"
#include "tkserver/device_podlink.h"
#include "tkserver/transfer_server.h"

#include <string>

namespace {

using servertest::answer;
using servertest::AnswerSpec;
using tk::CDevice_Podlink;

// A device whose connection the test sets up, as a connect leaves it.
class Device : public CDevice_Podlink {
  public:
    // Sets the state directly, without sending a connect command. The ignore counter of 1 makes
    // the next discovery answer get dropped, which the reservation test relies on.
    void connectAs(int32_t workingState) {
        connected_ = true;
        workingState_ = workingState;
        ignoreCounter_ = 1;
    }
};

// Reads one text getter of an API record, passed as a member pointer. The string is copied before
// the BSTR is freed, and a null BSTR reads as empty, so callers cannot tell null from an empty
// text.
std::u16string text(tk::IDeviceData& d, int32_t (tk::IDeviceData::*get)(plat::BSTR*)) {
    plat::BSTR b = nullptr;
    (d.*get)(&b);
    std::u16string s = b ? std::u16string(b) : u"";
    plat::sysFreeString(b);
    return s;
}

TEST(TkPodlinkDevice, BoardCodesAndSerialRanges) {
    // Serial number and board code decide together: board 25 gives part type 1 and update board 25
    // for serial 123456, but part type 3 and update board 26 for serial 195000. Board 43 is
    // updated with the code 25 and is the one row that keeps its own code as the bc value.
    struct Case {
        int serial, board, partType, updateBoard, bc;
        bool podlink, tarrow;
    } cases[] = {
        {123456, 25, 1, 25, 0, true, false},  {195000, 25, 3, 26, 0, false, false},
        {123456, 43, 1, 25, 43, true, false}, {123456, 36, 1, 36, 0, true, true},
        {123456, 26, 3, 26, 0, false, false}, {123456, 38, 3, 26, 0, false, false},
    };
    for (const Case& c : cases) {
        CDevice_Podlink d;
        AnswerSpec s;
        s.serial = c.serial;
        s.boardCode = c.board;
        d.UpdateFromMulticast(answer(s), true);
        SCOPED_TRACE(std::to_string(c.serial) + "/" + std::to_string(c.board));
        EXPECT_EQ(d.GetPartType(), c.partType);
        EXPECT_EQ(d.GetUpdateBoardCode(), c.updateBoard);
        EXPECT_EQ(d.GetBcValue(), c.bc);
        EXPECT_EQ(d.IsPodlink(), c.podlink);
        EXPECT_EQ(d.IsTarrow(), c.tarrow);
    }
}

TEST(TkPodlinkDevice, AZephraVciKeepsItsNumber) {
    CDevice_Podlink d;
    // Serial and logical number are set before the answer arrives, so the answer's number 3 meets
    // an existing 7. The 7 has to win in the device and also in the stored answer, otherwise the
    // two would disagree about the same VCI.
    d.SetSerialNumber(450000);
    d.SetLogicalNumber(7);
    AnswerSpec s;
    s.serial = 450000;
    s.number = 3;
    EXPECT_EQ(d.UpdateFromMulticast(answer(s), true), 450000);
    EXPECT_EQ(d.GetLogicalNumber(), 7);
    EXPECT_EQ(d.GetAnswer().number, 7);
    EXPECT_EQ(d.GetAnswer().boardCode, 61);
    EXPECT_EQ(d.GetPartType(), 4);
    EXPECT_EQ(d.GetUpdateBoardCode(), 61);
}

TEST(TkPodlinkDevice, ConfigurationStateFollowsNumberFactoryAddressAndDeregistration) {
    struct Case {
        int number;
        const char* address;
        int state;
    } cases[] = {{0, "172.29.127.129", 0}, {0, "10.0.0.5", 1}, {4, "172.29.127.129", 1}};
    for (const Case& c : cases) {
        CDevice_Podlink d;
        AnswerSpec s;
        s.number = c.number;
        s.address = c.address;
        d.UpdateFromMulticast(answer(s), true);
        EXPECT_EQ(d.GetConfigurationState(), c.state) << c.address;
    }
    // This device gets no answer on purpose. A visible device ignores a deregistration time of 1,
    // so only one that has not been seen can reach state 2 this way.
    CDevice_Podlink d;
    d.SetLogicalNumber(5);
    d.SetDeregistrationTime(1);
    EXPECT_EQ(d.GetConfigurationState(), 2);
}

TEST(TkPodlinkDevice, AddressTextsAndMedium) {
    CDevice_Podlink d;
    d.UpdateFromMulticast(answer({}), true);
    EXPECT_EQ(d.GetNetmask(), 0xFFFFFF00u);
    // The address with its netmask is 22 characters, 23 bytes with the terminator. It fits into 40
    // bytes but not into 20, and then the address stands alone instead of a netmask cut in the
    // middle.
    char small[20], big[40];
    d.GetIpText(small, sizeof small);
    d.GetIpText(big, sizeof big);
    EXPECT_STREQ(small, "10.0.0.5");
    EXPECT_STREQ(big, "10.0.0.5/255.255.255.0");
    EXPECT_STREQ(d.GetMediumText(), "LAN");
    EXPECT_EQ(d.GetWlanModeCode(), 0);

    // Over WLAN in infrastructure mode, otherwise free, while the VCI names "LAN".
    AnswerSpec s;
    // Medium 2 in the answer becomes access medium 1, and WLAN mode 2 adds the "(I)" to the medium
    // text.
    s.medium = 2;
    s.wlanMode = 2;
    s.address = "10.0.1.7";
    d.UpdateFromMulticast(answer(s), true);
    EXPECT_EQ(d.GetAccessMedium(), 1);
    EXPECT_STREQ(d.GetMediumText(), "WLAN(I)");
    EXPECT_EQ(d.GetWlanModeCode(), 2);
    // No connection is held here, so the working state takes over the reported state 5.
    EXPECT_EQ(d.GetReportedState(), 5);
    EXPECT_EQ(d.GetWorkingState(), 5);
}

TEST(TkPodlinkDevice, ConnectedDeviceIgnoresOneAnswerAndDropsALostReservation) {
    Device d;
    d.UpdateFromMulticast(answer({}), true);
    d.connectAs(2);
    AnswerSpec s;
    // The same answer is fed twice below. The first return of 0 means that it was not evaluated
    // and used up the counter set by connectAs; the second returns the serial number and takes
    // effect.
    s.client = "OTHER-PC";
    EXPECT_EQ(d.UpdateFromMulticast(answer(s), true), 0); // ignored after the connect
    EXPECT_TRUE(d.IsConnected());
    EXPECT_EQ(d.UpdateFromMulticast(answer(s), true), 123456);
    // The answer says available while this PC held it: the reservation is gone.
    EXPECT_FALSE(d.IsConnected());
    EXPECT_EQ(d.GetWorkingState(), 0);
    // Free again: the next answer names the holder.
    s.state = 3;
    // Clearing the counter makes sure that the next answer is evaluated. Its state 3 then becomes
    // working state 2, with the client name as the tester.
    d.SetIgnoreCounter(0);
    d.UpdateFromMulticast(answer(s), true);
    EXPECT_STREQ(d.GetTesterName(), "OTHER-PC");
    EXPECT_EQ(d.GetWorkingState(), 2);
}

TEST(TkPodlinkDevice, VisibilityCountsDownAndClearsTheDiscoveryData) {
    CDevice_Podlink d;
    d.UpdateFromMulticast(answer({}), true);
    EXPECT_TRUE(d.IsVisible());
    EXPECT_TRUE(d.IsHwQueryRequested());
    // One answer is good for two countdown steps. After the first the device is still visible and
    // keeps its address; the second reaches zero, sets working state 6 and empties the stored
    // answer.
    d.DecrementVisibility();
    EXPECT_TRUE(d.IsVisible());
    EXPECT_EQ(d.GetIpAddress(), 0x0A000005u);
    d.DecrementVisibility();
    EXPECT_FALSE(d.IsVisible());
    EXPECT_EQ(d.GetWorkingState(), 6);
    EXPECT_EQ(d.GetIpAddress(), 0u);
    EXPECT_EQ(d.GetAnswer().serial[0], 0);
}

TEST(TkPodlinkDevice, RoamingCountersAreNotKeptWhileTheEventLogIsOff) {
    CDevice_Podlink d;
    VciDeviceAnswer a = answer({});
    std::snprintf(a.status, sizeof a.status, "AP:x;WQ:1;VB:2;RC:3P4Q5;");
    d.UpdateFromMulticast(a, true);
    // Untouched start values would add up to -3, so a sum of 0 shows that the getter wrote its
    // outputs and did not take over the nonzero numbers from the status text.
    int32_t p = -1, f = -1, q = -1;
    d.GetRoamingCounters(p, f, q);
    EXPECT_EQ(p + f + q, 0);
}

TEST(TkPodlinkDevice, FinderEntriesUpdateAZephraVci) {
    CDevice_Podlink d;
    // The braces zero the entry, so the fields not set below have a defined value. The numeric
    // serial must also turn up as text in the stored answer, and the last address part 44 is the
    // 0x2C in the expected value.
    tk::ZephraFinderEntry e{};
    e.serialNumber = 450001;
    e.logicalNumber = 9;
    e.state = 2;
    std::snprintf(e.address, sizeof e.address, "10.0.0.44");
    EXPECT_EQ(d.UpdateFromZphFind(e), 450001);
    EXPECT_EQ(d.GetLogicalNumber(), 9);
    EXPECT_EQ(d.GetIpAddress(), 0x0A00002Cu);
    EXPECT_STREQ(d.GetAnswer().serial, "450001");
    EXPECT_EQ(d.GetWorkingState(), 2);
}

// The transfer into API records takes the network settings from the discovery answer.
TEST(TkPodlinkDevice, RecordDataComeFromTheDiscoveryAnswer) {
    CDevice_Podlink lan, wlan;
    lan.UpdateFromMulticast(answer({}), true);
    AnswerSpec s;
    s.serial = 123457;
    s.medium = 2;
    // With WLAN mode 1 the address belongs in the ad hoc fields and the LAN address stays empty.
    // Prefix 16 becomes the mask 255.255.0.0.
    s.wlanMode = 1;
    s.address = "10.0.2.9";
    s.prefix = 16;
    wlan.UpdateFromMulticast(answer(s), true);
    // The network settings have to be the same in the short and in the full transfer.
    for (bool full : {false, true}) {
        // Starts as null on each pass, so the assertion proves that this call supplied a record.
        // The test owns that record and deletes it.
        tk::IDeviceData* d = nullptr;
        tk::CTransferServer::SERVER2COM(&lan, full, &d);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(text(*d, &tk::IDeviceData::GetLanIpAddress), u"10.0.0.5");
        EXPECT_EQ(text(*d, &tk::IDeviceData::GetLanSubnetMask), u"255.255.255.0");
        EXPECT_EQ(text(*d, &tk::IDeviceData::GetLanMacAddress), u"001122334455");
        EXPECT_EQ(text(*d, &tk::IDeviceData::GetWlanMacAddress), u"66778899AABB");
        delete d;
    }
    tk::IDeviceData* d = nullptr;
    tk::CTransferServer::SERVER2COM(&wlan, false, &d);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(text(*d, &tk::IDeviceData::GetLanIpAddress), u"");
    EXPECT_EQ(text(*d, &tk::IDeviceData::GetWlanAdhocIpAddress), u"10.0.2.9");
    EXPECT_EQ(text(*d, &tk::IDeviceData::GetWlanAdhocSubnetMask), u"255.255.0.0");
    delete d;
}

} // namespace
