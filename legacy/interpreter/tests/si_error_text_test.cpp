// The numbered error texts.
#include "gpderrors/si_error_text.h"

#include <barrier>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

// Checks SIErrorText, which turns a status code into a fixed message, against a table of expected
// strings and against codes picked from the gaps and edges around it. The code -751 has no row
// because its message contains a number that SISetToolkitVendorError stores beforehand, so it gets
// tests of its own. Those tests store the number first, ask for the text next and put 0 back at
// the end. The last one runs two threads in lockstep through a barrier, to show that a text one
// thread holds survives a request from the other.
struct TextRow {
    // The rows use codes from 0 down to -792, so each fits a signed 16-bit number and the cut to
    // the low half leaves it unchanged.
    int code;
    // The whole expected string, compared to its last character: the rows for -790, -791 and -792
    // end in a line feed, and dropping it from either side would make the comparison fail.
    const char* text;
};

// Every code with a text, as the layer prints it.
const TextRow kTexts[] = {
    {0, "no error"},
    {-1, "09300: structure size/alignment error"},
    {-2, "09301: malloc error (no memory left)"},
    {-3, "09302: timeout of slave handshake"},
    {-4, "09303: incompatible firmware version"},
    {-5, "09304: boot code not found in GPD/code file"},
    {-6, "09305: op code not found in GPD/code file"},
    {-7, "09306: unsupported hardware version"},
    {-8, "09307: error while communicating with flash monitor"},
    {-9, "09308: timeout transferring GPD message"},
    {-10, "09309: error allocating semaphore"},
    {-11, "09310: timeout acquiring semaphore"},
    {-12, "09311: error while writing or reading file"},
    {-70, "09315: requested code not in Flash-EPROM directory"},
    {-71, "09316: error programming Flash-EPROM"},
    {-72, "09317: Flash-EPROM is full (or too fragmented)"},
    {-80, "09318: slave reports not enough memory"},
    {-13, "09319: slave checksum error"},
    {-14, "09320: unexpected response to command"},
    {-15, "09321: invalid mux pin number"},
    {-107, "09322: cannot switch mux pin (slave has no mux)"},
    {-16, "09323: timeout of slave boot process"},
    {-17, "09324: channel number error"},
    {-18, "09325: unsupported slave command"},
    {-19, "09326: Diagnose-Multiplexer not connected"},
    {-22, "09327: Protocol not found in GBF file"},
    {-23, "09328: Protocol not found in GPD link lib (TL slave)"},
    {-24, "09329: Protocol buffer mismatch between GBF and GPD link lib (TL slave)"},
    {-25, "09330: Timeout awaiting thread synchronisation (TL slave)"},
    {-73, "09331: unsupported GPD BI opcode"},
    {-26, "09332: error in token handling"},
    {-27, "09333: slave service error"},
    {-28, "09334: cannot boot - no firmware file"},
    {-29, "09335: functionality not implemented"},
    {-30, "09336: too many write or read arguments"},
    {-31, "09337: unplausible or invalid parameter"},
    {-33, "09339: error compressing or decompressing data"},
    {-34, "09340: cannot load DLL"},
    {-37, "09341: timeout in communication with ECU"},
    {-20, "09400: operating system driver error (driver not installed?)"},
    {-21, "09401: operating system driver error (Tev driver not installed?)"},
    {-101, "09402: Tessel mux error"},
    {-103, "09403: no or not enough slave modules"},
    {-108, "09404: Falcon configuration error (master and slave must have different addresses)"},
    {-102, "09405: Mux not connected (Egret)"},
    {-35, "09406: operating system driver error (driver is available but has been disabled by "
          "another application)"},
    {-36, "09407: operating system driver error (driver is available but is already in use by "
          "another application)"},
    {-200, "09500: COM port not available for use"},
    {-201, "09501: UART overrun (characters lost)"},
    {-202, "09502: CRC error in response from slave"},
    {-203, "09503: UART frame error"},
    {-205, "09504: unexpected slave response"},
    {-206, "09505: timeout on transmission (no interrupts?)"},
    {-210, "09550: timeout of slave handshake during SioGenericReset"},
    {-211, "09551: timeout of slave handshake during GetBootstrapId"},
    {-212, "09552: timeout of slave handshake during Logon"},
    {-213, "09553: timeout of slave handshake during LoadRamOperatingCode"},
    {-214, "09554: timeout of slave handshake during LoadFlashOperatingCode"},
    {-215, "09555: timeout of slave handshake during SIDVersion"},
    {-216, "09556: timeout of slave handshake during SIMonProgramMonitor"},
    {-217, "09557: timeout of slave handshake during SIMonDirectory"},
    {-218, "09558: timeout of slave handshake during SIMonProgramOp"},
    {-219, "09559: timeout of slave handshake during SIMonDeleteFlash"},
    {-220, "09560: timeout of slave handshake during SIDSlaveBootPROM"},
    {-221, "09561: timeout of slave handshake during SIDSlaveVersion"},
    {-222, "09562: timeout of slave handshake during SIDHWInfo"},
    {-223, "09563: timeout of slave handshake during SIDCableType"},
    {-224, "09564: timeout of slave handshake during SIDChannelStatus"},
    {-225, "09565: timeout of slave handshake during SIDLoadGPD"},
    {-300, "09600: IPStack initialization error"},
    {-301, "09601: IPStack socket() error"},
    {-302, "09602: error allocating semaphores"},
    {-303, "09603: error creating tasks"},
    {-304, "09604: IPStack connect() error"},
    {-305, "09605: IPStack send() error"},
    {-306, "09606: IPStack recv() error"},
    {-307, "09607: configuration error"},
    {-308, "09608: control response error"},
    {-309, "09609: too many ports for allocated buffer (internal error)"},
    {-310, "09610: IPStack bind() error"},
    {-311, "09611: IPStack listen() error"},
    {-312, "09612: IPStack accept() error"},
    {-313, "09613: IPStack setsockopt() error"},
    {-314, "09614: IPStack ioctlsocket() error"},
    {-315, "09615: Error in VCI IP communication resync procedure (server has been reset?)"},
    {-316, "09616: VBatt is too low"},
    {-317, "09617: TCP/IP timeout awaiting response from Turbine"},
    {-318, "09618: TCP/IP timeout awaiting welcome message from Turbine"},
    {-320, "09620: timeout awaiting response from Petrel/Harrier/Vonda"},
    {-321, "09621: unexpected response from Petrel/Harrier/Vonda"},
    {-325, "09625: cannot load server DLL"},
    {-326, "09626: undefined response from Petrel"},
    {-408, "09700: TL slave not unsupported"},
    {-409, "09701: timeout writing or reading data to internal buffer"},
    {-410, "09702: controller blocked on different baudrate"},
    {-411, "09703: no free channels"},
    {-412, "09704: control code format error"},
    {-413, "09705: too much data"},
    {-414, "09706: internal software error"},
    {-415, "09707: CAN/UART communication error"},
    {-400, "09720: GPD function main() not defined"},
    {-401, "09721: GPD function calls other functions which have not been defined"},
    {-402, "09722: GPD runtime error, stack has overrun"},
    {-403, "09723: GPD runtime error, use of null-pointer"},
    {-404, "09724: GPD runtime error, undefined opcode"},
    {-405, "09725: GBF needs to be generated with GPD V3.70 minimum"},
    {-450, "09726: GPD runtime error, CRC over GPD code structure has failed"},
    {-451, "09727: GPD runtime error, auto variable backwall has been overwritten"},
    {-452, "09728: GPD runtime error, global variable backwall has been overwritten"},
    {-453, "09729: GPD runtime error, ComParameter variable backwall has been overwritten"},
    {-454, "09730: GPD runtime error, global array access out of bounds"},
    {-455, "09731: GPD runtime error, ComParameter array access out of bounds"},
    {-456, "09732: GPD runtime error, cannot return pointer into stack"},
    {-457, "09733: GPD runtime error, pointer too large for interpreter environment"},
    {-458, "09734: GPD runtime error, auto array access out of bounds"},
    {-240, "09750: cannot load Conduit.dll"},
    {-241, "09751: Conduit.dll is corrupt"},
    {-242, "09752: USB device interface reports error (driver installed?)"},
    {-243, "09753: Harrier cannot be located. Ensure USB cable is connected and driver has been "
           "installed. If this failes, connect RS232 boot cable to reboot via RS232 (check COM "
           "port in slave.ini)"},
    {-244, "09754: Harrier notification of unexpected response from slave"},
    {-245, "09755: error loading GPD into slave flash"},
    {-246, "09756: Harrier cannot be located on either USB cable or RS232 cable. Ensure USB cable "
           "is connected and driver has been installed. Remove and reconnect USB cable. If this "
           "failes, connect RS232 boot cable to reboot via RS232 (check COM port in slave.ini)"},
    {-247,
     "09757: Harrier cannot be located on USB cable. Ensure USB cable is connected and driver has "
     "been installed. Remove and reconnect USB cable. If this failes, connect RS232 boot cable to "
     "reboot via RS232 (check COM port in slave.ini, check Interface=AUTO in slave.ini)"},
    {-248, "09758: Harrier cannot be located on RS232 cable. Ensure cable is connected (check COM "
           "port in slave.ini)"},
    {-249, "09759: Harrier notification of response timeout"},
    {-500, "09800: Condor MMAP driver error (driver installed?)"},
    {-501, "09801: error communicating with Condor VCI"},
    {-502, "09802: function not supported with Condor"},
    {-701, "09850: error writing flash"},
    {-702, "09851: flash block not found"},
    {-703, "09852: no flash space for data block"},
    {-704, "09853: flash locked by another process"},
    {-705, "09854: invalid handle passed to FlashWrite/ReadBinaryNext"},
    {-706, "09855: no more flash handles left"},
    {-707, "09856: end of next flash function list"},
    {-708, "09857: flash block is corrupt"},
    {-700, "09858: benchmark test failure"},
    {-709, "09859: flashdisk version error"},
    {-720, "09870: toomany server reboot attempts"},
    {-722, "09872: TCPIP message code mismatch error"},
    {-723, "09873: Connection to VCI closed due to power-down of Podlink"},
    {-724, "09874: Bad UART/pin combination for Ravel (Ravel only works with UART 2 on OBD2 pins "
           "11, 12, 13)"},
    {-725, "09875: Turbine error, Error returned by SetKLinenPullup()"},
    {-726, "09876: Turbine error, SPIDialog, CE firmware not running though"},
    {-727, "09877: Turbine error, SPIDialog, timeout awaiting header acknowledge"},
    {-728, "09878: Turbine error, SPIDialog, timeout awaiting data acknowledge"},
    {-729, "09879: Turbine error, SPIDialog, SPI_TransferRaw() with header returns error"},
    {-730, "09880: Turbine error, SPIDialog, SPI_TransferRaw() with data returns error"},
    {-731, "09881: Turbine error, SPIDialog, SPI_TransferRaw() with rsp data returns error"},
    {-732, "09882: Turbine error, SPIDialog, timeout awaiting end acknowledge"},
    {-733, "09883: Turbine error, SPIHost_Init() returns error"},
    {-734, "09884: Turbine error, FWM_UpdateFirmware() returns error"},
    {-735, "09885: Turbine error, FWM_StartFirmware() returns error"},
    {-736, "09886: Turbine error, Timeout awaiting start of monitor firmware"},
    {-737, "09887: Turbine error, FWM_UploadAndRunFirmware() returns error"},
    {-738, "09888: Turbine error, Timeout awaiting start of firmware in RAM"},
    {-739, "09889: Turbine error, SPIDialog, SPI_TransferRaw() with sync pattern returns error"},
    {-740, "09890: Turbine error, SPIDialog, SPI_TransferRaw() with special request returns error"},
    {-741, "09891: Turbine error, SendSpecialRequest, timeout awaiting busy state"},
    {-750, "09900: No device selected within Pod-Vonda Toolkit"},
    {-752, "09902: Cannot load vxmgr.dll"},
    {-753, "09903: Missing functions in vxmgr.dll"},
    {-754, "09904: DCOM server problem with VondaToolkitIsToolkitConnected()"},
    {-755, "09905: VondaToolkitSelectVCI() error"},
    {-756, "09906: VondaToolkitStartApplication() error"},
    {-757, "09907: VondaToolkitUploadFirmwareToPodVonda() error"},
    {-758, "09908: VondaToolkitGetWLANMode(), unexpected WLAN mode"},
    {-759, "09909: VondaToolkitGetConnectedVCI() specifies bad IP address"},
    {-760, "09910: VondaToolkitGetConnectedVCI()specifies bad logical name"},
    {-761, "09911: Toolkit has selected Osprey instead of Podlink"},
    {-762, "09912: DeviceInUse: There is another application running on the selected diagnostic "
           "multipplexer."},
    {-763, "09913: DeviceLocked: The Podlink Device is locked."},
    {-765, "09914: Misconfiguration detected: Two Podlink devices have the same logical name"},
    {-764, "09915: Misconfiguration detected: Two Podlink devices have the same IP address"},
    {-766, "09916: No selected Toolkit Device available"},
    {-767, "09917: VondaToolkitGetPodVondaPresentFlag reports TCP/IP error"},
    {-600, "09950: ini file syntax error"},
    {-601, "09951: ini file address expected"},
    {-602, "09952: ini file TCP/IP port 0 number expected"},
    {-603, "09953: ini file interrupt number expected"},
    {-604, "09954: ini file number of slave channels expected"},
    {-605, "09955: ini file invalid AdapterCode"},
    {-606, "09956: ini file invalid number of slave channels"},
    {-607, "09957: ini file unplausible configuration parameter"},
    {-608, "09958: ini file unexpected identifier"},
    {-609, "09959: ini file unexpected character"},
    {-610, "09960: ini file cannot open configuration file"},
    {-611, "09961: ini file CRC error in HARDWARE.INI"},
    {-612, "09961: ini file no section for this hardware"},
    {-613, "09962: invalid toolkit channel number (1..10)"},
    {-90, "09970: error reading firmware file"},
    {-91, "09971: cannot find firmware in firmware file"},
    {-92, "09972: error writing temporary file"},
    {-93, "09973: internal error (firmware file corrupt?)"},
    {-770, "09980: CheckLinkPendingStatus() reports system busy with resync attempts"},
    {-771, "09981: TCPIP connect() fails in IPOpenControlPort()"},
    {-772, "09982: Resync connect fails in ControlDialog()"},
    {-773, "09983: TCPIP connect() fails in IPOpenDebugPort()"},
    {-774, "09984: TCPIP connect() fails in TCPIPOpenControlPort()"},
    {-775, "09985: TCPIP connect() fails in TCPIPOpenDataPort()"},
    {-776, "09986: TCPIP ioctlsocket() fails in TCPIPOpenDataPort()"},
    {-777, "09987: IP address reported by Toolkit is 0.0.0.0"},
    {-790, "09990: cannot load ioGuard.dll\n"},
    {-791, "09991: cannot load ioPower.dll\n"},
    {-792, "09991: PMPIC GetAnalogValue() returns FALSE\n"},
};

