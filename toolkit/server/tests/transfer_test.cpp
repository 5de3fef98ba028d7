/*
 * Follows device data through its conversions: from a device into a data object, from there into
 * the records handed to callers, and from a caller's record back into a data object. Most tests
 * build a record in this way and compare its numbered fields with what was set on the device.
 * Others check the null-terminated arrays, the copies and the text writer. Ownership matters
 * throughout: records, data objects, arrays and strings each have their own way of being released,
 * and the tests use the matching one.
 */
#include "test_devices.h"
#include "tkserver/transfer_client.h"
#include "tkserver/transfer_server.h"
#include "trace_recorder.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

using testdev::NetworkDevice;
using testdev::SerialDevice;
using tk::CTransferClient;
using tk::CTransferServer;

// A device record made from a device through a data object, as a list export builds it.
struct Record {
    Vonda_DEVICE d{};
    // Runs both conversions at once. The data object is needed only in between and is deleted
    // here, while the record's texts live until the destructor clears them.
    explicit Record(tk::CDevice& device, bool full = false) {
        tk::IDeviceData* data = nullptr;
        EXPECT_EQ(CTransferServer::SERVER2COM(&device, full, &data), 0);
        EXPECT_TRUE(CTransferClient::CreateStruct(data, &d));
        delete data;
    }
    ~Record() { VondadeviceClear(&d); }
    int32_t value(int32_t field) {
        // An unlikely start value, so a field that was never written does not pass for a 0.
        int32_t v = -12345;
        EXPECT_EQ(VondadeviceGetValue(&d, field, 0, &v), 0) << field;
        return v;
    }
    std::string text(int32_t field) {
        char buffer[256];
        const int32_t rc = VondadeviceGetText(&d, field, 0, buffer, sizeof buffer);
        // Code 892 means that the field has no text, which the tests tell apart from a real
        // failure; other codes show up in the text of the failed comparison.
        return rc == 0 ? buffer : rc == 892 ? "<empty>" : "<error " + std::to_string(rc) + ">";
    }
};

NetworkDevice& configured(NetworkDevice& d) {
    d.setLogicalNumber(4);
    d.SetSerialNumber(123456);
    d.address = 0x0A000005;
    d.lan.SetAddress("10.0.0.5/24");
    d.lan.SetGateway("10.0.0.1");
    d.lan.SetMac("001122334455");
    d.infra.SetAddress("192.168.1.20/24");
    d.infra.SetSsid("garage");
    d.infra.SetMac("66778899AABB");
    d.adhoc.SetAddress("169.254.1.1/16");
    d.adhoc.SetSsid("adhoc");
    d.wlanMode = 2;
    d.setWlanRegion("EU");
    d.makeVisible();
    return d;
}

TEST(Transfer, SerialVciCarriesItsPortAndNoNetwork) {
    SerialDevice d;
    d.port = 7;
    d.makeVisible();
    d.setWorkingState(8);
    Record r(d);
    // The port number appears in two fields, 3 and 27.
    EXPECT_EQ(r.value(3), 7);
    EXPECT_EQ(r.value(27), 7);
    EXPECT_EQ(r.value(24), 0);
    EXPECT_EQ(r.value(1), 0x04 | 0x01); // visible and not available, registered
    EXPECT_EQ(r.value(2), 0);
    EXPECT_EQ(r.text(9), "Osprey");
    // The whole tree exists, its texts present and empty.
    for (int32_t id : {19, 20, 22, 23, 25, 26, 29, 32, 40, 43}) {
        EXPECT_EQ(r.text(id), "<empty>") << id;
    }
    ASSERT_NE(r.d.netConfig, nullptr);
    ASSERT_NE(r.d.netConfig->lan->addresses, nullptr);
    EXPECT_STREQ(r.d.netConfig->lan->addresses[0].address, "");
    EXPECT_EQ(r.d.netConfig->wlan->infra->text1, nullptr); // ids 34, 35, 45, 46 stay absent
    d.setWorkingState(0);
    Record available(d);
    // With working state 0 the record changes from 0x04 to 0x08, so the flags go from 5 to 9; the
    // registered bit 0x01 stays.
    EXPECT_EQ(available.value(1), 0x08 | 0x01);
}

