// The Harrier's transports: the USB link over the stand-in library and the Harrier's USB
// device (packets, acknowledgements, resends, unplugging, a lying or broken slave, the USB
// log), and the RS232 link against the serial VCI stand-in's Harrier (frames, the count-only
// reply, a lying slave, a line that stops answering, suspend and resume).
#include "harrier_fixture.h"

#include "legacydrv/os_layer.h"

#include "platform/clock.h"

#include <algorithm>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using harriertest::Bytes;
using harriertest::HarrierTest;
using legacytest::waitFor;

using HarrierUsbLink = HarrierTest;
using HarrierSerialLink = HarrierTest;

// The last packets the PC wrote (the full ones and the resets left out).
std::vector<Bytes> lastPackets(const std::vector<Bytes>& written) {
    // The first byte tells the packets apart: 0x7F marks a full one and 0xFF a reset, while in the
    // packets kept here it is the count of data bytes and the second byte the count acknowledged.
    // The order of writing is kept, which the tests on resends rely on.
    std::vector<Bytes> out;
    for (const Bytes& p : written)
        if (p[0] != 0x7F && p[0] != 0xFF) out.push_back(p);
    return out;
}

TEST_F(HarrierUsbLink, OpenResetsTheBuffersAndRegistersTheDeviceChange) {
    openUsb();
    EXPECT_EQ(usb_->resets(), 1u);
    EXPECT_EQ(usb_->opens(), 1u);
    EXPECT_TRUE(trace_->has("Harrier device name=\\\\.\\HarrierUsb0\n"));
    EXPECT_TRUE(trace_->has("Harrier driver version=0x203 (515)\n"));
    EXPECT_TRUE(trace_->has("Device change detection=1\n"));
    EXPECT_NE(file("conduit.log").find("change 1\n"), std::string::npos);
    // Open again: nothing more happens.
    EXPECT_EQ(SIFSOpenUsb(device_), 0);
    EXPECT_EQ(usb_->opens(), 1u);
}

// Each round sets up one fault, opens a device made after it, and puts the library folder and the
// plug back, since the next case counts on both being right.
TEST_F(HarrierUsbLink, OpenFailuresGiveTheirCodes) {
    enum Library { Right, None, Other };
    struct Case {
        const char* what;
        Library library;
        bool plugged;
        SIStatus result;
    } cases[] = {
        {"no library in the outside-library folder", None, true, SI_USB_LIBRARY},
        {"a library without the functions", Other, true, SI_USB_LIBRARY_BAD},
        {"no device named", Right, false, SI_USB_DEVICE},
    };
    const std::string other = tmp_.file("other");
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    // Another library under the awaited name: the file is found and loads, but the functions
    // looked up in it are missing, which has to give a different code from no file at all.
    ASSERT_EQ(symlink(CONDUIT_DIR "/Glider.so", (other + "/Conduit.so").c_str()), 0);
    // A library of that name in the working folder is never taken.
    std::ofstream(tmp_.file("Conduit.DLL")) << "not a library";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.library == None) setenv("VCI_OUTSIDE_LIB_DIR", tmp_.path().c_str(), 1);
        if (c.library == Other) setenv("VCI_OUTSIDE_LIB_DIR", other.c_str(), 1);
        if (!c.plugged) usb_->unplug();
        createDevice();
        EXPECT_EQ(SIFSOpenUsb(device_), c.result);
        // A failed open must leave no transfer thread running, or closing the device would meet a
        // thread without a link.
        EXPECT_EQ(device_->link->transferRunning.load(), 0);
        closeDevice();
        setenv("VCI_OUTSIDE_LIB_DIR", CONDUIT_DIR, 1);
        usb_->plug(tmp_.path());
    }
}