// Each row brings its own code, so the order of the rows does not matter to the test; they follow
// the printed number, which is why -70 stands right after -12. A new fixed text needs a row here,
// since a code without one is not noticed by this loop.
TEST(ErrorTexts, EveryCodeGivesItsText) {
    // EXPECT_STREQ compares characters, not addresses, and lets the loop go on after a mismatch,
    // so one run reports every wrong row. The code streamed behind it tells which row failed.
    for (const TextRow& r : kTexts)
        EXPECT_STREQ(SIErrorText(r.code), r.text) << r.code;
}

// Covers both ways a code can miss the table: the number itself has no text, or the number is
// wider than 16 bits and is judged by its low half alone.
TEST(ErrorTexts, CodesWithoutATextAreUnknownAndOnlyTheLow16BitsCount) {
    // The values sit where a lookup by range or index would slip: -32 is a gap between -31 and
    // -33, -38 follows -37, -793 lies one past the last row, 793 has the wrong sign, and -32768
    // and 32767 are the signed 16-bit limits. The last value is 0x1233FCE7; its low half 0xFCE7 is
    // 64743, and 64743 - 65536 = -793, again without a text.
    for (int code : {1, 2, -38, -32, -793, -32768, 32767, 793, 0x12340000 - 793})
        EXPECT_STREQ(SIErrorText(code), "unknown error") << code;
    // As an int this is 65535, but its low half read as a signed 16-bit number is -1. A status
    // that was widened without its sign therefore still finds its message.
    EXPECT_STREQ(SIErrorText(0x0000FFFF), "09300: structure size/alignment error");
    // The low half is zero, so a value that is not 0 gives the success text. Callers must test the
    // status itself and not judge success by the message.
    EXPECT_STREQ(SIErrorText(0x7FFF0000), "no error");
    // Seven characters are the five digits, the colon and the space. This code and the next share
    // the printed number although their texts differ, so the number cannot serve as a key back to
    // the code; -791 and -792 share 09991 in the same way.
    EXPECT_EQ(std::string(SIErrorText(-611)).substr(0, 7), "09961: ");
    EXPECT_EQ(std::string(SIErrorText(-612)).substr(0, 7), "09961: ");
}