TEST(Transfer, NetworkVciFlagsFromItsPowerSourceAndState) {
    const struct {
        int32_t power;
        // The mask 0x7C covers bits 0x04 to 0x40 and leaves out 0x01 and 0x02, which do not depend
        // on the power source. Sources 10 and 2 share 0x08 and differ in 0x40 against 0x20; source
        // 0 sets none of them.
        int32_t bits; // of 0x7C
    } rows[] = {{10, 0x48}, {2, 0x28}, {4, 0x04}, {0, 0x00}, {8, 0x48}};
    for (const auto& row : rows) {
        NetworkDevice d;
        d.powerSource = row.power;
        Record r(d);
        EXPECT_EQ(r.value(1) & 0x7C, row.bits) << row.power;
    }
    NetworkDevice d;
    d.defective = true;
    d.remote = true;
    d.setHwVersion(210, 1);
    d.setConnected(true);
    d.SetSelectionMark(3);
    d.SetAutoSelectionMark(1);
    Record r(d);
    // Compared as a whole, 0x31113, so a flag set by mistake fails as well as a missing one.
    EXPECT_EQ(uint32_t(r.value(1)), 0x10u | 0x100u | 0x1000u | 0x02u | 0x01u | 0x10000u | 0x20000u);
    EXPECT_EQ(r.value(4), 210);
    d.SetVisibility(0);
    d.SetDeregistrationTime(4711);
    Record lost(d);
    // A device that is no longer visible and has a deregistration time loses the registered bit.
    EXPECT_EQ(lost.value(1) & 0x01, 0);
}

TEST(Transfer, NetworkVciTextsAndWlanFlags) {
    NetworkDevice d;
    configured(d);
    d.updateBoardCode = 36;
    d.linkStatus = 3;
    d.updateState = 2;
    d.setBoardCode(43);
    d.setTester("PC7", "Diag");
    Record r(d);
    EXPECT_EQ(r.text(9), "04");
    EXPECT_EQ(r.text(10), "123456");
    EXPECT_EQ(r.text(11), "PC7");
    EXPECT_EQ(r.text(12), "Diag");
    EXPECT_EQ(r.text(22), "10.0.0.5");
    EXPECT_EQ(r.text(23), "255.255.255.0");
    EXPECT_EQ(r.text(20), "10.0.0.1");
    EXPECT_EQ(r.text(19), "001122334455");
    EXPECT_EQ(r.text(32), "192.168.1.20");
    EXPECT_EQ(r.text(25), "66778899AABB"); // the infrastructure MAC
    EXPECT_EQ(r.text(29), "garage");
    EXPECT_EQ(r.text(43), "169.254.1.1");
    EXPECT_EQ(r.text(40), "adhoc");
    EXPECT_EQ(r.text(26), "EU");
    EXPECT_EQ(r.text(31), "<empty>");
    EXPECT_EQ(r.value(3), 36);
    EXPECT_EQ(r.value(2), 4); // board code 43 whatever the part type
    EXPECT_EQ(r.value(47), 2);
    EXPECT_EQ(uint32_t(r.value(24)), 0x02u | 0x02000000u | 0x01000000u);
    // Field 22 can be read both ways: as text above and here as the number 0x0A000005.
    EXPECT_EQ(r.value(22), int32_t(0x0A000005));
}

TEST(Transfer, FullQueryFallsBackToTheDiscoveryData) {
    NetworkDevice d;
    configured(d);
    d.answersFullQuery = false;
    Record r(d, true);
    // The full query comes first, and only when the device does not answer it is the plain one
    // sent. A record that does not ask for the full data sends the plain query alone.
    EXPECT_EQ(d.queries, (std::vector<bool>{true, false}));
    EXPECT_EQ(r.text(22), "10.0.0.5");
    d.queries.clear();
    Record plain(d, false);
    EXPECT_EQ(d.queries, std::vector<bool>{false});
}

// The data object carries the number without padding, while the record writes it with at least six
// digits: 4711 becomes 004711.
TEST(Transfer, SerialNumberTextIsPlainDecimalInTheDataObject) {
    NetworkDevice d;
    d.SetSerialNumber(4711);
    tk::IDeviceData* data = nullptr;
    CTransferServer::SERVER2COM(&d, false, &data);
    ASSERT_NE(data, nullptr);
    plat::BSTR serial = nullptr;
    data->GetSerialNumber(&serial);
    EXPECT_EQ(std::u16string(serial), u"4711");
    plat::sysFreeString(serial);
    delete data;
    Vonda_DEVICE v;
    VondadeviceInit(&v);
    VondadevicePutValue(&v, 10, 0, 4711);
    EXPECT_STREQ(v.serialNumber, "004711");
    VondadeviceClear(&v);
}

