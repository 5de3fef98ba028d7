// The list exports against simvci processes on loopback addresses of their own, found by the
// server's discovery on free ports of the test world.
#include "road_fixture.h"
#include "testkit/LoopbackPort.h"
#include "tkserver/multicast.h"

#include <string>
#include <vector>

namespace {

using exporttest::ExportTest;

// A VCI that hears all the world's discovery requests, on the LAN and the WLAN ports.
class SimVci : public servertest::SimVciProcess {
  public:
    SimVci(int number, int serial)
        : SimVciProcess(number, serial, roadtest::RoadWorld::get().ports().list()) {}
};

// The server starts once the test's VCIs run, so its first discovery pass finds them.
class SimvciLists : public ExportTest {
  protected:
    SimvciLists() : ExportTest(SharedWorld{}) { roadtest::RoadWorld::get(); }
    void SetUp() override {}
    void start() {
        roadtest::RoadWorld::get().forgetPool();
        ASSERT_EQ(VondaToolkitInitialiseToolkit(), 0);
    }
};

std::vector<std::string> serials(Vonda_DEVICE** list) {
    std::vector<std::string> out;
    for (Vonda_DEVICE** p = list; p && *p; ++p) {
        char text[16] = {};
        VondadeviceGetText(*p, Vonda_DEV_SERIAL_NUMBER, 0, text, sizeof text);
        out.push_back(text);
    }
    return out;
}

std::vector<int32_t> media(Vonda_DEVICE** list) {
    std::vector<int32_t> out;
    for (Vonda_DEVICE** p = list; p && *p; ++p) {
        int32_t medium = -1;
        VondadeviceGetValue(*p, Vonda_DEV_ACCESS_MEDIUM, 0, &medium);
        out.push_back(medium);
    }
    return out;
}

// The serial numbers that VondaToolkitGetDeviceList (active) gives, after its passes.
std::vector<std::string> listed(int32_t active) {
    Vonda_DEVICE** list = nullptr;
    EXPECT_EQ(VondaToolkitGetDeviceList(active, &list), 0) << active;
    std::vector<std::string> out = serials(list);
    VondadeviceDeleteArray(&list);
    return out;
}

size_t count(VCIStruct** list) {
    size_t n = 0;
    for (VCIStruct** p = list; p && *p; ++p)
        ++n;
    return n;
}

TEST_F(SimvciLists, KnownVcisComeInSerialOrderAfterTheAskedPasses) {
    SimVci c(3, 300003), a(1, 100001), b(2, 250002);
    ASSERT_FALSE(a.address().empty());
    start();
    const std::vector<std::string> expected{"100001", "250002", "300003"};
    // The requests of one full pass of the server's discovery.
    size_t requests = a.requestsSoFar();
    ASSERT_GE(tk::TkGetGlobal()->GetMulticast()->updateVciTable(255, 1), 3);
    const size_t onePass = a.requestsSoFar() - requests;
    ASSERT_GT(onePass, 0u);
    requests = a.requestsSoFar();
    std::vector<size_t> passes;
    for (int32_t active : {0, 1, 2}) {
        Vonda_DEVICE** list = nullptr;
        EXPECT_EQ(VondaToolkitGetDeviceList(active, &list), 0) << active;
        EXPECT_EQ(serials(list), expected) << active;
        // Each answers on LAN and on WLAN: one record, from the LAN answer.
        EXPECT_EQ(media(list), std::vector<int32_t>(3, Vonda_MEDIUM_LAN)) << active;
        VondadeviceDeleteArray(&list);
        const size_t now = a.requestsSoFar();
        passes.push_back(now - requests);
        requests = now;
    }
    EXPECT_EQ(passes, (std::vector<size_t>{0, onePass, 2 * onePass}));

    // A silenced VCI loses one step per pass: still active after the first, then only known.
    b.stop();
    EXPECT_EQ(listed(1), expected);
    EXPECT_EQ(listed(1), (std::vector<std::string>{"100001", "300003"}));
    EXPECT_EQ(listed(0), expected);
}

TEST_F(SimvciLists, AnOlderListIntoAFilledSlotAnswers599WithAFreshList) {
    SimVci a(1, 100001), b(2, 250002);
    start();
    VCIStruct** first = nullptr;
    EXPECT_EQ(VondaToolkitGetListOfRegisteredPodVondas(&first), 0);
    EXPECT_EQ(count(first), 2u);
    VCIStruct** second = first;
    EXPECT_EQ(VondaToolkitGetListOfRegisteredPodVondas(&second), 599);
    ASSERT_NE(second, first);
    EXPECT_EQ(count(second), 2u);
    EXPECT_STREQ(second[0]->serialNumber, "100001");
    // The earlier list is the caller's still.
    EXPECT_STREQ(first[1]->serialNumber, "250002");
    VondaToolkitDeleteArrayOfVCIStruct(&first);
    VondaToolkitDeleteArrayOfVCIStruct(&second);
}

TEST_F(SimvciLists, TwoVisibleVcisNumberFiveAreListedAsDuplicates) {
    SimVci a(5, 500005), b(5, 500006);
    start();
    Vonda_DEVICE** list = nullptr;
    EXPECT_EQ(VondaToolkitGetDeviceList(1, &list), 930);
    EXPECT_EQ(serials(list), (std::vector<std::string>{"500005", "500006"}));
    VondadeviceDeleteArray(&list);
    VCIStructEx** table = nullptr;
    EXPECT_EQ(VondaToolkitGetVCITableEx(&table), 930);
    EXPECT_NE(table, nullptr);
    VondaToolkitDeleteArrayOfVCIStructEx(&table);

    // By number the choice is ambiguous; by serial number it is not, and the record comes.
    EXPECT_EQ(VondaToolkitSelectDevice(3, "05", 1), 930);
    EXPECT_EQ(VondaToolkitSelectDevice(3, "500006", 1), 0);
    Vonda_DEVICE record;
    VondadeviceInit(&record);
    EXPECT_EQ(VondaToolkitGetSelectedDevice(3, &record), 0);
    char serial[16] = {};
    VondadeviceGetText(&record, Vonda_DEV_SERIAL_NUMBER, 0, serial, sizeof serial);
    EXPECT_STREQ(serial, "500006");
    VondadeviceClear(&record);
}

} // namespace