// The message for -751 is put together from the stored vendor code, so the order matters: store
// the code, then ask for the text. Each returned text is compared at once, before the next
// request, so the test does not depend on an earlier pointer keeping its contents within one
// thread.
TEST(ErrorTexts, ToolkitFailureNamesTheLastVendorCode) {
    // The setter and the getter must agree before the text is checked; otherwise a wrong number in
    // the message could come from the storing as well as from the formatting.
    SISetToolkitVendorError(17);
    EXPECT_EQ(SIToolkitVendorError(), 17);
    EXPECT_STREQ(SIErrorText(-751), "09901: Connecting to Pod-Vonda failed (Vendor ErrorCode: 17, "
                                    "consult the Toolkit help for PodVondaErrorCodes)");
    // A second code in the same thread shows that the text is built anew for each request and not
    // kept from the first. The negative value shows that the number is printed with its sign; it
    // is not looked up as a status, although -5 has a row in the table.
    SISetToolkitVendorError(-5);
    EXPECT_STREQ(SIErrorText(-751), "09901: Connecting to Pod-Vonda failed (Vendor ErrorCode: -5, "
                                    "consult the Toolkit help for PodVondaErrorCodes)");
    // The stored code outlives the test body, so it goes back to 0 and later tests in the same
    // process do not start with -5.
    SISetToolkitVendorError(0);
}