TEST(Transfer, SummaryTraceLine) {
    TraceRecorder trace;
    NetworkDevice d;
    configured(d);
    // The records are not read here; building them is what writes the trace lines. The serial
    // device has no address, so its line shows --- and a mask length of 0, and its number 17 is
    // padded to 000017.
    Record r(d);
    SerialDevice s;
    s.SetSerialNumber(17);
    Record rs(s);
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug1,
                                   "CTransferServer::SERVER2COM: Device:04, SN:123456, State:0, "
                                   "Medium:0, Flags:00000001, IP:10.0.0.5 LanMask:24 "));
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug1,
                                   "Device:Osprey, SN:000017, State:0, Medium:0, Flags:00000001, "
                                   "IP:--- LanMask:0 "));
}

TEST(Transfer, DeviceArraysAndRecordArrays) {
    NetworkDevice a, b;
    configured(a);
    b.setLogicalNumber(9);
    tk::CDevice* devices[] = {&a, &b};
    // One zeroed pointer is an empty null-terminated array. It comes from calloc because the
    // conversion releases the earlier array before it stores the new one.
    tk::IDeviceData** data = static_cast<tk::IDeviceData**>(std::calloc(1, sizeof(void*)));
    EXPECT_EQ(CTransferServer::SERVER2COM(devices, 2, false, &data), 0); // earlier array freed
    ASSERT_NE(data, nullptr);
    ASSERT_NE(data[1], nullptr);
    // Two devices need three places, since the readers stop at the null at the end.
    EXPECT_EQ(data[2], nullptr);

    VCIStruct** list = nullptr;
    EXPECT_EQ(CTransferClient::CreateStruct(data, &list), 2);
    EXPECT_STREQ(list[0]->logicalName, "04");
    EXPECT_STREQ(list[0]->lan.Address.ipAdress, "10.0.0.5");
    EXPECT_STREQ(list[0]->wlan.infra.Address.macAddress, "66778899AABB");
    // The ad hoc block has no MAC of its own in the data and shows that of the infrastructure
    // block.
    EXPECT_STREQ(list[0]->wlan.adhoc.Address.macAddress, "66778899AABB");
    EXPECT_STREQ(list[1]->wlan.infra.user.password, "");
    EXPECT_EQ(list[2], nullptr);
    // An empty source: the earlier array is released and the address left null.
    tk::IDeviceData* none[] = {nullptr};
    EXPECT_EQ(CTransferClient::CreateStruct(none, &list), 0);
    EXPECT_EQ(list, nullptr);

    VCIStructEx** listEx = nullptr;
    EXPECT_EQ(CTransferClient::CreateStruct(data, &listEx), 2);
    EXPECT_STREQ(listEx[0]->wlan.region, "EU");
    // The same flags as a plain record gets for this device in WLAN mode 2: 0x02 with 0x02000000
    // and 0x01000000.
    EXPECT_EQ(uint32_t(listEx[0]->wlan.flags), 0x03000002u);
    EXPECT_EQ(listEx[0]->flags & 0x01, 0x01);
    CTransferClient::DeleteStruct(&listEx);
    EXPECT_EQ(listEx, nullptr);

    Vonda_DEVICE** records = nullptr;
    EXPECT_EQ(CTransferClient::CreateStruct(data, &records), 2);
    EXPECT_EQ(records[0]->version, 2);
    EXPECT_STREQ(records[1]->logicalNumber, "09");
    // A null source counts as empty: the earlier records are released and the address becomes
    // null. A null address to write to gives 0 as well.
    EXPECT_EQ(CTransferClient::CreateStruct(static_cast<tk::IDeviceData**>(nullptr), &records), 0);
    EXPECT_EQ(records, nullptr);
    EXPECT_EQ(CTransferClient::CreateStruct(data, static_cast<Vonda_DEVICE***>(nullptr)), 0);

    // The objects were made one by one and are deleted one by one; the array that holds them
    // belongs to the C allocator and is freed last.
    for (tk::IDeviceData** p = data; *p; ++p)
        delete *p;
    std::free(data);
}

