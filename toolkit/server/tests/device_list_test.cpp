// The device list: merging discovery answers, aging, lookups and their result codes, the
// automatic-selection candidate, pool exchange and the life of records taken out of the list.
#include "answers.h"
#include "server_test_env.h"
#include "test_devices.h"

#include "tkcommon/c_api_call.h"
#include "tkserver/device_podlink.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

using servertest::answer;
using servertest::AnswerSpec;
using servertest::TestRoot;
using tk::CDevice;
using tk::CDevice_Podlink;
using tk::DevicePoolRecord;

// A fixed clock keeps the expiry arithmetic exact. The value still fits the signed 32-bit times of
// the pool records.
uint32_t g_now = 2000000000u;
uint32_t now() {
    return g_now;
}

// The port device made last, which lets a test compare it with what the list returns.
testdev::SerialDevice* g_lastSerial = nullptr;
CDevice* makeSerial(int32_t port) {
    auto* d = new testdev::SerialDevice;
    d->port = port;
    g_lastSerial = d;
    return d;
}
// The cast holds because makeSerial, installed together with this hook, creates SerialDevice
// objects.
void serialState(CDevice* d, bool found, bool) {
    static_cast<testdev::SerialDevice*>(d)->SetVisibility(found ? 1 : 0);
    static_cast<testdev::SerialDevice*>(d)->SetPingCounter(1);
}

class TkDeviceList : public ::testing::Test {
  protected:
    // The clock and the hooks are in place before the root creates the list, and the pool file is
    // gone, so a test starts without stored devices.
    void SetUp() override {
        std::remove(servertest::ProgramData::instance()->poolPath().c_str());
        tk::TkSetNowSecondsSource(now);
        tk::CDeviceList::SetSerialVciHooks({makeSerial, serialState});
        root_ = std::make_unique<TestRoot>();
        list_ = root_->devices.get();
    }
    // The root goes first, while the clock and the hooks it may still use are set.
    void TearDown() override {
        root_.reset();
        tk::TkSetNowSecondsSource(nullptr);
        tk::CDeviceList::SetSerialVciHooks({});
    }
    // A full discovery pass. An empty vector is a pass in which nobody answered, which ages the
    // known devices.
    void full(std::vector<VciDeviceAnswer> a) {
        list_->UpdateFromMulticastList(a.data(), int32_t(a.size()), 255, false);
    }
    // The lock is held for the whole walk, as another thread could otherwise change the list
    // between two GetAt calls.
    std::vector<int32_t> serials() {
        std::vector<int32_t> out;
        list_->Lock("test");
        for (int32_t i = 0; CDevice* d = list_->GetAt(i); ++i)
            out.push_back(d->GetSerialNumber());
        list_->Unlock();
        return out;
    }
    // Accepts a serial or a logical number. The result is null when nothing is found or the device
    // is not a Podlink.
    CDevice_Podlink* device(int32_t serial) {
        int32_t result = 0;
        return dynamic_cast<CDevice_Podlink*>(list_->GetDevice(serial, false, result));
    }
    // Also a deregistered record, which the lookups leave out.
    CDevice* record(int32_t serial) {
        list_->Lock("test");
        CDevice* found = nullptr;
        for (int32_t i = 0; CDevice* d = list_->GetAt(i); ++i)
            if (d->GetSerialNumber() == serial) found = d;
        list_->Unlock();
        return found;
    }
    static AnswerSpec vci(int number, int serial) {
        static const std::vector<std::string> addresses = [] {
            std::vector<std::string> a;
            for (int i = 0; i < 256; ++i)
                a.push_back("10.0.0." + std::to_string(i));
            return a;
        }();
        AnswerSpec s;
        s.number = number;
        s.serial = serial;
        s.address = addresses[size_t(number) & 255].c_str();
        return s;
    }
    std::unique_ptr<TestRoot> root_;
    tk::CDeviceList* list_ = nullptr;
};

TEST_F(TkDeviceList, MergesAnswersInSerialOrderOneRecordPerSerialFromLan) {
    AnswerSpec wlan = vci(2, 300000);
    wlan.medium = 2;
    wlan.wlanMode = 2;
    wlan.address = "10.9.9.9";
    // 300000 answers twice, over WLAN first and then over LAN, and ends as one record with the LAN
    // address. 185000 is not taken into the list.
    full({answer(wlan), answer(vci(2, 300000)), answer(vci(1, 100000)), answer(vci(9, 185000))});
    EXPECT_EQ(serials(), (std::vector<int32_t>{100000, 300000}));
    EXPECT_EQ(device(300000)->GetIpAddress(), 0x0A000002u);
    EXPECT_EQ(device(300000)->GetAccessMedium(), 0);
    full({answer(vci(4, 200000))});
    // The new record goes between the others, and the two that did not answer this pass are still
    // listed.
    EXPECT_EQ(serials(), (std::vector<int32_t>{100000, 200000, 300000}));
    EXPECT_GE(root_->poolSaves, 1); // a full pass that changed the list saves the pool
}

