// The toolkit stand-in's device record, read through the public header's record and function
// forms as the real library's callers use them: what it fills, what it answers for fields it
// does not hold, and that clearing releases what the record owns (the sanitizer build checks).
#include <vonda/vonda_toolkit.h>

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <fstream>

namespace {

class StandInRecord : public ::testing::Test {
  protected:
    // The folder variable and vxmgr.ini are in place before dlopen, so the library finds this
    // device whenever it first looks. AdhocIp is left out on purpose of the rows below, which
    // expect no value for it.
    void SetUp() override {
        setenv("VCI_SIM_DIR", dir_.path().c_str(), 1);
        std::ofstream(dir_.file("vxmgr.ini"))
            << "[device]\nPartType=4\nSerial=185001\nMedium=1\nWlanFlags=3\nLanIp=10.0.0.3\n"
               "InfraIp=10.0.0.2\n";
        library_ = dlopen(SIM_VXMGR_SO, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
    }
    void TearDown() override {
        // A failed load in SetUp skips the test body but still runs this, hence the null check.
        if (library_) dlclose(library_);
    }
    // Gives null for a name the library does not export, so callers check the pointers before the
    // first call.
    template <class F> F fn(const char* name) { return reinterpret_cast<F>(dlsym(library_, name)); }

    testkit::CTempDir dir_{"vxrec_"};
    void* library_ = nullptr;
};

TEST_F(StandInRecord, SelectedDeviceFillsTheRecordAndFieldsAnswerByThePublicCodes) {
    auto init = fn<decltype(&VondadeviceInit)>("VondadeviceInit");
    auto clear = fn<decltype(&VondadeviceClear)>("VondadeviceClear");
    auto getValue = fn<decltype(&VondadeviceGetValue)>("VondadeviceGetValue");
    auto getValueLong = fn<decltype(&VondadeviceGetValueLong)>("VondadeviceGetValueLong");
    auto getText = fn<decltype(&VondadeviceGetText)>("VondadeviceGetText");
    auto getTextW = fn<decltype(&VondadeviceGetTextW)>("VondadeviceGetTextW");
    auto selected = fn<int32_t (*)(int32_t, Vonda_DEVICE*)>("VondaToolkitGetSelectedDevice");
    ASSERT_TRUE(init && clear && getValue && getValueLong && getText && getTextW && selected);

    Vonda_DEVICE d{};
    ASSERT_EQ(init(&d), VONDA_OK);
    EXPECT_EQ(d.version, VONDA_DEVICE_VERSION);
    // Fills the record that init prepared. What it now points to is given back by clear at the end
    // of the test.
    ASSERT_EQ(selected(1, &d), 0);
    EXPECT_EQ(d.partType, 4);
    EXPECT_STREQ(d.serialNumber, "185001");
    ASSERT_NE(d.netConfig, nullptr);
    ASSERT_NE(d.netConfig->lan, nullptr);
    ASSERT_EQ(d.netConfig->lan->addressCount, 1);
    EXPECT_STREQ(d.netConfig->lan->addresses[0].address, "10.0.0.3");

    int32_t v = 0;
    EXPECT_EQ(getValue(&d, Vonda_DEV_SERIAL_NUMBER, 0, &v), VONDA_OK);
    // The same serial that the record holds as the text "185001" is answered here as a number.
    EXPECT_EQ(v, 185001);
    EXPECT_EQ(getValueLong(&d, Vonda_DEV_WLAN_FLAGS, 0, &v), VONDA_OK);
    EXPECT_EQ(v, 3);
    char text[16];
    EXPECT_EQ(getText(&d, Vonda_DEV_INFRA_IP, 0, text, sizeof text), VONDA_OK);
    EXPECT_STREQ(text, "10.0.0.2");
    char16_t wide[16];
    EXPECT_EQ(getTextW(&d, Vonda_DEV_LAN_IP, 0, wide, 16), VONDA_OK);
    EXPECT_EQ(std::u16string(wide), u"10.0.0.3");
    struct Row {
        int32_t field;
        int32_t size;
        int32_t result;
    };
    for (const Row& r : {Row{Vonda_DEV_ADHOC_IP, 16, VONDA_ERR_NO_VALUE},
                         Row{Vonda_DEV_LAN_IP, 4, VONDA_ERR_BUFFER_TOO_SMALL},
                         Row{37, 16, VONDA_ERR_NOT_SUPPORTED}, Row{47, 16, VONDA_ERR_NOT_SUPPORTED},
                         Row{Vonda_DEV_LAN_IP, 0, VONDA_ERR_ACCESS_VIOLATION}}) {
        // Set before each read so that an empty text afterwards can only come from the call. With
        // size 0 there is no byte to write, so that row skips the check.
        text[0] = 'x';
        EXPECT_EQ(getText(&d, r.field, 0, text, r.size), r.result) << r.field << "/" << r.size;
        if (r.size > 0) {
            EXPECT_EQ(text[0], '\0') << "a failed read leaves an empty text";
        }
    }
    EXPECT_EQ(getValue(&d, 37, 0, &v), VONDA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(getValue(&d, 49, 0, &v), VONDA_ERR_NOT_SUPPORTED);

    ASSERT_EQ(clear(&d), VONDA_OK);
    EXPECT_EQ(d.netConfig, nullptr);
    EXPECT_EQ(d.serialNumber, nullptr);
    // A cleared record is still a valid one: the read answers that there is no value, not an
    // access violation.
    EXPECT_EQ(getValue(&d, Vonda_DEV_SERIAL_NUMBER, 0, &v), VONDA_ERR_NO_VALUE);
    // The version is spoiled only after the clear, because clear refuses such a record and would
    // leave its memory unreleased.
    d.version = 1;
    EXPECT_EQ(clear(&d), VONDA_ERR_ACCESS_VIOLATION);
    EXPECT_EQ(getValue(&d, Vonda_DEV_PART_TYPE, 0, &v), VONDA_ERR_ACCESS_VIOLATION);
}

} // namespace