TEST(Transfer, InformationItemsBecomeSoftwareLists) {
    tk::C_InfoList list;
    tk::C_InfoItem item;
    item.SetKey("Firmware");
    item.SetValue("4.2.1");
    item.SetNumber1(5);
    list.Add(item);
    // The same item is filled again after Add. The first entry still reads Firmware below, so the
    // list holds its own copy.
    item.SetKey("Engine");
    item.SetValue("1.8");
    list.Add(item);
    tk::IInformationData** infos = nullptr;
    EXPECT_EQ(CTransferServer::SERVER2COM(list, &infos), 0);
    ASSERT_NE(infos, nullptr);
    int32_t n = 0;
    // What the item calls number 1 comes out of the data object as number 2.
    infos[0]->GetNumber2(&n);
    EXPECT_EQ(n, 5);
    SoftwareInfo** software = nullptr;
    EXPECT_EQ(CTransferClient::CreateStruct(infos, &software), 2);
    EXPECT_STREQ(software[0]->name, "Firmware");
    EXPECT_STREQ(software[1]->version, "1.8");
    EXPECT_EQ(software[2], nullptr);
    CTransferClient::DeleteArray(&software);
    EXPECT_EQ(software, nullptr);
    // Deleted through the concrete class, not through the interface pointer; the array itself is
    // freed afterwards.
    for (tk::IInformationData** p = infos; *p; ++p)
        delete static_cast<tk::CInformationData*>(*p);
    std::free(infos);
    tk::C_InfoList empty;
    // Set to null first, because the conversion would otherwise take the freed array for an
    // earlier result to release.
    infos = nullptr;
    EXPECT_EQ(CTransferServer::SERVER2COM(empty, &infos), 0);
    EXPECT_EQ(infos, nullptr);
}

TEST(Transfer, CopiesOfRecords) {
    Vonda_DEVICE source;
    VondadeviceInit(&source);
    VondadevicePutText(&source, 9, 0, "");
    VondadevicePutText(&source, 10, 0, "123456");
    VondadevicePutValue(&source, 5, 0, 2);
    VondadevicePutText(&source, 29, 0, "garage");
    VondadevicePutValue(&source, 21, 0, 1); // makes the LAN block, gateway stays absent
    Vonda_DEVICE copy;
    // The copy is passed without being initialised, so CopyStruct has to set each of its members
    // and must not release anything it finds there.
    CTransferClient::CopyStruct(&source, &copy);
    EXPECT_EQ(copy.logicalNumber, nullptr); // an empty logical text stays absent
    EXPECT_STREQ(copy.serialNumber, "123456");
    EXPECT_EQ(copy.workingState, 2);
    EXPECT_STREQ(copy.netConfig->wlan->infra->ssid, "garage");
    EXPECT_STREQ(copy.netConfig->lan->gateway, ""); // read as number 0, written as empty text
    EXPECT_EQ(copy.netConfig->lan->dhcp, 1);
    VondadeviceClear(&copy);
    VondadeviceClear(&source);

    VCIStructEx ex{};
    CTransferClient::CreateString(&ex.serialNumber, "77");
    ex.flags = 0x101;
    ex.wlan.flags = 2;
    // Not initialised either. Texts missing in the source become empty strings here, whereas the
    // other record type leaves an empty logical text absent.
    VCIStructEx exCopy;
    CTransferClient::CopyStruct(&ex, &exCopy);
    EXPECT_STREQ(exCopy.serialNumber, "77");
    EXPECT_STREQ(exCopy.logicalName, ""); // absent becomes empty
    EXPECT_STREQ(exCopy.wlan.region, "");
    EXPECT_EQ(exCopy.flags, 0x101);
    // Source and copy own separate strings, so each is deleted on its own; afterwards the pointers
    // are null.
    CTransferClient::DeleteStruct(&exCopy);
    CTransferClient::DeleteStruct(&ex);
    EXPECT_EQ(ex.serialNumber, nullptr);
    // Two null pointers have to be accepted without any effect.
    CTransferClient::CopyStruct(static_cast<VCIStruct*>(nullptr), static_cast<VCIStruct*>(nullptr));
}

