// The board functions of the PC engine on its device, with the Quasar's readings scripted
// through the legacy dispatch's row of letter V: cable identity, ignition sense, battery
// voltage (never a stale value after a failed read), and the Ethernet switch of the Vireo
// driver stand-in.
#include "can_win.h"

#include "engine_lock.h"
#include "pdu_engine.h"

#include "legacydrv/tl_backend_rows.h"

#include "testkit/LogWait.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

constexpr uint32_t kNoIdentity = uint32_t(-2);

struct Reading {
    int status = SI_OK;
    uint16_t value = 0;
};
Reading g_battery, g_pin, g_cable;

int battery(TLDeviceContext*, uint16_t* v) {
    *v = g_battery.value;
    return g_battery.status;
}
int pin(TLDeviceContext*, uint16_t* v) {
    *v = g_pin.value;
    return g_pin.status;
}
int cable(TLDeviceContext*, uint16_t* v) {
    *v = g_cable.value;
    return g_cable.status;
}

class WinBoard : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = TLQuasarBackend();
        if (previous_) row_ = *previous_;
        row_.SIQuasarGetBatteryVoltage = battery;
        row_.SIQuasarGetPinVoltage = pin;
        row_.SIQuasarGetCableType = cable;
        TLSetQuasarRow(&row_);
        device_.letter = TL_LETTER_QUASAR;
        *PDU_ppstEngineDevice() = &device_;
        g_battery = g_pin = g_cable = Reading{};
        setenv("VCI_SIM_DIR", tmp_.path().c_str(), 1);
    }
    void TearDown() override {
        *PDU_ppstEngineDevice() = nullptr;
        TLSetQuasarRow(previous_);
        unsetenv("VCI_SIM_DIR");
    }
    const TLQuasarRow* previous_ = nullptr;
    TLQuasarRow row_{};
    TLDeviceContext device_{};
    testkit::CTempDir tmp_{"winboard_"};
};

TEST_F(WinBoard, CableNumbersMapToCableIdentities) {
    const struct {
        Reading reading;
        uint32_t id;
    } cases[] = {{{SI_OK, 16}, 8016},       {{SI_OK, 1}, 8001},        {{SI_OK, 81}, 8003},
                 {{SI_OK, 0}, kNoIdentity}, {{SI_OK, 7}, kNoIdentity}, {{-792, 16}, kNoIdentity}};
    for (const auto& c : cases) {
        g_cable = c.reading;
        EXPECT_EQ(PDU_GetCableID(), c.id) << c.reading.status << " " << c.reading.value;
    }
}

TEST_F(WinBoard, IgnitionSenseFromBatteryAndIgnitionLine) {
    const struct {
        uint32_t pin;
        Reading battery, line;
        uint32_t state;
    } cases[] = {
        {3, {SI_OK, 12500}, {SI_OK, 11000}, kNoIdentity},
        {0, {SI_OK, 12500}, {SI_OK, 4999}, 0},
        {0, {SI_OK, 12500}, {SI_OK, 11000}, 1},
        {8, {SI_OK, 12500}, {SI_OK, 11000}, 1},
        {0, {SI_OK, 14000}, {SI_OK, 11000}, 0},
        {0, {SI_OK, 11000}, {SI_OK, 13000}, 0}, // 2,000 mV apart is off
        {0, {SI_OK, 11001}, {SI_OK, 13000}, 1},
    };
    for (const auto& c : cases) {
        g_battery = c.battery;
        g_pin = c.line;
        EXPECT_EQ(PDU_GetIgnitionSenseSate(c.pin), c.state)
            << c.pin << ": " << c.battery.value << "/" << c.line.value;
    }
}

TEST_F(WinBoard, FailedReadingsAnswerTheirFixedValueNeverAnOldOne) {
    g_battery = {SI_OK, 12345};
    EXPECT_EQ(PDU_GetVBAT(), 12345u);
    g_battery = {-791, 12345};
    EXPECT_EQ(PDU_GetVBAT(), 65535u);
    g_cable = {SI_OK, 16};
    EXPECT_EQ(PDU_GetCableID(), 8016u);
    g_cable = {-792, 16};
    EXPECT_EQ(PDU_GetCableID(), kNoIdentity);
    // Both readings failed: both count as 65535 mV.
    g_battery = {-791, 12000};
    g_pin = {-791, 12000};
    EXPECT_EQ(PDU_GetIgnitionSenseSate(0), 1u);
}

TEST_F(WinBoard, FixedAnswersOfTheBoard) {
    EXPECT_EQ(PDU_GetFwVersion(), 0x01081000u);
    EXPECT_EQ(PDU_GetProgVoltage(), 12000u);
    EXPECT_EQ(PDU_SetProgVoltage(8000), 1u);
    EXPECT_EQ(PDU_GetProgVoltage(), 12000u) << "nothing is set";
    EXPECT_TRUE(PDU_bTransportTimesResponses());
}

// The switch command carries 0 whatever state is asked for; without the driver only a trace.
TEST_F(WinBoard, EthernetSwitchSendsItsCommandWithZero) {
    EXPECT_EQ(PDU_SetEthSwitchState(1), 0u) << "no driver";
    std::ofstream(tmp_.file("vireo0")) << "";
    EXPECT_EQ(PDU_SetEthSwitchState(1), 0u);
    EXPECT_EQ(testkit::readFile(tmp_.file("vireo0.log")), "0x80002620 0\n");
    // Once per client: the engine's end after the client's end sends nothing more.
    EXPECT_TRUE(initModule());
    deinitModule();
    deinitModule();
    EXPECT_EQ(testkit::readFile(tmp_.file("vireo0.log")), "0x80002620 0\n0x80002620 0\n");
}

} // namespace