// Acknowledgements travel only inside packets the PC writes, so with nothing to send a packet of
// zero data bytes still has to go out.
TEST_F(HarrierUsbLink, AnEmptyRingStillSendsALastPacketCarryingTheAcknowledgement) {
    openUsb();
    ASSERT_EQ(send({0x01, 0, 0}), 0); // interrogate: the slave answers 5 bytes
    const Bytes answer = control(5);
    EXPECT_EQ(answer[0], 1);
    // The round after the answer: no data, the 5 bytes acknowledged.
    ASSERT_TRUE(waitFor([&] {
        // Polled, because the transfer thread writes this packet by itself and control() may
        // return before it is out.
        for (const Bytes& p : lastPackets(usb_->written()))
            if (p[0] == 0 && p[1] == 5) return true;
        return false;
    }));
    // The size is 64 whatever a packet carries, so even the empty ones are filled up.
    for (const Bytes& p : usb_->written())
        EXPECT_EQ(p.size(), 64u);
}

// A full packet holds 63 data bytes after its one marker byte, so 130 bytes go as 63 + 63 + 4.
TEST_F(HarrierUsbLink, SegmentedDeviceSends130BytesAsTwoFullPacketsAndALastOfFour) {
    openUsb();
    device_->segmentation = 1;
    usb_->clearWritten();
    const Bytes command = echo(127); // 130 bytes
    ASSERT_EQ(send(command), 0);
    const Bytes back = control(130);
    // The first three bytes are left out of the comparison; only the 127 echoed bytes have to
    // match.
    EXPECT_EQ(Bytes(back.begin() + 3, back.end()), Bytes(command.begin() + 3, command.end()));
    const std::vector<Bytes> w = usb_->written();
    auto first = std::find_if(w.begin(), w.end(), [](const Bytes& p) { return p[0] == 0x7F; });
    ASSERT_LE(std::distance(first, w.end()), std::ptrdiff_t(w.size()));
    // Guards the reads of first + 1 and first + 2 below; it also fails when no full packet was
    // found, as the distance is 0 then.
    ASSERT_GE(std::distance(first, w.end()), 3);
    EXPECT_EQ((*first)[0], 0x7F);
    EXPECT_EQ((*(first + 1))[0], 0x7F);
    EXPECT_EQ((*(first + 2))[0], 4);
    // Data starts at byte 1 in a full packet but at byte 2 in the last one, whose second byte is
    // the acknowledgement; its four data bytes are therefore bytes 2 to 5.
    Bytes sent((*first).begin() + 1, (*first).end());
    sent.insert(sent.end(), (*(first + 1)).begin() + 1, (*(first + 1)).end());
    sent.insert(sent.end(), (*(first + 2)).begin() + 2, (*(first + 2)).begin() + 6);
    EXPECT_EQ(sent, command);
}

// The slave takes ten bytes at a time, so the ring drops ten after each acknowledgement and the
// next packet starts at the first byte not yet taken: counts of 30, 20 and 10.
TEST_F(HarrierUsbLink, AnAcknowledgementOfTenFreesTenAndTheRestGoesAgain) {
    openUsb();
    usb_->setAcceptLimit(10);
    usb_->clearWritten();
    const Bytes command = echo(27); // 30 bytes
    ASSERT_EQ(send(command), 0);
    const Bytes back = control(30);
    EXPECT_EQ(back, command);
    std::vector<Bytes> withData;
    // Packets with a count of 0 only acknowledge the echo coming back and would shift the indexes
    // below.
    for (const Bytes& p : lastPackets(usb_->written()))
        if (p[0]) withData.push_back(p);
    ASSERT_GE(withData.size(), 3u);
    EXPECT_EQ(withData[0][0], 30);
    EXPECT_EQ(withData[1][0], 20);
    // The second packet repeats command bytes 10 to 29, found behind its two header bytes.
    EXPECT_EQ(Bytes(withData[1].begin() + 2, withData[1].begin() + 22),
              Bytes(command.begin() + 10, command.end()));
    EXPECT_EQ(withData[2][0], 10);
}