TEST(Transfer, CallerRecordsBackIntoDataObjects) {
    Vonda_DEVICE v;
    VondadeviceInit(&v);
    VondadevicePutText(&v, 22, 0, "DHCP");
    VondadevicePutText(&v, 31, 0, "wlan-key");
    VondadevicePutValue(&v, 48, 0, 1);
    VondadevicePutValue(&v, 2, 0, 1);
    tk::CDeviceData data;
    EXPECT_TRUE(CTransferClient::FillDeviceData(&v, &data));
    // Without a data object to fill, the answer is false and nothing is written.
    EXPECT_FALSE(CTransferClient::FillDeviceData(&v, nullptr));
    // One variable serves all the reads below, so each string is freed before the next getter
    // stores its own.
    plat::BSTR text = nullptr;
    data.GetLanIpAddress(&text);
    EXPECT_EQ(std::u16string(text), u"DHCP");
    plat::sysFreeString(text);
    data.GetWlanInfraKey(&text);
    EXPECT_EQ(std::u16string(text), u"wlan-key");
    plat::sysFreeString(text);
    data.GetLogicalName(&text);
    EXPECT_EQ(std::u16string(text), u""); // a failed read passes an empty text
    plat::sysFreeString(text);
    int16_t lanAuto = 0, part = 0;
    data.GetLanAuto(&lanAuto);
    data.GetPartType(&part);
    EXPECT_EQ(lanAuto, 1);
    EXPECT_EQ(part, 1);
    VondadeviceClear(&v);

    VCIStructEx ex{};
    CTransferClient::CreateString(&ex.wlan.infra.Address.macAddress, "AA:BB");
    CTransferClient::CreateString(&ex.wlan.adhoc.Address.macAddress, "CC:DD");
    CTransferClient::CreateString(&ex.wlan.infra.user.password, "pw");
    ex.wlan.flags = 0x01000001;
    // A fresh object, so nothing read from the first record can hide a field that this conversion
    // leaves out.
    tk::CDeviceData fromEx;
    EXPECT_TRUE(CTransferClient::FillDeviceData(&ex, &fromEx));
    fromEx.GetWlanMacAddress(&text);
    EXPECT_EQ(std::u16string(text), u"AA:BB"); // the infrastructure block's MAC
    plat::sysFreeString(text);
    fromEx.GetWlanInfraUserPassword(&text);
    EXPECT_EQ(std::u16string(text), u""); // the RADIUS login is not read back
    plat::sysFreeString(text);
    uint32_t flags = 0;
    fromEx.GetWlanFlags(&flags);
    EXPECT_EQ(flags, 0x01000001u);
    CTransferClient::DeleteStruct(&ex);
}

TEST(Transfer, RecordTextWriterAndItsTraces) {
    TraceRecorder trace;
    Vonda_DEVICE v;
    VondadeviceInit(&v);
    plat::BSTR key = plat::sysAllocString(u"supersecret");
    // With the release flag the caller's string is freed and its pointer set to null, even when
    // the field refuses the text, as 34 does below.
    EXPECT_EQ(CTransferClient::CreateString(&v, 42, 0, &key, true), 0);
    EXPECT_EQ(key, nullptr);
    EXPECT_STREQ(v.netConfig->wlan->adhoc->key, "supersecret");
    plat::BSTR text = plat::sysAllocString(u"x");
    EXPECT_EQ(CTransferClient::CreateString(&v, 34, 0, &text, true), 999); // spare text: refused
    EXPECT_EQ(text, nullptr);
    text = plat::sysAllocString(u"x");
    // Index 1 does not exist for this field, which gives 599; without the release flag the string
    // stays with the caller.
    EXPECT_EQ(CTransferClient::CreateString(&v, 22, 1, &text, false), 599);
    EXPECT_NE(text, nullptr); // kept without the release flag
    plat::sysFreeString(text);
    // A null source is written as an empty text and counts as success.
    EXPECT_EQ(CTransferClient::CreateString(&v, 11, 0, nullptr, true), 0);
    EXPECT_STREQ(v.connectedTester, "");
    VCIStruct s{};
    // The last argument marks the text as secret and keeps it out of the trace; the name below is
    // written without it and appears in the trace in brackets.
    CTransferClient::CreateString(&s.wlan.infra.key, "k3y-in-clear", true);
    CTransferClient::CreateString(&s.wlan.infra.SSID, "garage");
    CTransferClient::DeleteStruct(&s);
    VondadeviceClear(&v);
    // The checks come after both records are released, so traces written while freeing are covered
    // too. The key in field 42 was passed without any secret mark and must still be missing.
    EXPECT_TRUE(TraceRecorder::has(26, "CToolkitServer::CreateString BSTR allocate"));
    EXPECT_TRUE(TraceRecorder::has(26, "(garage)"));
    EXPECT_FALSE(TraceRecorder::has(26, "supersecret"));
    EXPECT_FALSE(TraceRecorder::has(26, "k3y-in-clear"));
}

} // namespace