TEST_F(TkDeviceList, AgingOneStepPerFullPassExceptZephraVcis) {
    full({answer(vci(1, 100000)), answer(vci(2, 450000))});
    ASSERT_TRUE(device(100000)->IsVisible());
    // 100000 misses this pass and the next one. The first miss leaves visibility 1, which still
    // counts as visible, and the second makes it invisible.
    full({answer(vci(2, 450000))});
    EXPECT_EQ(device(100000)->GetVisibility(), 1);
    EXPECT_TRUE(device(100000)->IsVisible());
    full({});
    EXPECT_FALSE(device(100000)->IsVisible());
    for (int i = 0; i < 3; ++i)
        full({});
    EXPECT_TRUE(device(450000)->IsVisible()); // discovery never ages Zephra VCIs
    // A targeted search without answer makes the VCI of that number invisible at once.
    list_->UpdateFromMulticastList(nullptr, 0, 2, true);
    EXPECT_FALSE(device(450000)->IsVisible());
}

// Discovery passes rewrite and age a record while the hardware-information pass and a lookup
// read it (under ThreadSanitizer: no report).
TEST_F(TkDeviceList, HardwarePassAndLookupsReadARecordThatDiscoveryRewrites) {
    AnswerSpec spec = vci(3, 123456);
    spec.hwVersion = 210; // known: the pass asks the VCI nothing
    // The record is created before the threads start, so both sides work on the same one from the
    // beginning.
    full({answer(spec)});
    CDevice* rec = record(123456);
    ASSERT_NE(rec, nullptr);
    std::atomic<bool> done{false};
    std::thread discovery([&] {
        // Even passes age the record by one step and odd ones answer again. It never misses two in
        // a row, and the last pass, i = 199, answers.
        for (int i = 0; i < 200; ++i) {
            if (i % 2)
                full({answer(spec)});
            else
                full({}); // one aging step
        }
        done = true;
    });
    int32_t passes = 0, seenVisible = 0;
    while (!done) {
        EXPECT_FALSE(list_->UpdateHwInfo()); // nothing to ask
        seenVisible += rec->IsVisible() ? 1 : 0;
        EXPECT_EQ(rec->GetSerialNumber(), 123456);
        EXPECT_EQ(rec->GetKnownHwVersion(), 210);
        ++passes;
    }
    discovery.join();
    EXPECT_GE(passes, 1);
    EXPECT_LE(seenVisible, passes);
    EXPECT_TRUE(rec->IsVisible()); // the last pass answered
    EXPECT_EQ(rec->GetLogicalNumber(), 3);
}

TEST_F(TkDeviceList, LookupsAndTheirCodes) {
    // Starts as a valid pointer, so the null check below proves that GetDevices wrote it.
    CDevice* stale[1] = {nullptr};
    CDevice** none = stale;
    int32_t count = -1;
    EXPECT_EQ(list_->GetDevices(255, false, none, count), 0); // nothing known: 0 and null
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(count, 0);
    int32_t result = 0;
    EXPECT_EQ(list_->GetDevice(5, false, result), nullptr);
    EXPECT_EQ(result, tk::kListNoDevice);
    // Two serials share the logical number 5. Looking up 5 with the duplicate check on is
    // ambiguous, while the serial 300000 still finds its device.
    full({answer(vci(5, 100000)), answer(vci(5, 300000))});
    result = 0;
    EXPECT_EQ(list_->GetDevice(5, true, result), nullptr);
    EXPECT_EQ(result, tk::kListAmbiguousNumber);
    EXPECT_NE(list_->GetDevice(300000, true, result), nullptr);
    // CheckDuplicates is called with the list lock held here, unlike the lookups.
    list_->Lock("test");
    // Cleared so that the code checked below must come from this call.
    result = 0;
    list_->CheckDuplicates(5, true, result);
    list_->Unlock();
    EXPECT_EQ(result, tk::kListAmbiguousNumber);
    CDevice** all = nullptr;
    int32_t n = 0;
    // 255 asks for all devices rather than for one number.
    EXPECT_EQ(list_->GetDevices(255, true, all, n), 2);
    // The caller frees the array, but not the records it points to.
    std::free(all);
    // A device that is still visible cannot be deregistered.
    EXPECT_EQ(list_->Deregister("100000"), tk::kListDeregisterVisible);
    EXPECT_EQ(list_->Deregister("999"), tk::kListNotInList);
    EXPECT_EQ(list_->DoKeyFinder(777777), tk::kResultErrorFlag | tk::kListKeyFinderNoDevice);
    // Two passes without 100000 take it to invisible, and after that Deregister accepts it.
    full({answer(vci(5, 300000))});
    full({answer(vci(5, 300000))});
    EXPECT_EQ(list_->Deregister("100000"), 0);
    ASSERT_NE(record(100000), nullptr);
    // Deregistering marks the record and keeps it in the list.
    EXPECT_EQ(record(100000)->GetConfigurationState(), 2);
    result = 0;
    EXPECT_NE(list_->GetDevice(5, false, result), nullptr); // the deregistered one is left out
    int32_t serial = -1, lan = -1, wlan = -1, eflo = -1;
    EXPECT_TRUE(list_->CountDeviceTypes(serial, lan, wlan, eflo));
    // The weights pack four counts into one number: 10 means one LAN device and none of the other
    // kinds.
    EXPECT_EQ(serial + lan * 10 + wlan * 100 + eflo * 1000, 10);
}

