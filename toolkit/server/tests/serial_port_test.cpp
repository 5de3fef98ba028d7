// The COM port class on its own: port lists, the names of the port map, rates, Intel HEX.
#include "serial_fixture.h"
#include "tkserver/osprey_check_program.h"
#include "tkserver/serial_port.h"
#include "tkserver/serial_port_osprey.h"

#include <cstring>

namespace {

using tk::CSerialPort;
using tk::CSerialPortOsprey;

std::vector<int32_t> take(int32_t* ports) {
    std::vector<int32_t> out;
    for (const int32_t* p = ports; p && *p; ++p)
        out.push_back(*p);
    delete[] ports;
    return out;
}

TEST(SerialPortLists, EmptyListsAllowEveryPortAndSkipNone) {
    EXPECT_TRUE(CSerialPort::IsPortInList(nullptr, 3, false));
    EXPECT_TRUE(CSerialPort::IsPortInList("", 3, false));
    EXPECT_FALSE(CSerialPort::IsPortInList(nullptr, 3, true));
    EXPECT_FALSE(CSerialPort::IsPortInList("", 3, true));
    EXPECT_TRUE(CSerialPort::IsPortInList("3,4", 4, false));
    EXPECT_FALSE(CSerialPort::IsPortInList("13,4", 3, false)); // whole numbers only
    EXPECT_FALSE(CSerialPort::IsPortInList("3, 4", 4, false)); // no blanks in the list
}

struct ListRow {
    const char* use;
    const char* skip;
    std::vector<int32_t> ports;
};

void PrintTo(const ListRow& row, std::ostream* os) {
    *os << "use '" << row.use << "' skip '" << row.skip << "'";
}

class AvailablePorts : public SerialFixture, public ::testing::WithParamInterface<ListRow> {};

// The map names COM3, COM4, COM10, COM1A, COM1, com7: (a device need not exist to be listed).
TEST_P(AvailablePorts, FollowTheMapNamesAndBothLists) {
    for (const char* name :
         {"COM3", "COM4", "COM10", "COM1A", "CO1", "COMX", "COM1", "com7:", "COM12345", "COM256"})
        map(name, "/nonexistent");
    EXPECT_EQ(take(CSerialPort().GetAvailablePorts(GetParam().use, GetParam().skip)),
              GetParam().ports);
}

INSTANTIATE_TEST_SUITE_P(Edges, AvailablePorts,
                         ::testing::Values(ListRow{"", "", {3, 4, 10, 1, 7}},
                                           ListRow{"3,4", "4", {3}}, ListRow{"10", "", {10}},
                                           ListRow{"", "1,10,7", {3, 4}}, ListRow{"5", "", {}}));

TEST_F(SerialFixture, WithoutAMapNoPortIsListedOrOpened) {
    EXPECT_TRUE(take(CSerialPort().GetAvailablePorts("", "")).empty());
    EXPECT_FALSE(CSerialPort().Open(3));
    EXPECT_EQ(CSerialPort().CheckPortState(3), tk::kPortNothing);
    EXPECT_EQ(CSerialPort().CheckPortState(0), tk::kPortNothing);
    EXPECT_EQ(CSerialPort().CheckPortState(256), tk::kPortNothing);
}

TEST(SerialPortSetup, UnlistedRatesBecome19200) {
    for (auto [asked, taken] : std::vector<std::pair<int32_t, int32_t>>{{19200, 19200},
                                                                        {14400, 19200},
                                                                        {56000, 56000},
                                                                        {115200, 115200},
                                                                        {600, 600},
                                                                        {0, 19200},
                                                                        {-9600, 19200},
                                                                        {230400, 19200}})
        EXPECT_EQ(CSerialPort::SetupBaudRate(asked), taken) << asked;
}

struct HexRow {
    const char* text;
    int32_t result;
    int32_t consumed;
};

void PrintTo(const HexRow& row, std::ostream* os) {
    if (!*row.text) *os << "(empty)";
    for (const char* c = row.text; *c; ++c)
        *os << (*c == '\r' ? "\\r" : *c == '\n' ? "\\n" : std::string(1, *c));
}

class HexRecords : public ::testing::TestWithParam<HexRow> {};

TEST_P(HexRecords, ParseOrTellWhy) {
    tk::HexRecord r;
    int32_t consumed = -5;
    EXPECT_EQ(CSerialPortOsprey::ParseHexRecord(GetParam().text, r, consumed), GetParam().result)
        << GetParam().text;
    if (GetParam().result == 0) {
        EXPECT_EQ(consumed, GetParam().consumed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Edges, HexRecords,
    ::testing::Values(HexRow{":0300300002337A1E\r\n", 0, 19}, HexRow{":00000001FF\r\n", 0, 13},
                      HexRow{":00000001FF", 0, 11},           // no line end at the text's end
                      HexRow{":00000001FF\n:00", 0, 12},      // a one-character line end
                      HexRow{":0300300002337A1F\r\n", -2, 0}, // checksum off by one
                      HexRow{":0300300002337A", -1, 0},       // text ends in the record
                      HexRow{"0300300002337A1E", -1, 0},      // no colon
                      HexRow{":03003000023G7A1E", -1, 0},     // not a hex digit
                      HexRow{"", -1, 0}));

TEST(OspreyCheckProgram, NineRecordsWith116DataBytes) {
    const char* text = tk::kOspreyCheckProgram;
    int records = 0, dataBytes = 0, dataRecords = 0;
    bool end = false;
    while (*text && !end) {
        tk::HexRecord r;
        int32_t consumed = 0;
        ASSERT_EQ(CSerialPortOsprey::ParseHexRecord(text, r, consumed), 0) << text;
        ++records;
        if (r.type == tk::kHexData) {
            dataBytes += r.count;
            ++dataRecords;
        }
        end = r.type == tk::kHexEndOfFile;
        if (records == 1) {
            EXPECT_EQ(r.type, 2); // extended segment address
        }
        text += consumed;
    }
    EXPECT_EQ(records, 9);
    EXPECT_EQ(dataRecords, 7);
    EXPECT_EQ(dataBytes, 116);
    EXPECT_TRUE(end);
    EXPECT_EQ(*text, 0);
}

} // namespace
