// What a pass hands the toolkit, on records in-process: the configuration record of the
// configure action and the choice of VCIs from the toolkit's list.
#include "script_output.h"
#include "vxscriptlib/script_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using Fields = std::map<int, std::string>;
using scripttest::Output;

// The configuration fields the record carries.
Fields configurationFields(Vonda_DEVICE* r) {
    Fields f;
    // A text field enters the map only when the toolkit returns 0 and the text isn't empty, so a
    // missing field and an empty one look the same here. The test of the bare record pointers
    // further down covers that gap.
    for (int id :
         {Vonda_DEV_LOGICAL_NUMBER, Vonda_DEV_LAN_GATEWAY, Vonda_DEV_LAN_IP, Vonda_DEV_LAN_MASK}) {
        char text[64] = {};
        if (VondadeviceGetText(r, id, 0, text, sizeof text) == 0 && *text) f[id] = text;
    }
    // The flags enter whenever the read succeeds, also with value 0. An expected "0" therefore
    // means that the flag was written, while a missing key means that the record has no such flag.
    for (int id : {Vonda_DEV_LAN_DHCP, Vonda_DEV_LAN_AUTO}) {
        int32_t v = 0;
        if (VondadeviceGetValue(r, id, 0, &v) == 0) f[id] = std::to_string(v);
    }
    return f;
}

// The first three members go into the script state as its texts, and built is the expected return
// value of BuildConfigureRecord. The fields use the toolkit's numeric field ids as keys: 9 is the
// logical number, 22 the address, 23 the mask, 20 the gateway, and 21 and 48 are the two LAN
// flags.
struct ConfigureCase {
    const char* number;
    const char* address;
    const char* gateway;
    bool built;
    Fields fields;
    std::string out;
};

TEST(ConfigureRecord, CarriesTheChangedNumberAndTheLanAddress) {
    const ConfigureCase cases[] = {
        {"", "DHCP", "10.0.0.1", true, {{21, "1"}, {48, "0"}}, ""},
        {"", "dhcp", "", true, {{21, "1"}, {48, "0"}}, ""},
        // A fixed address: the LAN part's flags read 0.
        {"",
         "10.0.0.5/16",
         "10.0.0.1",
         true,
         {{22, "10.0.0.5"}, {23, "255.255.0.0"}, {20, "10.0.0.1"}, {21, "0"}, {48, "0"}},
         ""},
        {"",
         "10.0.0.5",
         "",
         true,
         {{22, "10.0.0.5"}, {23, "255.255.255.0"}, {21, "0"}, {48, "0"}},
         ""},
        {"",
         "192.168.10.124/24",
         "192.168.10.1/24",
         true,
         {{22, "192.168.10.124"},
          {23, "255.255.255.0"},
          {20, "192.168.10.1"},
          {21, "0"},
          {48, "0"}},
         ""},
        {"",
         "10.0.0.5/32",
         "",
         true,
         {{22, "10.0.0.5"}, {23, "255.255.255.255"}, {21, "0"}, {48, "0"}},
         ""},
        // The number only when it differs from the VCI's; a gateway only with an address.
        {"12", "", "", true, {{9, "12"}}, ""},
        {"9", "", "", true, {{9, "09"}}, ""},
        {"099", "", "", true, {{9, "99"}}, ""},
        {"7", "", "", true, {}, ""},
        {"07", "", "", true, {}, ""},
        {"", "", "10.0.0.1", true, {}, ""},
        {"", "", "", true, {}, ""},
        // Not an address or number: one line, and nothing goes to the VCI.
        {"", "300.1.2.3/40", "", false, {}, "Error: Invalid IP address '300.1.2.3/40'\n"},
        {"", "10.0.0.5/40", "", false, {}, "Error: Invalid IP address '10.0.0.5/40'\n"},
        {"", "10.0.0.5/0", "", false, {}, "Error: Invalid IP address '10.0.0.5/0'\n"},
        {"", "10.0.0", "", false, {}, "Error: Invalid IP address '10.0.0'\n"},
        {"", "10.0.0.5.6", "", false, {}, "Error: Invalid IP address '10.0.0.5.6'\n"},
        {"", "1234.0.0.5", "", false, {}, "Error: Invalid IP address '1234.0.0.5'\n"},
        {"", "0.0.0.0", "", false, {}, "Error: Invalid IP address '0.0.0.0'\n"},
        {"", "AUTO", "", false, {}, "Error: Invalid IP address 'AUTO'\n"},
        {"12", "abc", "", false, {}, "Error: Invalid IP address 'abc'\n"},
        {"", "10.0.0.5", "gw", false, {}, "Error: Invalid gateway 'gw'\n"},
        {"abc", "", "", false, {}, "Error: Invalid logical number 'abc'\n"},
        {"12abc", "10.0.0.5", "", false, {}, "Error: Invalid logical number '12abc'\n"},
        {"0", "", "", false, {}, "Error: Invalid logical number '0'\n"},
        {"100", "", "", false, {}, "Error: Invalid logical number '100'\n"},
        {"1000", "", "", false, {}, "Error: Invalid logical number '1000'\n"},
        {"-5", "", "", false, {}, "Error: Invalid logical number '-5'\n"},
    };
    for (const ConfigureCase& c : cases) {
        // The three inputs label each failure, since all cases share the same assertions.
        const std::string name = std::string(c.number) + " " + c.address + " " + c.gateway;
        script::ScriptState s;
        s.number = c.number;
        s.address = c.address;
        s.gateway = c.gateway;
        Vonda_DEVICE record;
        VondadeviceInit(&record);
        Output out;
        // The 7 is the VCI's present number, which is why the cases "7" and "07" expect no number
        // field.
        EXPECT_EQ(script::BuildConfigureRecord(s, 7, &record, out.file()), c.built) << name;
        EXPECT_EQ(configurationFields(&record), c.fields) << name;
        EXPECT_EQ(out.text(), c.out) << name;
        // This covers the refused inputs as well as the valid ones that change nothing. The
        // members are looked at directly because configurationFields would not show an empty text
        // that was put into the record.
        if (c.fields.empty()) {
            // Nothing at all: no number text and no network part.
            EXPECT_EQ(record.logicalNumber, nullptr) << name;
            EXPECT_EQ(record.netConfig, nullptr) << name;
        }
        // The checks above are EXPECTs, which don't leave the function, so the record is cleared
        // after a mismatch too.
        VondadeviceClear(&record);
    }
}