TEST_F(TkDeviceList, AutoselectionCandidate) {
    AnswerSpec w = vci(3, 300000);
    w.medium = 2;
    w.wlanMode = 2;
    full({answer(vci(1, 100000)), answer(w)});
    // Creates the port device through the makeSerial hook, which sets g_lastSerial.
    list_->UpdateSerialPort(3, true, true);
    CDevice* lan = device(100000);
    ASSERT_NE(g_lastSerial, nullptr);
    // The two arguments set the preference: (2, 1) gives the LAN device and (1, 2) the serial one.
    // The WLAN device wins in neither order.
    EXPECT_EQ(list_->GetAutoselection(2, 1), lan);
    EXPECT_EQ(list_->GetAutoselection(1, 2), g_lastSerial);
    AnswerSpec bc = vci(2, 250000);
    // Board code 43 beats both preferences, as the two checks below show.
    bc.boardCode = 43;
    full({answer(vci(1, 100000)), answer(w), answer(bc)});
    EXPECT_EQ(list_->GetAutoselection(2, 1), device(250000));
    EXPECT_EQ(list_->GetAutoselection(1, 2), device(250000));
}

TEST_F(TkDeviceList, PoolDataInSerialOrderAndExpiredDeregistrations) {
    // Counted in days: 91 days back has expired and 89 has not.
    root_->config->values.registrationExpireTime = 90;
    DevicePoolRecord r[4];
    r[0].serialNumber = 300;
    r[1].serialNumber = 100;
    r[1].deregistrationTime = int32_t(g_now - 91 * 86400);
    r[2].serialNumber = 200;
    r[2].deregistrationTime = int32_t(g_now - 89 * 86400);
    r[3].serialNumber = 0;
    ASSERT_TRUE(list_->SetPoolData(r, 4));
    // The record without a serial is dropped, and the expired one is still listed.
    EXPECT_EQ(serials(), (std::vector<int32_t>{100, 200, 300}));
    EXPECT_EQ(r[0].serialNumber, 300); // the caller's records are left as they were
    // Called without a buffer it just counts. The expired 100 is left out, so 200 and 300 remain.
    EXPECT_EQ(list_->GetPoolData(nullptr, 0), 2);
    DevicePoolRecord out[1];
    // The return value is still the full count of 2, although the buffer holds one record.
    EXPECT_EQ(list_->GetPoolData(out, 1), 2);
    EXPECT_EQ(out[0].serialNumber, 200);
}

TEST_F(TkDeviceList, ARestartSelectsChannels0To17Again) {
    // Each pass names one device, so the early ones are long invisible at the end. The lookups
    // below still find them, because visibility is not required.
    for (int i = 0; i < 20; ++i)
        full({answer(vci(i + 1, 100000 + i))});
    for (int i = 0; i < 20; ++i)
        root_->channels->GetChannel(i)->SelectDevice(device(100000 + i), false);
    root_->PoolDataSave(true, true);
    // The old server goes before the new one comes: a root restores the one before it when it
    // ends, so the new one must not be made while the old is still registered.
    root_.reset();
    root_ = std::make_unique<TestRoot>();
    list_ = root_->devices.get();
    root_->PoolDataLoad();
    for (int i = 0; i < 20; ++i) {
        CDevice* d = root_->channels->GetChannel(i)->GetSelectedDevice(false);
        // Channels 0 to 17 get their device back, while 18 and 19 stay empty although they were
        // selected too.
        if (i < 18) {
            ASSERT_NE(d, nullptr) << i;
            EXPECT_EQ(d->GetSerialNumber(), 100000 + i);
        } else {
            EXPECT_EQ(d, nullptr) << i;
        }
    }
}

