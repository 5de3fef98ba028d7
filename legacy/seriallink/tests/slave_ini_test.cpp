// slave.ini: the check sum (computed here by Python's zlib, a peer the project did not write),
// the tokens, the common keys, every kind's keys, hardware sections, Falcon modules and the
// second file; each error ends the read with its code and keeps what came before it.
#include "legacy_fixture.h"

#include "legacysl/slave_ini.h"

#include "testkit/ChildProcess.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

using legacytest::LegacyTest;

using Reader = SIStatus (*)(const char*, const char*, SlaveIniConfig*);

// The fixture writes ini files into the test's temporary directory, hands them to a kind's reader
// and keeps the result in the one config_ that the tests share with their rows. checked() makes a
// first file with its check sum, plain() a text without one, and read() chains freeing, writing
// and reading. What a reader allocates belongs to config_ until SlaveIniFree, so a test that reads
// into a config of its own has to free that one itself.
class SlaveIni : public LegacyTest {
  protected:
    // Frees the records of the last read while the fixture is still up, then lets the base class
    // clean up. It also runs after tests that have freed config_ already, so a second free in a
    // row has to be harmless.
    void TearDown() override {
        SlaveIniFree(&config_);
        LegacyTest::TearDown();
    }
    // The check sum of a file's bytes as Python's zlib gives it.
    static std::string pythonCheckSum(const std::string& path) {
        // The script drops the six ASCII blanks and undoes the final inversion that zlib.crc32
        // applies, so the sum of no bytes at all is FFFFFFFF and not 00000000. With -c the
        // script's own name is argv[0], which makes the path argv[1].
        const std::string out =
            testkit::runForOutput({"/usr/bin/python3", "-c",
                                   "import sys, zlib\n"
                                   "d = bytes(b for b in open(sys.argv[1], 'rb').read() if b not "
                                   "in b' \\t\\r\\n\\v\\f')\n"
                                   "print('%08X' % (zlib.crc32(d) ^ 0xFFFFFFFF))",
                                   path});
        // Eight hex digits and the newline of print make nine characters. This is an EXPECT
        // because the ASSERT macros return without a value and do not compile in a function that
        // returns a string.
        EXPECT_EQ(out.size(), 9u) << out;
        return out.substr(0, 8);
    }
    // `body` with its check sum behind it.
    std::string checked(const std::string& body, const std::string& name = "slave.ini") {
        // The same name is written again for each row of a table, so one call replaces the file of
        // the call before; a test that needs two files at once must give them different names.
        const std::string path = tmp_.file(name);
        // The temporary stream closes at the end of the statement, so the whole body is on disk
        // before Python opens the file. Binary mode keeps \r\n and \n as the row spells them.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
        const std::string sum = pythonCheckSum(path);
        // Appended only after the sum was taken, so the sum does not cover its own digits. Nothing
        // is put between the two: a body that ends in a newline gets the digits on a line of their
        // own.
        std::ofstream(path, std::ios::binary | std::ios::app) << sum;
        return path;
    }
    // Writes the text as it stands, for second files and for rows that bring their own check sum,
    // a wrong one or none.
    std::string plain(const std::string& text, const std::string& name) {
        const std::string path = tmp_.file(name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }
    SIStatus read(Reader reader, const std::string& body) {
        // Rows share config_, so the list of the row before is released here first. Nothing of it
        // may show afterwards: the Falcon ports row stores interrupt 7, and the Falcon modules
        // row, read later, expects 0.
        SlaveIniFree(&config_);
        // The path is a temporary string that lives until the end of this full expression, so the
        // pointer is good for the call but must not be kept by the reader.
        return reader(checked(body).c_str(), nullptr, &config_);
    }

    // Zeroed at the start, because read() and TearDown free it even when nothing has been read
    // yet.
    SlaveIniConfig config_{};
};

TEST_F(SlaveIni, TheCheckSumCoversTheNonBlankBytesOnly) {
    // The blanks, the \r\n and the comment are there on purpose: the comment's letters count
    // towards the sum, the blanks do not. The bytes summed are [petrel]Channels=3;three.
    const std::string body = "[petrel]\r\nChannels = 3 ; three\r\n";
    const std::string path = checked(body);
    EXPECT_EQ(SlaveIniReadPetrel(path.c_str(), nullptr, &config_), 0);
    EXPECT_EQ(config_.common.channels, 3);
    // What lies behind the body is exactly the eight digits, taken from a file that has just been
    // read without error, so the rows below vary a sum known to match.
    const std::string sum = testkit::readFile(path).substr(body.size());

    struct Row {
        const char* name;
        std::string text;
        SIStatus result;
    };
    std::string lower = sum;
    for (char& c : lower)
        c = char(std::tolower((unsigned char)c));
    // Changes the last digit to one that is surely different: 0 becomes 1, and anything else
    // becomes 0.
    std::string flipped = sum;
    flipped[7] = flipped[7] == '0' ? '1' : '0';
    // The first row has other blanks than the body but the same non-blank bytes, so the old sum
    // still fits. FFFFFFFF alone is a valid file because it is the sum of no bytes; with seven
    // digits, or none, there is no sum to compare.
    const Row rows[] = {
        {"blanks added and removed", "\t[petrel]\n\n Channels=3;three\n\n  " + sum, 0},
        {"lower-case digits", body + lower, 0},
        {"a changed byte", "[petrel]\r\nChannels = 4 ; three\r\n" + sum, SI_INI_CHECK_SUM},
        {"a changed check sum", body + flipped, SI_INI_CHECK_SUM},
        {"no check sum", body, SI_INI_CHECK_SUM},
        {"a check sum that is no number", body + "0000000G", SI_INI_CHECK_SUM},
        {"the check sum alone", "FFFFFFFF", 0},
        {"the check sum alone, one short", "FFFFFFF", SI_INI_CHECK_SUM},
        {"an empty file", "", SI_INI_CHECK_SUM},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh config for each row, so the channels seen after an error cannot come from the
        // read above or from an earlier row. TearDown does not know it, hence the free at the end
        // of the loop.
        SlaveIniConfig c{};
        EXPECT_EQ(SlaveIniReadPetrel(plain(row.text, "row.ini").c_str(), nullptr, &c), row.result);
        if (row.result) {
            // 4 is Petrel's default, so the defaults are in place even when the check sum fails,
            // while a 3 from the body would show that a section was read before the sum was
            // compared.
            EXPECT_EQ(c.common.channels, 4) << "no section read";
        }
        SlaveIniFree(&c);
    }
    // A missing file has the same code whether it is the first or the second; in the second call
    // the first file is good and that does not help.
    EXPECT_EQ(SlaveIniReadPetrel(tmp_.file("none.ini").c_str(), nullptr, &config_),
              SI_INI_CANNOT_OPEN);
    EXPECT_EQ(SlaveIniReadPetrel(path.c_str(), tmp_.file("none.ini").c_str(), &config_),
              SI_INI_CANNOT_OPEN);
}

TEST_F(SlaveIni, TheSecondFileHasNoCheckSumAndComesAfterTheFirst) {
    const std::string first = checked("[petrel]\nChannels=3\nControlPort=4000\n");
    const std::string second = plain("[petrel]\nChannels=2\n", "second.ini");
    // The second file overrides key by key: its Channels=2 replaces the 3, and ControlPort, which
    // it does not name, keeps 4000. Setting the defaults again between the two files would break
    // the last check.
    ASSERT_EQ(SlaveIniReadPetrel(first.c_str(), second.c_str(), &config_), 0);
    EXPECT_EQ(config_.common.channels, 2);
    EXPECT_EQ(config_.petrel.controlPort, 4000);
}

// One section body per row, read by one kind's entry; the result and what it stored.
struct KeyRow {
    const char* name;
    Reader reader;
    std::string text;
    SIStatus result;
    // May be empty, as in rows where only the result matters. It gets the config after a failed
    // read too, which is how a row shows that the values before the error were kept.
    std::function<void(const SlaveIniConfig&)> check;
};

TEST_F(SlaveIni, CommonKeys) {
    // Petrel's limits frame the channel rows: Channels takes neither 0 nor 5, and TLSlaveChannels
    // stops at the kind's maximum, so 51 is refused here while Quasar accepts 256. In the row with
    // two Channels lines the 3 is stored first and the bad 5 leaves it alone. Key names match in
    // any case, and numbers may be hexadecimal.
    const KeyRow rows[] = {
        {"defaults of the kind", SlaveIniReadPetrel, "[petrel]\n", 0,
         [](const SlaveIniConfig& c) {
             // The section is empty, so these values come from the reader itself. The toolkit
             // channel in the plover part is set as well, although it is the Petrel reader that
             // runs.
             EXPECT_EQ(c.common.channels, 4);
             EXPECT_EQ(c.common.tlSlaveChannels, 50);
             EXPECT_EQ(c.common.maximumChannels, 50);
             EXPECT_EQ(c.common.canWarningCheckOff, 1);
             EXPECT_EQ(c.plover.toolkitChannel, 1);
         }},
        {"Channels 5", SlaveIniReadPetrel, "[petrel]\nChannels=3\nChannels=5\n",
         SI_INI_BAD_CHANNELS, [](const SlaveIniConfig& c) { EXPECT_EQ(c.common.channels, 3); }},
        {"Channels 0", SlaveIniReadPetrel, "[petrel]\nKastorGoChannels=0\n", SI_INI_BAD_CHANNELS,
         nullptr},
        {"KastorGoChannels", SlaveIniReadPetrel, "[petrel]\nkastorgochannels = 0x2\n", 0,
         [](const SlaveIniConfig& c) { EXPECT_EQ(c.common.channels, 2); }},
        {"Channels without =", SlaveIniReadPetrel, "[petrel]\nChannels 4\n",
         SI_INI_UNEXPECTED_CHARACTER, nullptr},
        {"Channels without a number", SlaveIniReadPetrel, "[petrel]\nChannels = four\n",
         SI_INI_NUMBER_EXPECTED, nullptr},
        {"TLSlaveChannels up to the maximum", SlaveIniReadQuasar, "[quasar]\nTLSlaveChannels=256\n",
         0, [](const SlaveIniConfig& c) { EXPECT_EQ(c.common.tlSlaveChannels, 256); }},
        {"TLSlaveChannels above it", SlaveIniReadPetrel, "[petrel]\nTLSlaveChannels=51\n",
         SI_INI_BAD_CHANNELS, nullptr},
        {"switches", SlaveIniReadPetrel,
         "[petrel]\nMonitoringDisabled\nCANIdentifierMix = TRUE\nDebugLevel=7\n"
         "CANWarningCheck=true\n",
         0,
         [](const SlaveIniConfig& c) {
             // MonitoringDisabled stands without = and a value, and the bare name is enough to set
             // it.
             EXPECT_EQ(c.common.monitoringDisabled, 1);
             EXPECT_EQ(c.common.canIdentifierMix, 1);
             EXPECT_EQ(c.common.debugLevel, 7);
             // The key says on and the field says off, so the sense is turned round: true clears
             // the 1 that is Petrel's default, and in the Merlin row below FALSE sets it.
             EXPECT_EQ(c.common.canWarningCheckOff, 0);
         }},
        {"a flag with another value stays", SlaveIniReadPetrel,
         "[petrel]\nMonitoringDisabled = no\n", 0,
         [](const SlaveIniConfig& c) { EXPECT_EQ(c.common.monitoringDisabled, 0); }},
        {"Monitoring FALSE", SlaveIniReadPetrel, "[petrel]\nMonitoring=FALSE\n", 0,
         [](const SlaveIniConfig& c) { EXPECT_EQ(c.common.monitoringDisabled, 1); }},
        {"Monitoring with another word", SlaveIniReadPetrel, "[petrel]\nMonitoring=maybe\n",
         SI_INI_UNEXPECTED_IDENTIFIER, nullptr},
        {"Monitoring without a word", SlaveIniReadPetrel, "[petrel]\nMonitoring=\n", SI_INI_SYNTAX,
         nullptr},
        {"CANWarningCheck FALSE", SlaveIniReadMerlin, "[merlin]\nCANWarningCheck=FALSE\n", 0,
         [](const SlaveIniConfig& c) { EXPECT_EQ(c.common.canWarningCheckOff, 1); }},
        {"a key that is no name", SlaveIniReadPetrel, "[petrel]\n=4\n", SI_INI_UNEXPECTED_CHARACTER,
         nullptr},
    };
    for (const KeyRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(read(row.reader, row.text), row.result);
        // A row's nullptr becomes an empty std::function, and calling that would throw.
        if (row.check) row.check(config_);
    }
}

TEST_F(SlaveIni, NetworkKindKeys) {
    // Ranges are tested just past their ends: 256 in an address part, 70000 for a port, 11 for
    // Plover's toolkit channel, where 10 still passes. Keys belong to their kind: ControlPort is
    // known to Petrel and vci but is an unknown identifier to Quasar. A numbered SlavePort other
    // than 0 needs a base set before it, and 10 is no such number.
    const KeyRow rows[] = {
        {"a whole Petrel section", SlaveIniReadPetrel,
         "[ Petrel ]  ; the slave\nServerAdr = 192 . 168.1 .20\nClientAdr=0xC0A80115\n"
         "SubMask=0xFFFFFF00\nDriverType=2\nControlPort=4000\nSlavePortBase=4010\n"
         "SlavePort1=4011\nPacketDelay=5\nPredeleteFlash=TRUE\n",
         0,
         [](const SlaveIniConfig& c) {
             // The dotted form allows blanks round its points and puts the first part in the
             // highest byte: 192, 168, 1, 20 are C0, A8, 01, 14. The client address is given as
             // one hexadecimal number and lands in the same form.
             EXPECT_EQ(c.petrel.serverAddress, 0xC0A80114u);
             EXPECT_EQ(c.petrel.clientAddress, 0xC0A80115u);
             EXPECT_EQ(c.petrel.subnetMask, 0xFFFFFF00u);
             EXPECT_EQ(c.petrel.driverType, 2);
             EXPECT_EQ(c.petrel.controlPort, 4000);
             // Still the 4010 of SlavePortBase: the SlavePort1=4011 that follows it does not move
             // the base. The base has to come first in the section, as SlavePort2 alone is an
             // error in a row below.
             EXPECT_EQ(c.petrel.dataPortBase, 4010);
             EXPECT_EQ(c.petrel.packetDelay, 5);
             EXPECT_EQ(c.petrel.predeleteFlash, 1);
         }},
        {"Preboot tlslave=kastorgo", SlaveIniReadPetrel, "[petrel]\nPreboot=tlslave=kastorgo\n", 0,
         [](const SlaveIniConfig& c) { EXPECT_EQ(c.petrel.preboot, 0x9797); }},
        {"Preboot once", SlaveIniReadVci, "[vci]\nPreboot = KastorGo\n", 0,
         [](const SlaveIniConfig& c) { EXPECT_EQ(c.vci.preboot, 0x97); }},
        {"Preboot with another word", SlaveIniReadPlover, "[plover]\nPreboot=tlslave=boot\n",
         SI_INI_UNEXPECTED_IDENTIFIER, nullptr},
        {"SlavePort0 is the base", SlaveIniReadPetrel, "[petrel]\nSlavePort0=5000\n", 0,
         [](const SlaveIniConfig& c) { EXPECT_EQ(c.petrel.dataPortBase, 5000); }},
        {"a SlavePort without a base", SlaveIniReadPetrel, "[petrel]\nSlavePort2=5002\n",
         SI_INI_PORT_EXPECTED, nullptr},
        {"an unknown Petrel key", SlaveIniReadPetrel, "[petrel]\nSlavePort10=1\n",
         SI_INI_UNEXPECTED_IDENTIFIER, nullptr},
        {"an address without a number", SlaveIniReadPetrel, "[petrel]\nServerAdr=host\n",
         SI_INI_NUMBER_EXPECTED, nullptr},
        {"an address part above 255", SlaveIniReadPetrel, "[petrel]\nServerAdr=10.0.256.1\n",
         SI_INI_IMPLAUSIBLE, nullptr},
        {"a port above 65535", SlaveIniReadPetrel, "[petrel]\nControlPort=70000\n",
         SI_INI_IMPLAUSIBLE, nullptr},
        {"a vci section", SlaveIniReadVci,
         "[vci]\nServerAdr=10.0.0.7\nProtocol=udp\nIPReceiveTimeout=100000\n"
         "IPResyncAttempts=3\nLocateAttempts=2\nControlPort=4000\n",
         0,
         [](const SlaveIniConfig& c) {
             EXPECT_EQ(c.vci.serverAddress, 0x0A000007u);
             // udp in small letters gives 2. Another word is no error but gives 1, as the TCP row
             // shows.
             EXPECT_EQ(c.vci.protocol, 2);
             // 100000 does not fit in 16 bits, so this row also guards the width of the field.
             EXPECT_EQ(c.vci.ipReceiveTimeout, 100000u);
             EXPECT_EQ(c.vci.ipResyncAttempts, 3);
             EXPECT_EQ(c.vci.locateAttempts, 2);
             EXPECT_EQ(c.common.canWarningCheckOff, 0) << "the vci reader leaves it";
         }},
        {"Protocol other than UDP", SlaveIniReadVci, "[vci]\nProtocol=TCP\n", 0,
         [](const SlaveIniConfig& c) { EXPECT_EQ(c.vci.protocol, 1); }},
        {"Plover toolkit channel 10", SlaveIniReadPlover, "[plover]\nToolkitChannelNumber=10\n", 0,
         [](const SlaveIniConfig& c) { EXPECT_EQ(c.plover.toolkitChannel, 10); }},
        {"Plover toolkit channel 11", SlaveIniReadPlover, "[plover]\nToolkitChannelNumber=11\n",
         SI_INI_BAD_CHANNELS, nullptr},
        {"Quasar toolkit channel", SlaveIniReadQuasar, "[quasar]\nToolkitChannelNumber=1\n",
         SI_INI_BAD_CHANNELS, nullptr},
        {"Quasar keys", SlaveIniReadQuasar, "[quasar]\nPacketDelay=3\nLocateAttempts=4\n", 0,
         [](const SlaveIniConfig& c) {
             EXPECT_EQ(c.quasar.packetDelay, 3);
             EXPECT_EQ(c.quasar.locateAttempts, 4);
         }},
        {"Quasar has no ControlPort", SlaveIniReadQuasar, "[quasar]\nControlPort=4000\n",
         SI_INI_UNEXPECTED_IDENTIFIER, nullptr},
        {"FlashKey, its first 8 characters", SlaveIniReadPlover,
         "[plover]\nFlashKey =\n\"ABCDEFGHIJ\"\nChannels=2\n", 0,
         [](const SlaveIniConfig& c) {
             // The ten quoted characters are cut to eight without an error, and the field must
             // still end in a zero for this comparison. The value may stand on the line after the
             // =, but a string has to close on the line where it opens.
             EXPECT_STREQ(c.plover.flashKey, "ABCDEFGH");
             // Shows that reading goes on cleanly behind the closing quote and the cut-off
             // characters.
             EXPECT_EQ(c.common.channels, 2);
         }},
        {"FlashKey without quotes", SlaveIniReadPlover, "[plover]\nFlashKey=ABCDEFGH\n",
         SI_INI_SYNTAX, nullptr},
        {"FlashKey not closed on its line", SlaveIniReadPlover, "[plover]\nFlashKey=\"ABCD\nEF\"\n",
         SI_INI_SYNTAX, nullptr},
        {"FlashKey of 100 characters", SlaveIniReadPlover,
         "[plover]\nFlashKey=\"" + std::string(100, 'K') + "\"\n", SI_INI_SYNTAX, nullptr},
    };
    for (const KeyRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(read(row.reader, row.text), row.result);
        if (row.check) row.check(config_);
    }
}

TEST_F(SlaveIni, CardAndSerialKindKeys) {
    // How strict a reader is depends on its kind: Merlin, Osprey and Harrier stop at an unknown
    // key, Condor passes over it with its value, and Kestrel does not look at the body at all. The
    // last two rows set the line limit: a semicolon and 199 dashes make 200 characters and pass,
    // the \r\n not counted, and one dash more is a syntax error.
    const KeyRow rows[] = {
        {"Merlin", SlaveIniReadMerlin, "[merlin]\nInterrupt=5\nInterruptTransfer\n", 0,
         [](const SlaveIniConfig& c) {
             EXPECT_EQ(c.merlin.interrupt, 5);
             EXPECT_EQ(c.merlin.interruptTransfer, 1);
             EXPECT_EQ(c.common.canWarningCheckOff, 0);
         }},
        {"Merlin interrupt without a number", SlaveIniReadMerlin, "[merlin]\nInterrupt=x\n",
         SI_INI_ADDRESS_EXPECTED, nullptr},
        {"Merlin unknown key", SlaveIniReadMerlin, "[merlin]\nCom=1\n",
         SI_INI_UNEXPECTED_IDENTIFIER, nullptr},
        {"Falcon ports and addresses", SlaveIniReadFalcon,
         "[falcon]\nMasterPort=3\nSlavePort=unused\nMasterAddress=0x300\nSlaveAddress=unused\n"
         "Interrupt=7\n",
         0,
         [](const SlaveIniConfig& c) {
             // Ports are not stored as written: 3 becomes 0, while the address 0x300 is kept as it
             // is. The word unused gives 0xFFFF for both, and another word such as none is an
             // error.
             EXPECT_EQ(c.falcon.masterPort, 0);
             EXPECT_EQ(c.falcon.slavePort, 0xFFFF);
             EXPECT_EQ(c.falcon.masterAddress, 0x300);
             EXPECT_EQ(c.falcon.slaveAddress, 0xFFFF);
             EXPECT_EQ(c.falcon.interrupt, 7);
         }},
        {"Falcon port without a number", SlaveIniReadFalcon, "[falcon]\nMasterPort=none\n",
         SI_INI_PORT_EXPECTED, nullptr},
        {"Falcon address without a number", SlaveIniReadFalcon, "[falcon]\nSlaveAddress=\n",
         SI_INI_ADDRESS_EXPECTED, nullptr},
        {"Falcon modules", SlaveIniReadFalcon,
         "[falcon]\nChannels=2\n[falcon module 3]\nChannels=1\nInterrupt=9\n[falcon module11]\n"
         "TLSlaveChannels=7\n",
         0,
         [](const SlaveIniConfig& c) {
             EXPECT_EQ(c.common.channels, 2);
             // What the plain [falcon] section sets also shows in module 0. A module's own
             // Channels stays in its slot: the 1 of module 3 leaves the common value at 2.
             EXPECT_EQ(c.falcon.modules[0].channels, 2);
             EXPECT_EQ(c.falcon.modules[3].channels, 1);
             EXPECT_EQ(c.falcon.modules[11].tlSlaveChannels, 7);
             // Module 11 names only TLSlaveChannels and still has 2 channels, the same as
             // [falcon]. It is the highest module; 12 is a syntax error.
             EXPECT_EQ(c.falcon.modules[11].channels, 2);
             EXPECT_EQ(c.falcon.interrupt, 0) << "a module's other keys are skipped";
             // A module header holds the kind's name with more text round it, as a hardware
             // section's may, but it must not create a hardware record.
             EXPECT_EQ(c.hardware, nullptr);
         }},
        {"Falcon module 12", SlaveIniReadFalcon, "[falcon module 12]\n", SI_INI_SYNTAX, nullptr},
        {"Osprey", SlaveIniReadOsprey, "[osprey]\ncom=3\nInterruptTransfer=TRUE\n", 0,
         [](const SlaveIniConfig& c) {
             EXPECT_EQ(c.osprey.comPort, 3);
             EXPECT_EQ(c.osprey.interruptTransfer, 1);
             // The section does not name Channels, so 2 is Osprey's default.
             EXPECT_EQ(c.common.channels, 2);
         }},
        {"Osprey unknown key", SlaveIniReadOsprey, "[osprey]\nbaud=9600\n",
         SI_INI_UNEXPECTED_IDENTIFIER, nullptr},
        {"Harrier", SlaveIniReadHarrier,
         "[harrier]\ncom=2\nLogging=TRUE\nInterfaceType=usb\nPredeleteFlash\n", 0,
         [](const SlaveIniConfig& c) {
             EXPECT_EQ(c.harrier.comPort, 2);
             EXPECT_EQ(c.harrier.logging, 1);
             // usb is stored as 1 and RS232 as 2. The row below matches rs232c by its beginning,
             // and also uses the shorter key interface.
             EXPECT_EQ(c.harrier.interface, 1);
             EXPECT_EQ(c.harrier.predeleteFlash, 1);
         }},
        {"Harrier interface by its first characters", SlaveIniReadHarrier,
         "[harrier]\ninterface=rs232c\n", 0,
         [](const SlaveIniConfig& c) { EXPECT_EQ(c.harrier.interface, 2); }},
        {"Harrier interface unknown", SlaveIniReadHarrier, "[harrier]\ninterface=serial\n",
         SI_INI_UNEXPECTED_IDENTIFIER, nullptr},
        {"Harrier logging word", SlaveIniReadHarrier, "[harrier]\nLogging=on\n",
         SI_INI_UNEXPECTED_IDENTIFIER, nullptr},
        {"Condor skips unknown keys", SlaveIniReadCondor,
         "[condor]\nServerAdr = 1.2.3.4, x\nWhatever\nChannels=3\n", 0,
         [](const SlaveIniConfig& c) {
             EXPECT_EQ(c.common.channels, 3);
             EXPECT_EQ(c.common.canWarningCheckOff, 1);
         }},
        {"Kestrel reads no body", SlaveIniReadKestrel, "[kestrel]\nChannels=9\n!!!\n", 0,
         [](const SlaveIniConfig& c) {
             // The body holds a channel number out of range and a line that is no key, and neither
             // gives an error or changes these defaults.
             EXPECT_EQ(c.common.channels, 0);
             EXPECT_EQ(c.common.maximumChannels, 1);
             EXPECT_EQ(c.common.canWarningCheckOff, 0);
         }},
        {"other sections are skipped", SlaveIniReadOsprey,
         "[merlin]\n!!!\n[osprey]\ncom=1\n[petrel]\nChannels=9\n", 0,
         [](const SlaveIniConfig& c) { EXPECT_EQ(c.osprey.comPort, 1); }},
        {"a header without its bracket", SlaveIniReadOsprey, "[osprey\ncom=1\n", SI_INI_SYNTAX,
         nullptr},
        {"a line of 201 characters", SlaveIniReadOsprey,
         "[osprey]\n;" + std::string(200, '-') + "\n", SI_INI_SYNTAX, nullptr},
        {"a line of 200 characters", SlaveIniReadOsprey,
         "[osprey]\n;" + std::string(199, '-') + "\r\n", 0, nullptr},
    };
    for (const KeyRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(read(row.reader, row.text), row.result);
        if (row.check) row.check(config_);
    }
}

TEST_F(SlaveIni, HardwareSectionsFillTheirRecordsAndEntries) {
    // Each comma list is spread over the entries by position, and the longest list decides how
    // many there are: four device types make four entries although the other lists are shorter.
    // Records and entries both keep the order of the file.
    ASSERT_EQ(read(SlaveIniReadMerlin,
                   "[merlin]\nChannels=2\n"
                   "[MERLIN_B1]\nAdapterCode=0x21\nHardwareCode=3\n"
                   "DeviceType=Uart, can , SSI, nothing\nDeviceNumber=1,2,3\n"
                   "DriverType=KLine,CANHS\nDriverNumber=4\nAvailableChannels=2,2,1\n"
                   "MuxPins=7\nHardwarePins=1:2, 3 , 4 : 5\n"
                   "[my merlin]\nAdapterCode=1\n"),
              0);
    SlaveIniHardware* hw = config_.hardware;
    ASSERT_NE(hw, nullptr);
    EXPECT_EQ(hw->nameCode, SLAVE_HW_MERLIN_B1);
    EXPECT_EQ(hw->adapterCode, 0x21);
    EXPECT_EQ(hw->hardwareCode, 3);
    const SlaveIniHardwareEntry* e = hw->entries;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->deviceType, SLAVE_DEVICE_UART);
    EXPECT_EQ(e->deviceNumber, 1);
    EXPECT_EQ(e->driverType, SLAVE_DRIVER_KLINE);
    EXPECT_EQ(e->driverNumber, 4);
    EXPECT_EQ(e->availableChannels, 2);
    EXPECT_EQ(e->muxPins, 7);
    // A pin item is a pair split by a colon, so 1:2 fills both places.
    EXPECT_EQ(e->hardwarePins[0], 1);
    EXPECT_EQ(e->hardwarePins[1], 2);
    e = e->next;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->deviceType, SLAVE_DEVICE_CAN);
    EXPECT_EQ(e->driverType, SLAVE_DRIVER_CANHS);
    EXPECT_EQ(e->hardwarePins[0], 3);
    // The item 3 has no colon, and its second pin stays 0.
    EXPECT_EQ(e->hardwarePins[1], 0);
    e = e->next;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->deviceType, SLAVE_DEVICE_SSI);
    EXPECT_EQ(e->availableChannels, 1);
    EXPECT_EQ(e->hardwarePins[0], 4);
    EXPECT_EQ(e->hardwarePins[1], 5);
    // Only DeviceType has a fourth item. Its name is unknown, which gives type 0 and no error,
    // unlike an unknown key in the same section.
    e = e->next;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->deviceType, 0) << "an unknown name";
    EXPECT_EQ(e->next, nullptr);
    ASSERT_NE(hw->next, nullptr) << "a name that holds the kind's";
    // A section name without a code of its own still gets a record, with name code 0.
    EXPECT_EQ(hw->next->nameCode, 0);
    EXPECT_EQ(hw->next->adapterCode, 1);
    EXPECT_EQ(hw->next->next, nullptr);

    // In the second file a hardware section's name must begin with the kind's.
    const std::string first = checked("[merlin]\n");
    const std::string second =
        plain("[my merlin]\nAdapterCode=1\n[Merlin_B5]\nAdapterCode=5\n", "second.ini");
    // hw and e point into the list released here and must not be used below this line.
    SlaveIniFree(&config_);
    // The free also clears the list's head, which is what lets the same config be read into or
    // freed again.
    EXPECT_EQ(config_.hardware, nullptr);
    ASSERT_EQ(SlaveIniReadMerlin(first.c_str(), second.c_str(), &config_), 0);
    ASSERT_NE(config_.hardware, nullptr);
    EXPECT_EQ(config_.hardware->nameCode, SLAVE_HW_MERLIN_B5);
    EXPECT_EQ(config_.hardware->next, nullptr);

    // Each text begins directly with a hardware section, so its errors show without a section of
    // the kind before it. The codes differ by key: a missing number is a bad adapter code for
    // AdapterCode but a plain number error in a list.
    struct Row {
        const char* name;
        const char* text;
        SIStatus result;
    } rows[] = {
        {"AdapterCode without a number", "[merlin_b2]\nAdapterCode=x\n", SI_INI_BAD_ADAPTER_CODE},
        {"HardwareCode without =", "[merlin_b2]\nHardwareCode 1\n", SI_INI_UNEXPECTED_CHARACTER},
        {"an unknown key", "[merlin_b2]\nPins=1\n", SI_INI_UNEXPECTED_IDENTIFIER},
        {"a list without a number", "[merlin_b2]\nMuxPins=1,,2\n", SI_INI_NUMBER_EXPECTED},
        {"a pin above 255", "[merlin_b2]\nHardwarePins=256\n", SI_INI_IMPLAUSIBLE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(read(SlaveIniReadMerlin, row.text), row.result);
    }
    // One item here and 63 from the loop make 64, the most a list may have. The line is then 135
    // characters long, and 137 with one item more, so the error below comes from the count and not
    // from the limit of 200 characters.
    std::string many = "[merlin_b2]\nMuxPins=1";
    for (int i = 1; i < 64; ++i)
        many += ",1";
    EXPECT_EQ(read(SlaveIniReadMerlin, many + "\n"), 0);
    EXPECT_EQ(read(SlaveIniReadMerlin, many + ",1\n"), SI_INI_SYNTAX) << "65 entries";
}

TEST_F(SlaveIni, AnUnknownKeyIsTracedWithItsSectionsLetter) {
    // Opened before the read, so that the trace written during the read has somewhere to go.
    auto viewer = openViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(read(SlaveIniReadPetrel, "[petrel]\nFooBar=1\n"), SI_INI_UNEXPECTED_IDENTIFIER);
    // The trace names the key as it was spelled in the file, with the section's letter before it,
    // which for Petrel is E.
    EXPECT_NE(drain(*viewer).find("INI parse error E (FooBar)"), std::string::npos);
}

} // namespace
