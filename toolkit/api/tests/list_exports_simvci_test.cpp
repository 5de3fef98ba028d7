// The list exports against simvci processes on loopback addresses of their own, found by the
// server's discovery on free ports of the test world.
#include "road_fixture.h"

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
    void start() { ASSERT_EQ(VondaToolkitInitialiseToolkit(), 0); }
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
    size_t requests = a.requestsSoFar();
    std::vector<size_t> passes;
    for (int32_t active : {0, 1, 2}) {
        Vonda_DEVICE** list = nullptr;
        EXPECT_EQ(VondaToolkitGetDeviceList(active, &list), 0) << active;
        EXPECT_EQ(serials(list), expected) << active;
        VondadeviceDeleteArray(&list);
        const size_t now = a.requestsSoFar();
        passes.push_back(now - requests);
        requests = now;
    }
    EXPECT_EQ(passes[0], 0u);
    EXPECT_GT(passes[1], 0u);
    EXPECT_EQ(passes[2], 2 * passes[1]);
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