// A replaced remote VCI leaves every channel, but the record lives on for whoever copied it.
TEST_F(TkDeviceList, RemovedRecordsStayValidUntilTheListEnds) {
    // The logical number can follow the serial after a slash, here 7, or come as its own argument,
    // as "8" does below.
    ASSERT_TRUE(list_->SetRemoteDevice(1, "654321/7", "10.0.0.70", nullptr, "Bay 7"));
    CDevice_Podlink* first = device(654321);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->IsRemoteDevice());
    EXPECT_EQ(first->GetLogicalNumber(), 7);
    root_->channels->GetChannel(0)->SelectDevice(first, false);
    CDevice** copied = nullptr;
    int32_t n = 0;
    list_->GetDevices(654321, false, copied, n);
    ASSERT_EQ(n, 1);
    // The same serial again replaces the record, which takes the old one off channel 0 as well.
    ASSERT_TRUE(list_->SetRemoteDevice(1, "654321", "10.0.0.71", "8", "Bay 8"));
    EXPECT_FALSE(list_->IsDeviceInList(first));
    EXPECT_EQ(root_->channels->GetChannel(0)->GetSelectedDevice(false), nullptr);
    EXPECT_EQ(copied[0]->GetSerialNumber(), 654321); // still a live record
    // Frees the array of pointers. The removed record itself is not the caller's to free.
    std::free(copied);
    EXPECT_EQ(device(654321)->GetLogicalNumber(), 8);
    // 185000 is refused here too, just as discovery leaves it out.
    EXPECT_FALSE(list_->SetRemoteDevice(1, "185000", "10.0.0.72", nullptr, "refused"));
    DevicePoolRecord out[2];
    ASSERT_EQ(list_->GetPoolData(out, 2), 1);
    EXPECT_TRUE(out[0].remote);
    EXPECT_STREQ(out[0].ipAddress, "10.0.0.71");
    EXPECT_STREQ(out[0].locationText, "Bay 8");
    // A first argument of 0 removes the remote device, and the serial alone is enough for that.
    EXPECT_TRUE(list_->SetRemoteDevice(0, "654321", nullptr, nullptr, nullptr));
    EXPECT_EQ(list_->GetCount(), 0);
}

TEST_F(TkDeviceList, XmlTextOfTheList) {
    // Without automatic selection the AutoSelection elements stay empty.
    root_->channels->ResetAutoselection();
    full({answer(vci(4, 123456))});
    list_->UpdateSerialPort(3, true, true);
    tk::C_String xml;
    ASSERT_TRUE(list_->GetDeviceInformationXML(xml));
    // The prefix length 24 appears as the mask 255.255.255.0. The serial port device has no Serial
    // or Name element, and its address elements are empty.
    EXPECT_STREQ(xml, "<Device>\n<Serial>123456</Serial>\n<Name>4</Name>\n<Type>Podlink</Type>\n"
                      "<CodeOrPort>25</CodeOrPort>\n<Visible>1</Visible>\n"
                      "<Connected>0</Connected>\n<Accessmedium>LAN</Accessmedium>\n"
                      "<IpAddress>10.0.0.4/255.255.255.0</IpAddress>\n"
                      "<MacLAN>00:11:22:33:44:55</MacLAN>\n<MacWLAN>66:77:88:99:AA:BB</MacWLAN>\n"
                      "<Selection></Selection>\n<AutoSelection></AutoSelection>\n"
                      "<Remote></Remote>\n<Deregister>no</Deregister>\n</Device>\n"
                      "<Device>\n<Type>Osprey</Type>\n<CodeOrPort>3</CodeOrPort>\n"
                      "<Visible>1</Visible>\n<Connected>0</Connected>\n"
                      "<Accessmedium>COM3</Accessmedium>\n<IpAddress></IpAddress>\n"
                      "<MacLAN></MacLAN>\n<MacWLAN></MacWLAN>\n<Selection></Selection>\n"
                      "<AutoSelection></AutoSelection>\n<Remote></Remote>\n"
                      "<Deregister>no</Deregister>\n</Device>\n");
    // A port where nothing is found any more loses its record at once, without aging, so the
    // Podlink is left alone.
    list_->UpdateSerialPort(3, false, false);
    EXPECT_EQ(list_->GetCount(), 1);
}

} // namespace
