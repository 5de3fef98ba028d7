/*
 * Tests the ownership rules of the data record's strings and the trace text of its dump. A Put
 * call takes over the string it is given, and a Get call hands out a new one that the caller
 * frees; bstr and take wrap these two ends. The dump tests set up a TraceRecorder before calling
 * dump and then check the recorded lines by position or by field name.
 */
#include "tkserver/device_data.h"
#include "trace_recorder.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using tk::CDeviceData;

plat::BSTR bstr(const char16_t* text) {
    return plat::sysAllocString(text);
}

// Frees the string it is given, so each result can be taken once. "<null>" keeps a null string
// apart from an empty one.
std::u16string take(plat::BSTR text) {
    std::u16string out = text ? std::u16string(text) : u"<null>";
    plat::sysFreeString(text);
    return out;
}

TEST(DeviceData, TextReadersHandOutNewStrings) {
    CDeviceData d;
    plat::BSTR out = nullptr;
    EXPECT_EQ(d.GetLogicalName(&out), 0);
    EXPECT_EQ(take(out), u""); // never written: a new empty string
    d.PutLogicalName(nullptr);
    out = bstr(u"stale");
    // The reader overwrites out without freeing what it held, so the old string is remembered here
    // and freed by the test.
    plat::BSTR stale = out;
    d.GetLogicalName(&out);
    EXPECT_EQ(out, nullptr); // written with NULL: the holder holds none
    plat::sysFreeString(stale);
    // A second write replaces the holder; the writer took both strings over.
    d.PutWlanInfraSsid(bstr(u"first"));
    d.PutWlanInfraSsid(bstr(u"second"));
    d.GetWlanInfraSsid(&out);
    EXPECT_EQ(take(out), u"second");
    // A reader with no address changes nothing.
    EXPECT_EQ(d.GetWlanInfraSsid(nullptr), 0);
    // Starts at 7, so a reader that wrote nothing would show.
    int16_t dhcp = 7;
    EXPECT_EQ(d.GetLanDhcp(nullptr), 0);
    d.PutLanDhcp(-2);
    d.GetLanDhcp(&dhcp);
    EXPECT_EQ(dhcp, -2);
    uint32_t flags = 0;
    d.PutFlags(0x80000001u);
    d.GetFlags(&flags);
    EXPECT_EQ(flags, 0x80000001u);
}

TEST(DeviceData, FreshDumpShowsZerosAndNullTexts) {
    TraceRecorder trace;
    CDeviceData d;
    EXPECT_EQ(d.dump(u"fresh"), 0);
    const auto lines = TraceRecorder::find(tk::kTraceDebug4, "");
    // One title line, nine number lines (1 to 9) and 25 text lines (10 to 34).
    ASSERT_EQ(lines.size(), 1u + 9u + 25u);
    EXPECT_EQ(lines[0], "CDeviceData::dump fresh");
    EXPECT_EQ(lines[1], "m_l_lastUsed:                          0");
    EXPECT_EQ(lines[9], "m_dw_wlan_flags:                       0");
    for (size_t i = 10; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find("addr (nil), (NULL) "), std::string::npos) << lines[i];
        // The column is fixed, so the values line up whatever the length of the field name.
        EXPECT_EQ(lines[i].find("addr"), 38u) << lines[i];
    }
    // rfind with position 0 tests whether the line starts with the name.
    EXPECT_EQ(lines[10].rfind("m_bstr_connectedApplication:", 0), 0u);
    EXPECT_EQ(lines[34].rfind("m_bstr_pairing_name:", 0), 0u);
    // The cast picks the char overload, which has to take a null title as an empty one.
    d.dump(static_cast<const char*>(nullptr));
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug4, "CDeviceData::dump "));
}

TEST(DeviceData, DumpCutsLongTextsAndHidesKeys) {
    TraceRecorder trace;
    CDeviceData d;
    d.PutLogicalName(bstr(std::u16string(90, u'A').c_str()));
    d.PutSerialNumber(bstr(u"4711"));
    d.PutWlanInfraKey(bstr(u"topsecret"));
    d.PutWlanInfraUserPassword(bstr(u"hunter2"));
    d.dump("filled");
    const auto logical = TraceRecorder::find(tk::kTraceDebug4, "m_bstr_logicalName:");
    ASSERT_EQ(logical.size(), 1u);
    // The hex bytes begin after the bracketed text, with three characters per byte.
    const std::string dump = logical[0].substr(logical[0].find(") ") + 2);
    EXPECT_EQ(dump.size(), 170u * 3u); // 4 + 180 + 2 bytes, cut at 170
    // The length prefix comes first, low byte first: 90 characters are 180 bytes, or b4 in hex.
    // The first 'A' follows as 41 00.
    EXPECT_EQ(dump.substr(0, 18), "b4 00 00 00 41 00 ");
    const auto serial = TraceRecorder::find(tk::kTraceDebug4, "m_bstr_serialNumber:");
    ASSERT_EQ(serial.size(), 1u);
    // Four characters give a length of 8, and the two-byte terminator is dumped as well.
    EXPECT_NE(serial[0].find("(4711) 08 00 00 00 34 00 37 00 31 00 31 00 00 00 "),
              std::string::npos);
    // A key that is set shows neither text nor bytes, yet its line differs from the NULL of a key
    // never written.
    for (const char* name : {"m_bstr_wlan_infra_key:", "m_bstr_wlan_infra_user_password:"}) {
        const auto line = TraceRecorder::find(tk::kTraceDebug4, name);
        ASSERT_EQ(line.size(), 1u);
        EXPECT_EQ(line[0].find("NULL"), std::string::npos);
        EXPECT_NE(line[0].find(", () "), std::string::npos) << line[0];
        EXPECT_EQ(line[0].substr(line[0].size() - 3), "() ");
    }
    EXPECT_FALSE(TraceRecorder::has(tk::kTraceDebug4, "topsecret"));
    EXPECT_FALSE(TraceRecorder::has(tk::kTraceDebug4, "68 00 75 00")); // "hu" of the password
    // The ad-hoc key was never written: its line says NULL.
    EXPECT_NE(TraceRecorder::find(tk::kTraceDebug4, "m_bstr_wlan_adhoc_key:")[0].find("(NULL)"),
              std::string::npos);
}

} // namespace