TEST_F(HarrierUsbLink, AnAcknowledgementAboveTheBytesSentIsALinkErrorWithTheRingIntact) {
    openUsb();
    // With nothing accepted, the 20 bytes (3 of header, 17 of data) stay in the ring and keep
    // being offered.
    usb_->setAcceptLimit(0);
    usb_->clearWritten();
    ASSERT_EQ(send(echo(17)), 0);
    // The false count must come after the 20 bytes were really written; earlier, fewer bytes would
    // count as sent and the traced numbers would differ.
    ASSERT_TRUE(waitFor([&] {
        for (const Bytes& p : lastPackets(usb_->written()))
            if (p[0] == 20) return true;
        return false;
    }));
    usb_->lieNextAcknowledgement(25);
    ASSERT_TRUE(transferEnded());
    EXPECT_EQ(SIFSLinkError(device_), SI_HARRIER_BAD_RESPONSE);
    // A count that cannot be true frees nothing, not even the 20 bytes that were sent.
    EXPECT_EQ(RingBufCount(&device_->transmit), 20u);
    EXPECT_TRUE(trace_->has("Bad USB packet: 25 bytes acknowledged, 20 sent\n"));
}

TEST_F(HarrierUsbLink, BrokenPacketsOfTheSlave) {
    openUsb();
    // A packet announcing 63 data bytes cannot hold them: dropped, the link goes on.
    Bytes tooLong(64, 0);
    // Behind the two header bytes there is room for 62, so 63 is the smallest count that does not
    // fit.
    tooLong[0] = 63;
    usb_->injectAnswer(tooLong);
    ASSERT_TRUE(trace_->waitFor("Bad USB packet: 63 data bytes\n"));
    ASSERT_EQ(send(echo(40)), 0);
    EXPECT_EQ(control(43), echo(40));
    // A short read whose count runs past its end breaks the link.
    Bytes cut(10, 0);
    // A count of 20 needs at least 22 bytes, and only 10 arrive.
    cut[0] = 20;
    usb_->injectAnswer(cut);
    ASSERT_TRUE(transferEnded());
    EXPECT_EQ(SIFSLinkError(device_), SI_USB_DEVICE);
    // The traced 14 is the count of 20 in hex.
    EXPECT_TRUE(trace_->has("USB ReadFile() FAIL, length=10 (should be 64), (14 0)\n"));
}

TEST_F(HarrierUsbLink, UnpluggingEndsTheThreadWithTheUsbError) {
    openUsb();
    // A full exchange first, so that the error later can only come from the unplugging.
    ASSERT_EQ(send(echo(5)), 0);
    EXPECT_EQ(control(8), echo(5));
    usb_->unplug();
    ASSERT_TRUE(transferEnded());
    EXPECT_EQ(SIFSLinkError(device_), SI_USB_DEVICE);
    SIStatus r = 0;
    ASSERT_EQ(send({0x01, 0, 0}), 0); // the ring has room: the command waits there
    // No thread is left to fetch an answer, so the wait ends with the link's error in r.
    control(5, &r);
    EXPECT_EQ(r, SI_USB_DEVICE);
}

// Here the notification closes the handle, and the transfer thread then ends with the same error
// as after a plain unplugging.
TEST_F(HarrierUsbLink, TheDeviceChangeCallbackClosesTheHandle) {
    openUsb();
    removeDevice();
    EXPECT_EQ(SIFSHarrierOf(device_)->usbHandle.load(), -1);
    EXPECT_TRUE(trace_->has("WM_DEVICECHANGE callback, close driver\n"));
    ASSERT_TRUE(transferEnded());
    EXPECT_EQ(SIFSLinkError(device_), SI_USB_DEVICE);
}

// If pieces of two lines mixed, some line would lose its prefix or its tail, or the count would
// differ from 4 x 50 = 200.
TEST_F(HarrierUsbLink, TheUsbLogKeepsEveryLineWholeUnderConcurrentWriters) {
    const std::string log = tmp_.file("KastorUSB.log");
    SIFSUsbSetLogFile(log.c_str());
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                SIFSUsbLog("writer %d line %d of a text long enough to be written in parts\n", t,
                           i);
        });
    for (std::thread& w : writers)
        w.join();
    std::ifstream in(log);
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        EXPECT_NE(line.find(": WrCount="), std::string::npos) << line;
        EXPECT_NE(line.find(" of a text long enough to be written in parts"), std::string::npos)
            << line;
    }
    EXPECT_EQ(lines, 200);
    // A null name turns the log off, and the file written so far stays as it is.
    SIFSUsbSetLogFile(nullptr);
    SIFSUsbLog("not logged\n");
    EXPECT_EQ(file("KastorUSB.log").find("not logged"), std::string::npos);
}

