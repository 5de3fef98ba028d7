// Opening and closing logical links and setting the ISO 15765 ids, against the scripted fake
// library: what the library was asked for is read from its journal.
#include "fake_dpdu_fixture.h"
#include "iso15765_ids.h"
#include "link_open.h"
#include "settings_loader.h"

#include <sstream>

namespace {

using fakefix::CountOf;

using fakefix::kHMod;

// SetUp leaves one module open, so a test only picks its settings, scripts the fake's answers and
// calls open(). What then happened is read back from two texts: the journal of library calls
// through calls() and asked(), and the bridge's own log through logHas().
class Links : public fakefix::FakeDpdu {
  protected:
    void SetUp() override {
        FakeDpdu::SetUp();
        // What the bridge has learnt about a backend outlives a link, so it is cleared here.
        // Otherwise a refusal remembered in one test would suppress the library calls that the
        // next test counts.
        ptb::LinkKnowledge() = {};
        FAKE(fake_add_module)(kHMod, "Podlink", "", PDU_MODST_AVAIL);
        ASSERT_TRUE(Init());
        module_ = OpenModule();
    }
    // Settings as the file would give them; the fake stays the library.
    void configure(const std::string& text) {
        std::vector<std::string> log;
        ptb::ParseSettingsText(ptb::Settings(), text, log);
    }
    // The handle is written on failure too, so a caller has to check the result before using it.
    // The error text stays in error_ for the assertions that follow.
    bool open(const std::string& name, uint32_t protocolId, uint32_t* handle = nullptr) {
        uint32_t h = 0;
        const bool ok = ptb::Dpdu_OpenLink(module_, name, protocolId, h, error_);
        if (handle) *handle = h;
        return ok;
    }
    // The journal lines of one function, in order.
    std::vector<std::string> calls(const std::string& fn) const {
        // The space after the function name keeps one name from matching a longer one that begins
        // the same way. The journal keeps growing during a test, so the results cover every open
        // so far and not just the last.
        std::vector<std::string> out;
        std::istringstream in(Journal());
        for (std::string line; std::getline(in, line);)
            if (line.rfind(fn + " ", 0) == 0) out.push_back(line);
        return out;
    }
    // How often the library was asked for the object id of a ComParam.
    size_t asked(const std::string& name) const {
        size_t n = 0;
        // The ComParam name has to be the last word of the line, with a space before it. For
        // CP_RawMode, ten characters long, the last eleven are compared. The length test comes
        // first because the subtraction would wrap around on a shorter line.
        for (const auto& line : calls("PDUGetObjectId"))
            n += line.size() > name.size() &&
                 line.compare(line.size() - name.size() - 1, std::string::npos, " " + name) == 0;
        return n;
    }
    bool logHas(const std::string& line) const {
        // The line breaks on both sides force a match of a whole line, so a text that is merely
        // part of a longer message does not count. The search covers all of Log(), including lines
        // from earlier opens.
        return Log().find("\r\n" + line + "\r\n") != std::string::npos;
    }
    // This is the bridge's handle for the module. The 3 in the expected journal lines is the
    // library's own module number, which is a different thing.
    uint32_t module_ = 0;
    std::string error_;
};

// One row describes one open. A null firstCreate means that the open has to fail without any
// creation call, and logLine is then compared with the error text instead of the log.
struct OpenCase {
    const char* label;
    const char* settings;
    const char* name;
    uint32_t protocolId;
    // The first creation (refused with 0x50 by the fake) and the retry that carries the
    // resource data; none when the open fails before creating.
    const char* firstCreate;
    const char* retryCreate;
    const char* logLine; // a line the open must log, or its error text
};

class OpenTable : public Links, public ::testing::WithParamInterface<OpenCase> {};

using fakefix::kBrio;
using fakefix::kPdk;
const char* const kReadyDoip = "[Backend]\nType=Brio\n[DoIP]\nSkipEthSwitchIoctl=1\n"
                               "SkipVehicleIdRequest=1\n";

// A single refusal with 0x50 brings out both halves of the mapping. The first creation shows the
// resource id chosen from the link name, and the retry shows the bus type, protocol and pins that
// describe the same resource without an id.
TEST_P(OpenTable, ResourceTemplateAndProtocol) {
    const OpenCase& c = GetParam();
    configure(c.settings);
    // The listed id equals the one DoIP is mapped to, 805765121 in decimal, so the runtime check
    // does not replace it in the DoIP row.
    FAKE(fake_set_resource_list)(1, 0x30070001);
    // This answers one call only. The retry gets the fake's normal success, which is why every row
    // with a creation expects the open to succeed.
    FAKE(fake_push_result)("PDUCreateComLogicalLink", 0x50);
    const bool ok = open(c.name, c.protocolId);
    std::vector<std::string> expected;
    // For a row without a creation the list stays empty, so the comparison below also proves that
    // the library was not asked to create anything.
    if (c.firstCreate) expected = {c.firstCreate, c.retryCreate};
    EXPECT_EQ(calls("PDUCreateComLogicalLink"), expected);
    EXPECT_EQ(ok, c.firstCreate != nullptr) << error_;
    if (ok) {
        EXPECT_TRUE(logHas(c.logLine)) << Log();
    } else {
        EXPECT_EQ(error_, c.logLine);
    }
}

// The journal prints ids in decimal: 806027265 is 0x300B0001 and 4294967294 is 0xFFFFFFFE. After
// "rsc" come bus type, protocol and pin:type pairs. ETH_CAN shows that the Ethernet hint wins over
// CAN. KwpOnCanHS=0 falls through to raw CAN, while 0xFFFFFFFF is used there as an id, yet the
// same value in CanRawLS counts as not configured. KWP2000 and ISO9141 share a K-Line resource and
// differ in the protocol of the retry, 0 against 105.
INSTANTIATE_TEST_SUITE_P(
    Names, OpenTable,
    ::testing::Values(
        OpenCase{"IsoHs", kBrio, "ISO15765HS", 6, "PDUCreateComLogicalLink 3 806027265",
                 "PDUCreateComLogicalLink 3 4294967294 rsc 0 2 6:0,14:1",
                 "Dpdu_OpenLink: mapped logicalLinkName -> ISO15765(UDS) resourceId from INI"},
        OpenCase{"IsoLsSpaced", kBrio, " iso15765 ls ", 6, "PDUCreateComLogicalLink 3 806027301",
                 "PDUCreateComLogicalLink 3 4294967294 rsc 0 2 6:0,14:1",
                 "Dpdu_OpenLink: mapped logicalLinkName -> ISO15765(UDS) CAN2 (LS) resourceId "
                 "from INI"},
        OpenCase{"IsoLsWithoutCanLs", "[Backend]\nType=Brio\n[ResourceIds]\nCanLS=0\n",
                 "iso15765 LS", 6, "PDUCreateComLogicalLink 3 806027303",
                 "PDUCreateComLogicalLink 3 4294967294 rsc 0 2 6:0,14:1",
                 "Dpdu_OpenLink: mapped logicalLinkName -> RAWCAN CAN2 (LS) resourceId from INI"},
        OpenCase{"IsoLsWithoutAnyLs",
                 "[Backend]\nType=Brio\n[ResourceIds]\nCanLS=0\nCanRawLS=0xFFFFFFFF\n",
                 "ISO15765LS", 6, "PDUCreateComLogicalLink 3 806027265",
                 "PDUCreateComLogicalLink 3 4294967294 rsc 0 2 6:0,14:1",
                 "Dpdu_OpenLink: NOTE: CAN2 (LS) resourceId not configured; using CAN1 (HS) "
                 "mapping"},
        OpenCase{"EthBeforeCan", kReadyDoip, "ETH_CAN", 6, "PDUCreateComLogicalLink 3 805765121",
                 "PDUCreateComLogicalLink 3 0 rsc 3 260 3:5,12:4",
                 "Dpdu_OpenLink: mapped logicalLinkName -> DOIP resourceId from INI"},
        OpenCase{"KwpOnCan", kBrio, "KWP2000_CAN", 6, "PDUCreateComLogicalLink 3 806027266",
                 "PDUCreateComLogicalLink 3 4294967294 rsc 0 1 6:0,14:1",
                 "Dpdu_OpenLink: mapped logicalLinkName -> KWP2000 over CAN resourceId from INI"},
        OpenCase{"KwpOnCanZeroFallsThrough", "[Backend]\nType=Brio\n[ResourceIds]\nKwpOnCanHS=0\n",
                 "KWP2000_CAN", 6, "PDUCreateComLogicalLink 3 806027267",
                 "PDUCreateComLogicalLink 3 4294967294 rsc 0 1 6:0,14:1",
                 "Dpdu_OpenLink: mapped logicalLinkName -> RAWCAN resourceId from INI"},
        OpenCase{"KwpOnCanAllOnesIsAnId",
                 "[Backend]\nType=Brio\n[ResourceIds]\nKwpOnCanHS=0xFFFFFFFF\n", "KWP2000_CAN", 6,
                 "PDUCreateComLogicalLink 3 4294967295",
                 "PDUCreateComLogicalLink 3 4294967294 rsc 0 1 6:0,14:1",
                 "Dpdu_OpenLink: mapped logicalLinkName -> KWP2000 over CAN resourceId from INI"},
        OpenCase{"Kwp2000OnKLine", kBrio, "KWP2000", 4, "PDUCreateComLogicalLink 3 806027798",
                 "PDUCreateComLogicalLink 3 4294967294 rsc 2 0 7:2,15:3",
                 "Dpdu_OpenLink: mapped logicalLinkName -> K-Line resourceId from INI"},
        OpenCase{"Iso9141OnKLine", kBrio, "ISO9141", 3, "PDUCreateComLogicalLink 3 806027798",
                 "PDUCreateComLogicalLink 3 4294967294 rsc 2 105 7:2,15:3",
                 "Dpdu_OpenLink: mapped logicalLinkName -> K-Line resourceId from INI"},
        OpenCase{"PdkKLine", kPdk, "KLine", 3, nullptr, nullptr,
                 "Dpdu_OpenLink: K-Line not supported (no valid ResourceId)"},
        OpenCase{"PdkDoip", kPdk, "DoIP", 14, nullptr, nullptr,
                 "Dpdu_OpenLink: DoIP not supported (no valid ResourceId)"},
        OpenCase{"NoHint", kBrio, "J1850_VPW", 1, nullptr, nullptr,
                 "Dpdu_OpenLink: no ResourceId mapping for logicalLinkName='J1850_VPW'. Fix: "
                 "ensure GetLogicalLinkName() returns protocol hints "
                 "(CAN/ISO15765/ISO9141/KWP/DOIP) or set [ResourceIds] in ptbridge.ini."}),
    [](const auto& info) { return std::string(info.param.label); });

// The whole chain of fallbacks runs in one open: the mapped id 0x300C0003, the alternate
// 0x300B0003, then 0xFFFFFFFE with resource data, and last the id that the library itself reports.
TEST_F(Links, RefusedRawResourceFallsBackToTheAlternateThenRidUndefThenTheDiscoveredId) {
    configure("[Backend]\nType=Brio\n[ResourceIds]\nCanRawHS=0x300C0003\n");
    // Three refusals use up the mapped id, the alternate and the undefined id, so the fourth
    // creation is the first that can succeed.
    for (int i = 0; i < 3; ++i)
        FAKE(fake_push_result)("PDUCreateComLogicalLink", 0x50);
    // This is the id that discovery finds. It appears as 806027434 in the fourth creation and in
    // the log.
    FAKE(fake_set_resource_list)(1, 0x300B00AA);
    uint32_t first = 0;
    ASSERT_TRUE(open("CanRawHS", 5, &first)) << error_;
    EXPECT_EQ(calls("PDUCreateComLogicalLink"),
              (std::vector<std::string>{"PDUCreateComLogicalLink 3 806092803",
                                        "PDUCreateComLogicalLink 3 806027267",
                                        "PDUCreateComLogicalLink 3 4294967294 rsc 0 17 6:0,14:1",
                                        "PDUCreateComLogicalLink 3 806027434"}));
    // Discovery asks once, with the same bus, protocol and pins as the creation that was refused
    // just before.
    EXPECT_EQ(calls("PDUGetResourceIds"),
              (std::vector<std::string>{"PDUGetResourceIds 3 rsc 0 17 6:0,14:1"}));
    for (const char* line :
         {"Dpdu_OpenLink: got 0x50 for ResourceId=0x300C0003. Retrying with 0x300B0003",
          "Dpdu_OpenLink: got 0x50. Retrying with ResourceId=0xFFFFFFFE + RscData",
          "Dpdu_OpenLink: RID_UNDEF template: BusTypeId=0, ProtocolId=17, NumPinData=2",
          "Dpdu_OpenLink: retrying with discovered ResourceId=806027434",
          "OpenLink resourceId: PASS (0x300B00AA)", "OpenLink resourceId PASS (806027434)"})
        EXPECT_TRUE(logHas(line)) << line;
    // The list that discovery received from the library must have been given back by now.
    EXPECT_EQ(FAKE(fake_live_items)(), 0);

    // Handles count on; a failed open uses none up.
    FAKE(fake_set_default)("PDUCreateComLogicalLink", 0x21);
    // The default result applies to every creation, so no fallback can rescue this open and the
    // last error reaches the caller.
    EXPECT_FALSE(open("CanRawHS", 5));
    EXPECT_EQ(error_, "PDUCreateComLogicalLink failed with error 0x21");
    FAKE(fake_set_default)("PDUCreateComLogicalLink", 0);
    uint32_t second = 0;
    ASSERT_TRUE(open("CanRawHS", 5, &second));
    EXPECT_EQ(second, first + 1);
    // Only the two successful opens have an entry; the failed one between them left none.
    EXPECT_EQ(ptb::BridgeLinkTable().size(), 2u);
}

// With ResourceIdProbe=1 the order is different from the plain fallback: a list of candidates is
// tried first and the mapped id comes after it.
TEST_F(Links, ProbingTriesTheAlternateFirstAndTheMappedIdAgainAfterTheList) {
    configure("[Backend]\nType=Brio\n[DpduSettings]\nResourceIdProbe=1\n[ResourceIds]\n"
              "CanHS=0x300C0001\n");
    // No creation may succeed here, because the first success would end the sequence before the
    // mapped id and the discovery are reached.
    FAKE(fake_set_default)("PDUCreateComLogicalLink", 0x21);
    EXPECT_FALSE(open("ISO15765HS", 6));
    // The alternate equals the mapped id: once in the list, once after it, then discovery.
    EXPECT_EQ(calls("PDUCreateComLogicalLink"),
              (std::vector<std::string>{"PDUCreateComLogicalLink 3 806092801",
                                        "PDUCreateComLogicalLink 3 806092801"}));
    // No resource list was scripted, so the query itself succeeds with 0x0 but brings nothing. An
    // empty answer is treated like a failed one.
    EXPECT_TRUE(logHas("Dpdu_OpenLink: PDUGetResourceIds failed or returned empty list, err=0x0"));
}

// The answer to the runtime check is kept for the process in both directions: a discovered id is
// used again by later opens, and an empty list refuses all later ones until the knowledge is
// cleared.
TEST_F(Links, DoipTakesTheRuntimeIdAndAnEmptyListEndsDoipForTheProcess) {
    configure(kReadyDoip);
    // The id differs on purpose from the mapped 0x30070001. The creation has to carry 0x30070055,
    // which is 805765205 in the journal.
    FAKE(fake_set_resource_list)(1, 0x30070055);
    uint32_t h = 0;
    ASSERT_TRUE(open("DoIP", 14, &h)) << error_;
    EXPECT_TRUE(logHas("Dpdu_OpenLink: DoIP resourceId mismatch with INI; using "
                       "runtime-discovered id"));
    EXPECT_EQ(calls("PDUCreateComLogicalLink"),
              (std::vector<std::string>{"PDUCreateComLogicalLink 3 805765205"}));
    EXPECT_EQ(ptb::LinkKnowledge().doipResourceState, 1);
    EXPECT_EQ(ptb::BridgeLinkTable().find(h)->resourceId, 0x30070055u);
    // Known available: no further question, the learnt id wins over the settings.
    ASSERT_TRUE(open("DoIP", 14, &h));
    EXPECT_TRUE(logHas("Dpdu_OpenLink: overriding DoIP resourceId with runtime-discovered id"));
    EXPECT_EQ(ptb::BridgeLinkTable().find(h)->resourceId, 0x30070055u);
    // The first open makes two queries while preparing and one to check the resource. The second
    // makes just the two of its preparation, because the state is already known: 3 + 2 = 5.
    EXPECT_EQ(calls("PDUGetResourceIds").size(), 5u) << "two of each preparation, one check";

    // Without this the learnt id would still be valid, and the empty list would not be looked at.
    ptb::LinkKnowledge() = {};
    FAKE(fake_set_resource_list)(1, 0); // answered, but no module has an id
    EXPECT_FALSE(open("DoIP", 14));
    EXPECT_EQ(error_, "DoIP not supported (resource not exposed at runtime)");
    EXPECT_TRUE(logHas("Dpdu_OpenLink: DoIP resource list empty; treating as not supported"));
    // The library could now offer the resource again, but the remembered state decides and the
    // same error comes back. The two creations counted below belong to the two successful opens
    // above.
    FAKE(fake_set_resource_list)(1, 0x30070055);
    EXPECT_FALSE(open("DoIP", 14));
    EXPECT_EQ(error_, "DoIP not supported (resource not exposed at runtime)");
    EXPECT_EQ(calls("PDUCreateComLogicalLink").size(), 2u) << "no creation once unsupported";
}

// A refused data length does not fail the open. The lengths 64, 32 and 16 are offered in turn, and
// when all are refused the link opens with the backend's own length and the refusal is remembered.
TEST_F(Links, CanFdLengthsAreTriedDownToSixteenThenLeftAlone) {
    configure(kBrio);
    // The fake answers 0x63 for a ComParam without an object id. Both names are made known so that
    // 0x7102 is refused when it is set, not when it is looked up.
    FAKE(fake_set_object_id)("CP_CANFDBaudrate", 0x7101);
    FAKE(fake_set_object_id)("CP_CANFDTxMaxDataLength", 0x7102);
    FAKE(fake_refuse_comparam)(0x7102, 0x50);
    ASSERT_TRUE(open("ISO15765FD", 9)) << error_;
    for (const char* line :
         {"Dpdu_OpenLink: CAN-FD requested on shared RAWCAN resource; enabling FD comparams",
          "Dpdu_OpenLink: trying CP_CANFDTxMaxDataLength=64 -> 0x50",
          "Dpdu_OpenLink: trying CP_CANFDTxMaxDataLength=32 -> 0x50",
          "Dpdu_OpenLink: trying CP_CANFDTxMaxDataLength=16 -> 0x50",
          "Dpdu_OpenLink: CAN-FD ComParams set (DataBaud=2000000, TxMaxLen=REJECTED_BY_BACKEND)"})
        EXPECT_TRUE(logHas(line)) << line;
    ASSERT_TRUE(open("ISO15765FD", 9));
    // The three requests are the 64, 32 and 16 of the first open. The baud rate is still set for
    // each link, so its count rises to two.
    EXPECT_EQ(asked("CP_CANFDTxMaxDataLength"), 3u) << "never asked again";
    EXPECT_EQ(asked("CP_CANFDBaudrate"), 2u);

    // Clearing the knowledge shows that the length stays untouched because of the setting 0 and
    // not because of the earlier refusal. The count of three therefore does not move.
    ptb::LinkKnowledge() = {};
    configure("[CanFd]\nTxMaxDataLength=0\n");
    ASSERT_TRUE(open("ISO15765FD", 9));
    EXPECT_TRUE(
        logHas("Dpdu_OpenLink: CAN-FD ComParams set (DataBaud=2000000, TxMaxLen=DISABLED)"));
    EXPECT_EQ(asked("CP_CANFDTxMaxDataLength"), 3u);

    // Classic CAN asked for FD gets no FD ComParams.
    ASSERT_TRUE(open("ISO15765HS", 9));
    EXPECT_TRUE(logHas("Dpdu_OpenLink: CAN-FD requested on shared RAWCAN resource; enabling FD "
                       "comparams"));
    // The third request came from the open with the length disabled; the open by the name
    // ISO15765HS added none, although it used the same protocol id 9.
    EXPECT_EQ(asked("CP_CANFDBaudrate"), 3u);
}

// Unlike the data length, a refused baud rate fails the open. The second open fails from memory,
// with a different error text and without asking the library again.
TEST_F(Links, ARefusedFdBaudRateIsRememberedPerBackend) {
    configure(kBrio);
    FAKE(fake_set_object_id)("CP_CANFDBaudrate", 0x7201);
    FAKE(fake_refuse_comparam)(0x7201, 0x22);
    EXPECT_FALSE(open("CANFD", 15));
    EXPECT_EQ(error_, "Dpdu_OpenLink: CAN-FD not supported (backend rejected FD baudrate)");
    EXPECT_TRUE(logHas("Dpdu_OpenLink: WARN: CP_CANFDBaudrate set failed: 0x22"));
    EXPECT_FALSE(open("CANFD", 15));
    EXPECT_EQ(error_, "Dpdu_OpenLink: CAN-FD not supported (cached)");
    EXPECT_EQ(asked("CP_CANFDBaudrate"), 1u);
    // Both opens had created a link before they failed, the cached one included, so each has to
    // destroy its own. Neither got as far as connecting.
    EXPECT_EQ(calls("PDUDestroyComLogicalLink").size(), 2u) << "no half-open link stays";
    EXPECT_EQ(calls("PDUConnect").size(), 0u);
    EXPECT_TRUE(ptb::BridgeLinkTable().empty());

    // The knowledge is deliberately not cleared here. That the open succeeds proves that the
    // refusal was stored for the other backend alone.
    configure(kPdk); // another backend asks for itself
    // A result of 0 lifts the refusal, so the new backend accepts the baud rate when it is asked.
    FAKE(fake_refuse_comparam)(0x7201, 0);
    EXPECT_TRUE(open("CANFD", 15)) << error_;
}

// CP_RawMode has no object id at first, so the fake answers 0x63. The link still opens without raw
// mode, and later opens skip the request.
TEST_F(Links, RawModeRefusedAsUnsupportedIsNeverAskedAgain) {
    configure(kBrio);
    uint32_t h = 0;
    ASSERT_TRUE(open("CanRawHS", 5, &h));
    EXPECT_TRUE(logHas("Dpdu_OpenLink: CP_RawMode unsupported/failed (non-fatal): 0x63"));
    EXPECT_TRUE(logHas("Dpdu_OpenLink: disabling CP_RawMode attempts (unsupported)"));
    ASSERT_TRUE(open("CanRawHS", 5));
    EXPECT_TRUE(logHas("Dpdu_OpenLink: CP_RawMode skipped (unsupported)"));
    EXPECT_EQ(asked("CP_RawMode"), 1u);
    // The 9 is neither of the two values expected below, so the 0 must have been written by
    // GetLinkRawMode.
    uint8_t raw = 9;
    ASSERT_TRUE(ptb::GetLinkRawMode(h, raw));
    EXPECT_EQ(raw, 0);

    // Both steps are needed: the knowledge is cleared so that the question is asked again, and the
    // object id lets the library accept it.
    ptb::LinkKnowledge() = {};
    FAKE(fake_set_object_id)("CP_RawMode", 0x7301);
    ASSERT_TRUE(open("CanRawHS", 5, &h));
    ASSERT_TRUE(ptb::GetLinkRawMode(h, raw));
    EXPECT_EQ(raw, 1);
    EXPECT_NE(Journal().find("1 CP_RawMode\n"), std::string::npos);
    ASSERT_TRUE(open("KLine", 3, &h)); // no CAN hint: not asked
    EXPECT_EQ(asked("CP_RawMode"), 2u);
}

// A link asks the library for its events before it connects (the library takes a link's
// callback only while the link is offline); a library that refuses leaves the link polled.
TEST_F(Links, ALinkAsksForItsEventsBeforeItConnects) {
    configure(kBrio);
    // Both rounds must open the link. What differs is eventsWatched, which records whether the
    // library accepted the callback.
    for (const bool takes : {true, false}) {
        SCOPED_TRACE(takes ? "the library takes callbacks" : "the library takes none");
        FAKE(fake_take_callbacks)(takes);
        uint32_t handle = 0;
        ASSERT_TRUE(open("ISO15765HS", 6, &handle)) << error_;
        const std::string journal = Journal();
        // The journal holds both rounds, so the search runs from the end to find the latest
        // registration and the latest connect.
        const size_t watch = journal.rfind("PDURegisterEventCallback 3 ");
        const size_t connect = journal.rfind("PDUConnect 3 ");
        ASSERT_NE(watch, std::string::npos) << journal;
        ASSERT_NE(connect, std::string::npos) << journal;
        EXPECT_LT(watch, connect) << journal;
        const ptb::LinkPtr link = ptb::BridgeLinkTable().find(handle);
        ASSERT_TRUE(link);
        EXPECT_EQ(link->eventsWatched, takes);
        std::string e;
        EXPECT_TRUE(ptb::Dpdu_CloseLink(handle, e)) << e;
    }
}

// The link already exists in the library when the connect fails. It has to be destroyed there
// under its number 100 and must not appear in the bridge's table.
TEST_F(Links, AFailedLinkConnectDestroysTheLink) {
    configure(kBrio);
    FAKE(fake_push_result)("PDUConnect", 0x40);
    EXPECT_FALSE(open("ISO15765HS", 6));
    EXPECT_EQ(error_, "PDUConnect (link) failed with error 0x40");
    EXPECT_EQ(calls("PDUDestroyComLogicalLink"),
              (std::vector<std::string>{"PDUDestroyComLogicalLink 3 100"}));
    EXPECT_TRUE(ptb::BridgeLinkTable().empty());
}

TEST_F(Links, CloseOnceAndOnlyKnownHandles) {
    configure("[Backend]\nType=Brio\n[Logging]\nExposeResourceId=1\n");
    uint32_t h = 0;
    ASSERT_TRUE(open("ISO15765HS", 6, &h));
    EXPECT_TRUE(logHas("OpenLink: logicalLink='ISO15765HS' resourceId=0x300B0001"));
    // A second owner keeps the entry alive after the close has taken it out of the table, so a
    // transfer in progress does not lose the data it is reading.
    const ptb::LinkPtr held = ptb::BridgeLinkTable().find(h); // as a transfer would hold it
    std::string e;
    EXPECT_TRUE(ptb::Dpdu_CloseLink(h, e));
    EXPECT_TRUE(logHas("Dpdu_Send: link=" + std::to_string(h) +
                       " resourceId=0x300B0001 logicalLink='ISO15765HS'"));
    EXPECT_TRUE(logHas("Dpdu_CloseLink: link=" + std::to_string(h) + " (hMod=3, hCLL=100)"));
    EXPECT_EQ(held->hCll, 100u) << "the entry lives on while shared";
    // The first close removed the handle, so the second finds nothing and must not reach the
    // library. The single disconnect and single destroy below confirm it.
    EXPECT_FALSE(ptb::Dpdu_CloseLink(h, e));
    EXPECT_EQ(e, "Dpdu_CloseLink: invalid link handle");
    EXPECT_EQ(calls("PDUDisconnect"), (std::vector<std::string>{"PDUDisconnect 3 100"}));
    EXPECT_EQ(calls("PDUDestroyComLogicalLink").size(), 1u);
    // One module is open, so a handle 100 higher belongs to none.
    EXPECT_FALSE(ptb::Dpdu_OpenLink(module_ + 100, "ISO15765HS", 6, h, e));
    EXPECT_EQ(e, "Dpdu_OpenLink: invalid module handle");
}

// Closing the module also closes the links opened on it, in the order of their creation. The fake
// numbers links from 100, so 100 goes before 101.
TEST_F(Links, CloseModuleAndShutdownReachRealLinks) {
    configure(kBrio);
    ASSERT_TRUE(open("ISO15765HS", 6));
    ASSERT_TRUE(open("CanRawHS", 5));
    std::string e;
    ASSERT_TRUE(ptb::Dpdu_CloseModule(module_, e));
    EXPECT_TRUE(ptb::BridgeLinkTable().empty());
    EXPECT_EQ(calls("PDUDestroyComLogicalLink"),
              (std::vector<std::string>{"PDUDestroyComLogicalLink 3 100",
                                        "PDUDestroyComLogicalLink 3 101"}));
}

// ---- ISO 15765 identifiers ----

class Iso15765Ids : public Links {
  protected:
    uint32_t openIsoLink(const char* settings) {
        configure(settings);
        uint32_t h = 0;
        // EXPECT is used because this function returns a value, and the ASSERT macros of
        // GoogleTest need a void function.
        EXPECT_TRUE(open("ISO15765HS", 6, &h)) << error_;
        // The mark is set after the open, so newLog() holds just what was logged from here on. It
        // has to be set again whenever other calls have logged in between.
        logBefore_ = Log().size();
        return h;
    }
    std::string newLog() const { return Log().substr(logBefore_); }
    // Gives a ComParam an object id, which makes the fake accept it. A name that was not made
    // known is answered with 0x63.
    void know(const char* name, uint32_t id) { FAKE(fake_set_object_id)(name, id); }
    size_t logBefore_ = 0;
};

// Each id picks its own format: up to 0x7FF it is 0, above that 1. The middle row sits on the
// border, with 0x7FF sent as format 0 and 0x800 as format 1 in the same call.
TEST_F(Iso15765Ids, FormatFollowsTheIdWidth) {
    const uint32_t h = openIsoLink(kBrio);
    know("CP_CanPhysReqFormat", 0x7401);
    know("CP_CanRespUSDTFormat", 0x7402);
    know("CP_CanPhysReqId", 0x7403);
    know("CP_CanRespUSDTId", 0x7404);
    const struct {
        uint32_t tx, rx;
        const char* txFmt;
        const char* rxFmt;
    } rows[] = {{0x7E0, 0x7E8, "0 CP_CanPhysReqFormat", "0 CP_CanRespUSDTFormat"},
                {0x7FF, 0x800, "0 CP_CanPhysReqFormat", "1 CP_CanRespUSDTFormat"},
                {0x18DA10F1, 0x18DAF110, "1 CP_CanPhysReqFormat", "1 CP_CanRespUSDTFormat"}};
    for (const auto& r : rows) {
        // The reset empties the journal, so each row sees its own calls, but it also drops the
        // object ids, which are given again below. The bridge's link and its log are not affected.
        FAKE(fake_reset)();
        know("CP_CanPhysReqFormat", 0x7401);
        know("CP_CanRespUSDTFormat", 0x7402);
        know("CP_CanPhysReqId", 0x7403);
        know("CP_CanRespUSDTId", 0x7404);
        EXPECT_TRUE(ptb::Dpdu_SetIso15765Ids(h, r.tx, r.rx));
        // The order matters as well as the values: both formats are set before the ids, and
        // transmit before receive. The object ids appear in decimal, so 0x7401 is 29697.
        const std::vector<std::string> expected = {
            std::string("PDUSetComParam 3 100 29697 ") + r.txFmt,
            std::string("PDUSetComParam 3 100 29698 ") + r.rxFmt,
            "PDUSetComParam 3 100 29699 " + std::to_string(r.tx) + " CP_CanPhysReqId",
            "PDUSetComParam 3 100 29700 " + std::to_string(r.rx) + " CP_CanRespUSDTId"};
        EXPECT_EQ(calls("PDUSetComParam"), expected);
    }
    EXPECT_FALSE(ptb::BridgeLinkTable().find(h)->idsSetByScan) << "the Brio stage sets no flag";
    // CP_ISO15765TxID is the first id name of the generic scan, so its absence shows that the scan
    // did not start.
    EXPECT_EQ(newLog().find("CP_ISO15765TxID"), std::string::npos) << "no scan";
    EXPECT_NE(Log().find("\r\nDpdu_SetIso15765Ids: Brio3 set IDs tx=0x7FF rx=0x800 fmtTx=0 "
                         "fmtRx=1\r\n"),
              std::string::npos);
    EXPECT_NE(Log().find("\r\nDpdu_SetIso15765Ids: CP_RequestAddrMode read failed: 0x63\r\n"),
              std::string::npos);
}

// The Brio stage has to set both ids. Here the receive id is accepted and the transmit id is
// refused, so its half result is dropped and the generic scan sets both anew.
TEST_F(Iso15765Ids, BrioWithOnlyTheReceiveIdScansBothFromTheStart) {
    const uint32_t h = openIsoLink(kBrio);
    know("CP_RequestAddrMode", 0x7501);
    know("CP_CanPhysReqId", 0x7502);
    know("CP_CanRespUSDTId", 0x7503);
    know("CP_TxId", 0x7504);
    FAKE(fake_refuse_comparam)(0x7502, 0x22);
    EXPECT_TRUE(ptb::Dpdu_SetIso15765Ids(h, 0x7E0, 0x7E8));
    const std::string log = Log();
    for (const char* line :
         {"Dpdu_SetIso15765Ids: CP_RequestAddrMode=0 (keeping backend default)",
          "Dpdu_SetIso15765Ids: Marrow_Brio3 CP_CanPhysReqId/CP_CanRespUSDTId result=TX_FAIL,RX_OK",
          "Dpdu_SetIso15765Ids: Brio3 MDF names unsupported; falling back to generic ComParam scan",
          "Dpdu_SetIso15765Ids: CP_CanPhysReqFormat -> 0x63", "Dpdu_SetIso15765Ids: CP_TxId -> 0x0",
          "Dpdu_SetIso15765Ids: CP_CanRespUSDTId -> 0x0",
          "Dpdu_SetIso15765Ids: tx=0x7E0 rx=0x7E8 result=TX_OK,RX_OK"})
        EXPECT_NE(log.find("\r\n" + std::string(line) + "\r\n"), std::string::npos) << line;
    // 2024 is 0x7E8. It is set once by the Brio stage and once more by the scan.
    EXPECT_EQ(CountOf(Journal(), "2024 CP_CanRespUSDTId\n"), 2u) << "set again by the scan";
    EXPECT_TRUE(ptb::BridgeLinkTable().find(h)->idsSetByScan);
}

// This backend goes straight to the scan. Names are tried in a fixed order until one is accepted,
// first for transmit and then for receive. The refused formats do not stop it.
TEST_F(Iso15765Ids, PdkScanFindsTheSixthSpellingOfEach) {
    const uint32_t h = openIsoLink(kPdk);
    know("CP_TxId", 0x7601);
    know("CP_RxId", 0x7602);
    EXPECT_TRUE(ptb::Dpdu_SetIso15765Ids(h, 0x7E0, 0x7E8));
    std::string expected;
    for (const char* n : {"CP_CanPhysReqFormat", "CP_CANPHYSREQFORMAT", "CP_CanRespUSDTFormat",
                          "CP_CANRESPUSDTFORMAT", "CP_ISO15765TxID", "CP_ISO15765TxId",
                          "CP_ISO15765_TxID", "CP_ISO15765_TxId", "CP_TxID"})
        expected += std::string("Dpdu_SetIso15765Ids: ") + n + " -> 0x63\r\n";
    expected += "Dpdu_SetIso15765Ids: CP_TxId -> 0x0\r\n";
    for (const char* n :
         {"CP_ISO15765RxID", "CP_ISO15765RxId", "CP_ISO15765_RxID", "CP_ISO15765_RxId", "CP_RxID"})
        expected += std::string("Dpdu_SetIso15765Ids: ") + n + " -> 0x63\r\n";
    expected += "Dpdu_SetIso15765Ids: CP_RxId -> 0x0\r\n"
                "Dpdu_SetIso15765Ids: tx=0x7E0 rx=0x7E8 result=TX_OK,RX_OK\r\n";
    // The whole text is compared, so one more attempt after an accepted name, or a change in the
    // order of names, fails the test.
    EXPECT_EQ(newLog(), expected);
    EXPECT_TRUE(ptb::BridgeLinkTable().find(h)->idsSetByScan);
}

TEST_F(Iso15765Ids, UnknownHandleAndTrx4410SetNothing) {
    const uint32_t h = openIsoLink("[Backend]\nType=TRX4410\n");
    std::string e;
    ASSERT_TRUE(ptb::Dpdu_CloseLink(h, e));
    // The close has logged lines of its own, so the mark moves past them. A closed handle and the
    // handle 0 must both be refused without a word in the log.
    logBefore_ = Log().size();
    EXPECT_FALSE(ptb::Dpdu_SetIso15765Ids(h, 0x7E0, 0x7E8));
    EXPECT_FALSE(ptb::Dpdu_SetIso15765Ids(0, 0x7E0, 0x7E8));
    EXPECT_EQ(newLog(), "");
    const uint32_t live = openIsoLink("[Backend]\nType=TRX4410\n");
    // The link is valid here, but this backend is given no ComParams. The call returns false and
    // says so in one line.
    EXPECT_FALSE(ptb::Dpdu_SetIso15765Ids(live, 0x7E0, 0x7E8));
    EXPECT_EQ(newLog(), "Dpdu_SetIso15765Ids: ZW/KAIRO skip ComParams (unsupported)\r\n");
}

} // namespace