// The toolkit's list as records of its own kind.
class DeviceList {
  public:
    // Number and serial are texts, as the record stores them, and the number keeps its leading
    // zero. In these tests state 0 is an available VCI and state 2 is one that must not be chosen.
    struct Vci {
        int32_t partType, state;
        const char *number, *serial, *address;
    };
    // Each entry becomes a record allocated by the toolkit, in the order given. That order matters
    // because the tests compare the chosen devices as one ordered string.
    explicit DeviceList(std::vector<Vci> vcis) {
        for (const Vci& v : vcis) {
            Vonda_DEVICE* r = VondadeviceNew();
            VondadeviceInit(r);
            VondadevicePutValue(r, Vonda_DEV_PART_TYPE, 0, v.partType);
            VondadevicePutValue(r, Vonda_DEV_WORKING_STATE, 0, v.state);
            VondadevicePutText(r, Vonda_DEV_LOGICAL_NUMBER, 0, v.number);
            VondadevicePutText(r, Vonda_DEV_SERIAL_NUMBER, 0, v.serial);
            VondadevicePutText(r, Vonda_DEV_LAN_IP, 0, v.address);
            records_.push_back(r);
        }
        // The null pointer ends the list. ChooseScriptDevices gets only the pointer from records()
        // and no count, so without this entry it could not tell where to stop.
        records_.push_back(nullptr);
    }
    // The list owns its records, so a pointer taken from records() is good only while the list
    // lives. The closing null entry is skipped.
    ~DeviceList() {
        for (Vonda_DEVICE* r : records_)
            if (r) VondadeviceFree(r);
    }
    Vonda_DEVICE* const* records() const { return records_.data(); }

  private:
    std::vector<Vonda_DEVICE*> records_;
};

// Joins the devices as number/serial/kind/address, each followed by a blank, so one comparison
// checks both the choice and its order. Number and serial are integers by now: the record's "07"
// shows as 7. No devices give an empty string.
std::string chosen(const std::vector<script::ScriptDevice>& devices) {
    std::string t;
    for (const script::ScriptDevice& d : devices)
        t += std::to_string(d.logicalNumber) + "/" + std::to_string(d.serialNumber) + "/" +
             std::to_string(d.partType) + "/" + d.address + " ";
    return t;
}

