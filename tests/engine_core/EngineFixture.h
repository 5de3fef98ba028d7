// An engine driven step by step in the test's own thread, on the virtual clock of the
// simulation platform, with a PC client connected over loopback.
#pragma once
#include "EngineClient.h"

#include <gtest/gtest.h>

namespace vtest {

// The default application and transport sets of an ISO 15765 link as one block (wire
// order), with single bytes of the application set changed.
Bytes isoAltl(const std::vector<std::pair<size_t, uint8_t>>& alBytes = {});
void putBe32(Bytes* b, size_t ofs, uint32_t v);
uint32_t hostU32(const uint8_t* p);
// A read of the VIN (22 F1 90) that expects 62 (acceptance 7) or a negative answer (8).
CopRequest readVin(uint32_t hCoP, int32_t recvCycles = 1);

class EngineFixture : public ::testing::Test {
  public:
    // The codes of the VCI_CMD_ERR messages among msgs, in order.
    static std::vector<int> codes(const std::vector<EngineMsg>& msgs);

  protected:
    void SetUp() override;
    void TearDown() override;

    // Lets the engine run for `ms` virtual milliseconds (a tick per millisecond, every
    // waiting message handled first).
    void run(int ms);
    // Handles what the client has sent so far, without moving the clock.
    void pump();
    // Sends a message and lets the engine handle it.
    void sendAndPump(const Bytes& msg);
    // Everything the engine has sent since the last call (trace texts only when asked).
    std::vector<EngineMsg> drain(bool keepInfo = false);
    // Runs until an acknowledge (code 0) for hCoP arrives or `ms` pass; returns all messages.
    std::vector<EngineMsg> runUntilAck(uint32_t hCoP, int ms, bool keepInfo = false);

    // Sets a link's application and transport sets and checks the command's answers.
    void setAltl(uint8_t link, const Bytes& block);
    int openLink(uint8_t link, uint8_t flags = VCI_OPENFLAG_HIGHSPEED, uint8_t controller = 0);
    bool ioctl(uint8_t link, uint8_t code, uint32_t in1, VCI_tIor* out);
    // The link's application and transport sets as the engine reads them back (wire order);
    // empty when no readback came. The link takes the command only while no primitive runs.
    Bytes readAltl(uint8_t link);
    // Whether a trace text among msgs holds `text`.
    static bool hasInfo(const std::vector<EngineMsg>& msgs, const std::string& text);

    CEngineClient pc;

  private:
    // Keeps m in all unless it is a trace text nobody asked for (printed when tracing).
    bool keep(const EngineMsg& m, bool keepInfo, std::vector<EngineMsg>* all);
    bool traceToStderr = false;
};

} // namespace vtest