// Both kinds of separator count. A path without one gives an empty string, while an empty path
// gives null, so callers have to tell the two apart.
TEST(HarrierUsbFolder, KeepsThePathUpToItsLastSeparator) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Logs\\base", "C:\\Logs"}, {"/var/log/vdiag/x", "/var/log/vdiag"}, {"plain", ""}};
    for (const auto& c : cases) {
        char* folder = SIFSUsbFolder(c.first);
        ASSERT_NE(folder, nullptr);
        EXPECT_STREQ(folder, c.second);
        // The caller owns the returned string.
        OSFree(folder);
    }
    EXPECT_EQ(SIFSUsbFolder(""), nullptr);
}

// ---- RS232 ----

TEST_F(HarrierSerialLink, CarriesTheStreamInFrames) {
    openSerial();
    ASSERT_EQ(SIFSEchoTest(device_, 700), 0);
    EXPECT_FALSE(peerLines("sl 02 ").empty());
}

TEST_F(HarrierSerialLink, AReplyWithOnlyTheCountByteReleasesBytesAndStoresNothing) {
    openSerial();
    const uint32_t taken = device_->streamTaken.load();
    ASSERT_EQ(send({0x3C, 0x00, 0x01}), 0); // monitor switch: no answer
    // Both waits come before the checks on the stream, which would otherwise pass before any frame
    // had gone out.
    ASSERT_TRUE(waitFor([&] { return RingBufCount(&device_->transmit) == 0; }));
    ASSERT_TRUE(waitFor([&] { return !peerLines("sl 3c 3").empty(); }));
    EXPECT_EQ(device_->streamTaken.load(), taken);
    EXPECT_EQ(RingBufCount(&device_->stream), 0u);
    EXPECT_EQ(SIFSLinkError(device_), 0);
}

TEST_F(HarrierSerialLink, AnAcceptedCountAboveTheBytesSentIsALinkErrorWithTheRingIntact) {
    // The slave takes nothing but reports 25 bytes for the 20 sent.
    openSerial({"--accept", "0", "--over-ack", "1"});
    ASSERT_EQ(send(echo(17)), 0);
    ASSERT_TRUE(transferEnded());
    EXPECT_EQ(SIFSLinkError(device_), SI_HARRIER_BAD_RESPONSE);
    EXPECT_EQ(RingBufCount(&device_->transmit), 20u);
    EXPECT_TRUE(trace_->has("Bad RS232 frame: 25 bytes accepted, 20 sent\n"));
}

TEST_F(HarrierSerialLink, AFrameThatKeepsFailingGivesUpAfterTheResponseTimeOut) {
    // The clock is switched before the start time is read, so that both readings come from the
    // same clock.
    useVirtualClock();
    SIFSSetResponseTimeout(3000);
    openSerial({"--mute-after", "2"});
    const uint64_t start = plat::monoUs();
    ASSERT_EQ(send(echo(17)), 0);
    ASSERT_TRUE(transferEnded());
    EXPECT_EQ(SIFSLinkError(device_), SI_SLAVE_RESPONSE_TIMEOUT);
    EXPECT_GE(plat::monoUs() - start, 3000u * 1000u);
    EXPECT_TRUE(trace_->has("RS232 frame failed for 3000 ms\n"));
}

TEST_F(HarrierSerialLink, SuspendHoldsTheTransferUntilResume) {
    openSerial();
    SIFSSuspendSerialTransfer(device_);
    // Looked up without waiting: the suspend call has to return only after the transfer thread has
    // acknowledged.
    EXPECT_TRUE(trace_->has("Got RS232 suspend acknowledge\n"));
    ASSERT_EQ(send(echo(3)), 0);
    // Held: the command stays in the ring (the thread looks every 200 ms).
    EXPECT_FALSE(waitFor([&] { return RingBufCount(&device_->transmit) == 0; }, 600));
    SIFSResumeSerialTransfer(device_);
    EXPECT_EQ(control(6), echo(3));
}

} // namespace