TEST(ScriptDevices, AvailableVcisOfTheFiltersOrElseOfTheUsualKindsNotUpdatedYet) {
    // Kinds 1 and 3 are chosen without a filter, kinds 4 and 0 only when a filter names them. The
    // fourth VCI has a usual kind but state 2, so no case may choose it. The last has the number
    // 00 and no address.
    const DeviceList list({{1, 0, "07", "190007", "127.0.0.7"},
                           {3, 0, "08", "190008", "127.0.0.8"},
                           {4, 0, "03", "300003", "127.0.0.3"},
                           {1, 2, "09", "190009", "127.0.0.9"},
                           {0, 0, "00", "100000", ""}});
    struct Case {
        std::string numberFilter, serialFilter;
        std::vector<int32_t> updated;
        std::string chosen;
    };
    const std::string a = "7/190007/1/127.0.0.7 ", b = "8/190008/3/127.0.0.8 ",
                      c = "3/300003/4/127.0.0.3 ";
    // Numbers compare by value, so "3" and "03" both find the VCI 03, and "0" finds 00 instead of
    // counting as no filter. Two filters must both match: 7 with 190008 finds nothing. An updated
    // serial number stays out even when the filter names it. Thirty nines don't fit an integer and
    // must match nothing, just like "abc".
    const Case cases[] = {
        {"", "", {}, a + b},
        {"", "", {190007}, b},
        {"", "", {190007, 190008}, ""},
        // A filter names a VCI whatever its kind; it must be available.
        {"3", "", {}, c},
        {"03", "", {}, c},
        {"", "300003", {}, c},
        {"0", "", {}, "0/100000/0/ "},
        {"9", "", {}, ""},
        {"8", "190008", {}, b},
        {"7", "190008", {}, ""},
        {"", "190007", {190007}, ""},
        {"", std::string(30, '9'), {}, ""},
        {"", "abc", {}, ""},
    };
    for (const Case& k : cases) {
        const std::string name = k.numberFilter + "|" + k.serialFilter;
        // The updated serial numbers are passed as a count and a pointer, and with an empty vector
        // the count of 0 is what matters.
        EXPECT_EQ(chosen(script::ChooseScriptDevices(list.records(), k.numberFilter.c_str(),
                                                     k.serialFilter.c_str(),
                                                     int32_t(k.updated.size()), k.updated.data())),
                  k.chosen)
            << name;
    }
}

TEST(ScriptDevices, AScriptsNumberFilterChoosesTheVciOfThatNumberWhateverItsKind) {
    const DeviceList list({{1, 0, "07", "190007", "127.0.0.7"}, {4, 0, "03", "300003", ""}});
    script::ScriptState s;
    // The lines keep their line ends, as they would when read from a file. Applying EXECUTE only
    // sets a flag in the state here, and the test makes the choice of devices itself.
    for (const char* line : {"NR=3\n", "UPDATE=p.zip\n", "EXECUTE\n"})
        script::ApplyScriptLine(line, s);
    EXPECT_TRUE(s.execute);
    EXPECT_EQ(s.updatePackage, "p.zip");
    // The filters come straight from the state that the lines filled, and no serial filter was
    // set. Kind 4 isn't among the usual ones, so only the number filter can have brought this VCI
    // in.
    EXPECT_EQ(chosen(script::ChooseScriptDevices(list.records(), s.numberFilter, s.serialFilter, 0,
                                                 nullptr)),
              "3/300003/4/ ");
}

TEST(PrintResult, CodesFrom200AreFailuresAndPrinted) {
    struct Case {
        int32_t code;
        bool ok;
        std::string out;
    };
    // The cases 199 and 200 sit on either side of the limit. Negative codes and small positive
    // ones count as success and print nothing, so the function's return value and its output
    // always agree in this table.
    const Case cases[] = {{0, true, ""},  {199, true, ""},
                          {-5, true, ""}, {200, false, "VondaToolkitConnect (Code: 200)\n\n"},
                          {7, true, ""},  {1234, false, "VondaToolkitConnect (Code: 1234)\n\n"}};
    for (const Case& c : cases) {
        // A new stream for each case keeps the text of an earlier failure out of the comparison.
        Output out;
        EXPECT_EQ(script::PrintResult("VondaToolkitConnect", c.code, out.file()), c.ok);
        EXPECT_EQ(out.text(), c.out);
    }
}

} // namespace
