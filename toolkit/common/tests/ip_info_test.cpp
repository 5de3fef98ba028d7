/*
 * Checks three independent data holders: a network configuration, a list of key and value pairs,
 * and an information object with texts and numbers. Texts go in through setters or parsers and are
 * read back in converted form, such as an address as a number or a mask as a prefix length. Much
 * of it concerns incomplete input, which is to leave an empty or zero value or be left out of a
 * list.
 */
#include "tkcommon/c_info_list.h"
#include "tkcommon/c_ip_config.h"
#include "tkcommon/information_data.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using tk::C_InfoList;
using tk::C_IpConfig;

struct AddressRow {
    const char* text;
    bool dhcp, autoIp;
    uint32_t address;
    int32_t prefix;
};

class Address : public ::testing::TestWithParam<AddressRow> {};

TEST_P(Address, Parses) {
    const AddressRow& r = GetParam();
    C_IpConfig ip;
    ip.SetAuto(true); // a plain address leaves the flags alone
    ip.SetAddress(r.text);
    EXPECT_EQ(ip.IsDhcp(), r.dhcp);
    EXPECT_EQ(ip.IsAuto(), r.autoIp);
    EXPECT_EQ(ip.GetIp(), r.address);
    EXPECT_EQ(ip.GetPrefixLength(), r.prefix);
}

// The DHCP rows clear the automatic flag set beforehand, and the word is accepted in lower case.
// An address with a slash but no digits keeps the address and gets prefix 0, while a missing octet
// or a trailing letter leaves the address at 0.
INSTANTIATE_TEST_SUITE_P(
    Edges, Address,
    ::testing::Values(AddressRow{"DHCP=192.168.0.5/24", true, false, 0xC0A80005u, 24},
                      AddressRow{"AUTO", false, true, 0, 0}, AddressRow{"dhcp", true, false, 0, 0},
                      AddressRow{"10.1.2", false, true, 0, 0},
                      AddressRow{"10.1.2.3/", false, true, 0x0A010203u, 0},
                      AddressRow{"10.1.2.3x", false, true, 0, 0}));

TEST(IpConfig, MaskMacKeyAndTexts) {
    C_IpConfig ip;
    ip.SetAddress("DHCP=192.168.0.5/24");
    EXPECT_STREQ(ip.GetIpWithPrefix(), "192.168.0.5/24");
    // Only the ones before the first gap count, so the second 255 is ignored and the prefix is 8,
    // not 16.
    ip.SetMask("255.0.255.0");
    EXPECT_EQ(ip.GetPrefixLength(), 8);
    ip.SetMask("255.255.255.0");
    EXPECT_EQ(ip.GetPrefixLength(), 24);
    EXPECT_STREQ(ip.GetMaskText(), "255.255.255.0");
    // A prefix of 0 means no mask and gives an empty text, not 0.0.0.0.
    ip.SetPrefixLength(0);
    EXPECT_STREQ(ip.GetMaskText(), "");
    ip.SetMac("00-1a-2B-3c-4D-5e");
    EXPECT_STREQ(ip.GetMac(), "001A2B3C4D5E");
    // An address of zeros alone is treated as no address at all.
    ip.SetMac("00:00:00:00:00:00");
    EXPECT_TRUE(ip.GetMac().IsEmpty());
    // The hex form shows the character codes: J is 4A and K is 4B.
    ip.SetKeyText("JK");
    EXPECT_STREQ(ip.GetKeyHex(), "4A4B");
    EXPECT_STREQ(ip.GetKey(), "JK");
    ip.SetGateway("10.0.0.x");
    EXPECT_STREQ(ip.GetGatewayText(), "");
}

TEST(InfoList, ParsersAndCursor) {
    C_InfoList list;
    // Eight fields are given and seven are stored. Fields are assigned by position, so x:y in
    // third place belongs to Kastor, and the lookup ignores case.
    EXPECT_EQ(list.ParseHwInfo("1 2 x:y 4 5 6 7 8"), 7);
    EXPECT_STREQ(*list.FindValue("kastor:hwv"), "x:y");
    list.RemoveAll();
    EXPECT_EQ(list.ParseHwInfo("a  c"), 2); // the empty field uses up CPUVER
    EXPECT_EQ(list.FindValue("CPUVER:HWV"), nullptr);
    EXPECT_STREQ(*list.FindValue("Kastor:HWV"), "c");
    list.RemoveAll();
    // The key keeps its inner colon and the value loses its leading blank. The line without a
    // colon and the one without a value are skipped, which leaves one entry.
    EXPECT_EQ(list.ParseKeyValueText("PM:HWV: 12.3 V\nno colon\nA:B:\n"), 1);
    ASSERT_NE(list.GetFirst(), nullptr);
    EXPECT_STREQ(list.GetFirst()->GetKey(), "PM:HWV");
    EXPECT_STREQ(list.GetFirst()->GetValue(), "12.3 V");
    // Asked twice, because the cursor has to stay at the end once it has passed the last entry.
    EXPECT_EQ(list.GetNext(), nullptr);
    EXPECT_EQ(list.GetNext(), nullptr);
    EXPECT_EQ(list.AddPowerValues(12000, 80), 1);
    EXPECT_STREQ(*list.FindValue("PM_BATTERY:HWV"), "80");
    // The pair with the empty key is not added. The total of 4 is made up of one entry from the
    // text, two from the power values and this one pair, so index 4 is just past the end.
    const C_InfoList::Pair a{"k", "v"}, b{"", "v"};
    const C_InfoList::Pair* pairs[] = {&a, &b, nullptr};
    EXPECT_EQ(list.AddPairs(pairs), 1);
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.GetAt(4), nullptr);
}

TEST(InformationData, TextsAsCountedWideStrings) {
    tk::CInformationData d;
    // The byte E4 is taken as Latin-1 and becomes the one wide character U+00E4. The comparison
    // below uses the stored length of the string instead of searching for a terminator.
    EXPECT_EQ(d.PutText1("\xE4x"), 0);
    plat::BSTR t = nullptr;
    d.GetText1(&t);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::u16string(t, plat::sysStringLen(t)), u"\u00E4x");
    d.PutNumber3(7);
    int32_t n = 0;
    d.GetNumber3(&n);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(d.GetNumber1(nullptr), 0);
}

} // namespace