// Each thread's text of -751 stays as that thread read it while another thread asks with
// another vendor code.
TEST(ErrorTexts, TwoThreadsEachKeepTheirOwnToolkitText) {
    // Both threads arrive twice, and the barrier resets itself after each round, so one object
    // serves both meetings. The numbers of arrivals must stay equal: if one thread arrived once
    // less, the other would wait forever and the join below would hang.
    std::barrier step(2);
    // Declared outside the threads because both lambdas capture by reference and the checks run
    // after the threads have ended. Each string is written by one thread only, so no lock is
    // needed.
    std::string firstSeen, firstLater, secondSeen;
    std::thread first([&] {
        // Set and read before the first meeting, so the other thread's 42 cannot slip in between,
        // whether the vendor code is kept per thread or for the whole process.
        SISetToolkitVendorError(17);
        // The raw pointer is kept on purpose: it is what the other thread's request could
        // overwrite if both texts were written into one buffer.
        const char* text = SIErrorText(-751);
        // Copies the characters now. Keeping only the pointer would compare the memory with itself
        // later and hide a change.
        firstSeen = text;
        step.arrive_and_wait(); // the second thread asks now
        // Waits until the second thread has its text; without this meeting the second read could
        // come too early and prove nothing.
        step.arrive_and_wait();
        // Reads through the old pointer without asking again, and while this thread is still
        // running, so the test does not require the text to outlive the thread that asked for it.
        firstLater = text;
    });
    std::thread second([&] {
        // Holds this thread back until the first one has stored 17, fetched its text and copied
        // it.
        step.arrive_and_wait();
        SISetToolkitVendorError(42);
        // The copy is taken before the second meeting, so the check on this thread's own number
        // does not rely on what happens to the buffer afterwards.
        secondSeen = SIErrorText(-751);
        step.arrive_and_wait();
    });
    // Both joins come before the checks: they make the strings written in the threads visible
    // here, and a std::thread destroyed while still joinable would end the process.
    first.join();
    second.join();
    SISetToolkitVendorError(0);
    // The comma belongs to the search: without it a text with 170 would match 17 as well.
    EXPECT_NE(firstSeen.find("ErrorCode: 17,"), std::string::npos);
    // Compares contents, as both sides are strings. If the threads shared one buffer, the later
    // copy would hold 42 while the earlier one holds 17.
    EXPECT_EQ(firstLater, firstSeen);
    // The other half of the proof: the second request really produced a different text, so the
    // unchanged first text is not just the result of both threads getting the same message.
    EXPECT_NE(secondSeen.find("ErrorCode: 42,"), std::string::npos);
}

} // namespace
