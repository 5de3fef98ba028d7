// The exports against a module installed through the module-manager seam: what the API front
// tests itself, what it forwards, and what it does with the module's answers.
#include <gtest/gtest.h>

#include <cstring>

#include "CoreFixture.h"
#include "pducore/Cop.h"
#include "pducore/HandleAllocator.h"
#include "pducore/Module.h"
#include "pducore/ModuleManager.h"

using namespace pdu;

namespace {

constexpr uint32_t kHMod = 0x10010000;

// A module with scripted answers: tests set the result fields between two API calls and read the
// counters afterwards to see which calls the API front really passed on.
struct FakeModule : AModule {
    // 0 lets PDUModuleConnect go ahead; the connect test sets 3 to act out a lost connection.
    int32_t state = 0;
    T_PDU_ERROR connectResult = PDU_STATUS_NOERROR;
    T_PDU_ERROR versionResult = PDU_STATUS_NOERROR;
    T_PDU_ERROR startResult = PDU_STATUS_NOERROR;
    int disconnects = 0;
    int initAfterConnects = 0;
    // Starts at a value that differs from 0, since 0 is a valid first handle and must be told
    // apart from "no primitive seen".
    uint32_t lastCopHandle = 0xFFFFFFFF;
    // The last accepted primitive, owned by this module. It is deleted when the next one is
    // accepted or when the module goes away.
    CCop* kept = nullptr;

    ~FakeModule() override { delete kept; }
    int32_t connectionState() const override { return state; }
    T_PDU_ERROR moduleConnect() override { return connectResult; }
    T_PDU_ERROR moduleDisconnect() override { return ++disconnects, PDU_STATUS_NOERROR; }
    T_PDU_ERROR checkVersion() override { return versionResult; }
    T_PDU_ERROR updateCableId() override { return PDU_STATUS_NOERROR; }
    T_PDU_ERROR initAfterConnect(uint32_t, bool) override {
        return ++initAfterConnects, PDU_STATUS_NOERROR;
    }
    T_PDU_ERROR ioCtl(uint32_t, uint32_t, PDU_DATA_ITEM*, PDU_DATA_ITEM**) override {
        return PDU_ERR_ID_NOT_SUPPORTED;
    }
    T_PDU_ERROR getVersion(PDU_VERSION_DATA* v) override {
        std::memset(v, 0, sizeof *v);
        // Any value other than 0xFFFFFFFF would do: the version test checks that the API front
        // replaces it.
        v->HwInterface = 7;
        return PDU_STATUS_NOERROR;
    }
    T_PDU_ERROR getStatus(uint32_t, uint32_t, T_PDU_STATUS* s, UNUM32* t, UNUM32* x) override {
        *s = PDU_MODST_READY;
        *t = 1;
        *x = 0;
        return PDU_STATUS_NOERROR;
    }
    T_PDU_ERROR getLastError(uint32_t, T_PDU_ERR_EVT*, UNUM32*, UNUM32*, UNUM32*) override {
        return PDU_STATUS_NOERROR;
    }
    // Gets a single entry, so the API front has to walk through the caller's list and find the
    // module for each entry itself.
    T_PDU_ERROR getResourceStatus(PDU_RSC_STATUS_DATA* e) override {
        e->ResourceStatus = 1;
        return PDU_STATUS_NOERROR;
    }
    T_PDU_ERROR createComLogicalLink(PDU_RSC_DATA*, uint32_t, void*, UNUM32* h,
                                     PDU_FLAG_DATA*) override {
        *h = 0x20000001;
        return PDU_STATUS_NOERROR;
    }
    T_PDU_ERROR destroyComLogicalLink(uint32_t) override { return PDU_STATUS_NOERROR; }
    T_PDU_ERROR connectCll(uint32_t) override { return PDU_STATUS_NOERROR; }
    T_PDU_ERROR disconnectCll(uint32_t) override { return PDU_STATUS_NOERROR; }
    T_PDU_ERROR lockResource(uint32_t, uint32_t) override { return PDU_STATUS_NOERROR; }
    T_PDU_ERROR unlockResource(uint32_t, uint32_t) override { return PDU_STATUS_NOERROR; }
    T_PDU_ERROR getComParam(uint32_t, uint32_t, PDU_PARAM_ITEM**) override {
        return PDU_ERR_INVALID_PARAMETERS;
    }
    T_PDU_ERROR setComParam(uint32_t, PDU_PARAM_ITEM*) override { return PDU_STATUS_NOERROR; }
    T_PDU_ERROR startComPrimitive(uint32_t, CCop* cop) override {
        // Noted before the refusal below, so a test can see which handle a refused primitive had.
        lastCopHandle = cop->getHandle();
        // On an error the primitive is neither kept nor deleted here; it stays with the caller.
        // Only a successful return passes ownership to the module, and deleting it on both sides
        // would free it twice.
        if (startResult != PDU_STATUS_NOERROR) return startResult;
        delete kept;
        kept = cop;
        return PDU_STATUS_NOERROR;
    }
    T_PDU_ERROR cancelComPrimitive(uint32_t, uint32_t) override { return PDU_STATUS_NOERROR; }
    T_PDU_ERROR getEventItem(uint32_t, PDU_EVENT_ITEM**) override {
        return PDU_ERR_EVENT_QUEUE_EMPTY;
    }
    T_PDU_ERROR registerEventCallback(uint32_t, CALLBACKFNC) override { return PDU_STATUS_NOERROR; }
    T_PDU_ERROR getResourceIds(PDU_RSC_DATA*, PDU_RSC_ID_ITEM_DATA* out) override {
        out->hMod = kHMod;
        out->NumIds = 1;
        // Allocated because the API front and the test read the array after this call has
        // returned. 4 bytes hold the one UNUM32 that NumIds announces.
        out->pResourceIdArray = static_cast<UNUM32*>(std::calloc(1, 4));
        out->pResourceIdArray[0] = 9;
        return PDU_STATUS_NOERROR;
    }
    T_PDU_ERROR getUniqueRespIdTable(uint32_t, PDU_UNIQUE_RESP_ID_TABLE_ITEM**) override {
        return PDU_STATUS_NOERROR;
    }
    T_PDU_ERROR setUniqueRespIdTable(uint32_t, PDU_UNIQUE_RESP_ID_TABLE_ITEM*) override {
        return PDU_STATUS_NOERROR;
    }
    T_PDU_ERROR getTimestamp(UNUM32* t) override { return *t = 123, PDU_STATUS_NOERROR; }
};

// The manager is owned by the API, so this is the tests' only way to its module. It is set when
// the manager is built and null again once it is destroyed; do not use it after PDUDestruct.
FakeModule* gModule = nullptr;

struct OneModuleManager : IModuleManager {
    FakeModule module;
    OneModuleManager() { gModule = &module; }
    ~OneModuleManager() override { gModule = nullptr; }
    // One handle is known. For any other the null makes the API front answer
    // PDU_ERR_INVALID_HANDLE, as the tests with 0x10010001 and 0x10010005 expect.
    AModule* getModule(uint32_t hMod) override { return hMod == kHMod ? &module : nullptr; }
    T_PDU_ERROR ioCtl(uint32_t, PDU_DATA_ITEM*, PDU_DATA_ITEM**) override {
        return PDU_ERR_ID_NOT_SUPPORTED;
    }
    T_PDU_ERROR getObjectId(T_PDU_OBJT, const char*, UNUM32* id) override {
        // The same id for every type and name, so the test proves the forwarding and not a lookup.
        return *id = 10, PDU_STATUS_NOERROR;
    }
    T_PDU_ERROR getModuleIds(PDU_MODULE_ITEM**) override { return PDU_STATUS_NOERROR; }
    T_PDU_ERROR getResourceIds(PDU_RSC_DATA*, PDU_RSC_ID_ITEM**) override {
        return PDU_STATUS_NOERROR;
    }
    T_PDU_ERROR getConflictingResources(uint32_t, PDU_MODULE_ITEM*,
                                        PDU_RSC_CONFLICT_ITEM**) override {
        return PDU_STATUS_NOERROR;
    }
    T_PDU_ERROR connectModules() override { return PDU_STATUS_NOERROR; }
    T_PDU_ERROR disconnectModules() override { return PDU_STATUS_NOERROR; }
    void createModules(int32_t, const std::string&) override {}
};

// Has the signature that setModuleManagerFactory takes; the string is not needed here.
std::unique_ptr<IModuleManager> makeManager(const std::string&) {
    return std::make_unique<OneModuleManager>();
}

} // namespace

class ModuleSeam : public pdutest::CoreFixture {
  protected:
    void SetUp() override {
        // The order matters: the base fixture first, then the settings, so that logging runs at
        // level ALL from the start, then the factory, because PDUConstruct is what builds the
        // manager.
        CoreFixture::SetUp();
        writeDataSettings("[Logging]\nLogLevel=ALL\n");
        setModuleManagerFactory(&makeManager);
        ASSERT_EQ(PDUConstruct(nullptr, nullptr), PDU_STATUS_NOERROR);
        // Proves that the factory was used; the tests dereference gModule without a further check.
        ASSERT_NE(gModule, nullptr);
    }
    void TearDown() override {
        // Taken down in reverse: the API is closed while the fixture's folder still exists, then
        // the factory is cleared so that later tests do not get this manager.
        PDUDestruct();
        setModuleManagerFactory(nullptr);
        CoreFixture::TearDown();
    }
    std::string logText() {
        return pdutest::readFile(plat::joinPath(CSettings::getDataFolder(), "logs/PDU_API_1.log"));
    }
};

TEST_F(ModuleSeam, VersionAlwaysReportsNoHardwareInterface) {
    PDU_VERSION_DATA v;
    ASSERT_EQ(PDUGetVersion(kHMod, &v), PDU_STATUS_NOERROR);
    // The module answered 7, so this value can only come from the API front.
    EXPECT_EQ(v.HwInterface, 0xFFFFFFFFu);
    EXPECT_EQ(PDUGetVersion(0x10010001, &v), PDU_ERR_INVALID_HANDLE);
    EXPECT_EQ(PDUGetVersion(0, &v), PDU_ERR_INVALID_HANDLE);
}

TEST_F(ModuleSeam, PrimitivesGetTheLowestFreeHandleAndAreDroppedWhenRefused) {
    UNUM8 data[2] = {0x3E, 0x00};
    // Neither 0 nor a likely handle, so the check for 0 below proves that the call wrote to it.
    UNUM32 h = 0x55;
    ASSERT_EQ(
        PDUStartComPrimitive(kHMod, 0x20000001, PDU_COPT_SENDRECV, 2, data, nullptr, nullptr, &h),
        PDU_STATUS_NOERROR);
    EXPECT_EQ(h, 0u);
    gModule->startResult = PDU_ERR_CLL_NOT_CONNECTED;
    EXPECT_EQ(
        PDUStartComPrimitive(kHMod, 0x20000001, PDU_COPT_SENDRECV, 2, data, nullptr, nullptr, &h),
        PDU_ERR_CLL_NOT_CONNECTED);
    // The refused primitive had handle 1, as lastCopHandle shows, but that number is not passed
    // out to the caller.
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(gModule->lastCopHandle, 1u);
    // The refused primitive gave its handle back.
    EXPECT_EQ(CHandleAllocator::getInstance().allocate(), 2u);
    // The check itself took number 2 from the shared allocator and hands it back.
    CHandleAllocator::getInstance().release(2);
    // The mark 01 comes from the link the primitive was started on, followed by its handle 0.
    EXPECT_NE(logText().find("01 hCoP=0x00"), std::string::npos);
}

TEST_F(ModuleSeam, ModuleConnectChecksTheConnectionAndTheVersion) {
    EXPECT_EQ(PDUModuleConnect(kHMod), PDU_STATUS_NOERROR);
    EXPECT_EQ(gModule->initAfterConnects, 1);
    // The connection itself succeeds and the version check then fails, so the API front has to
    // undo the connection: one disconnect is counted.
    gModule->versionResult = PDU_ERR_API_SW_OUT_OF_DATE;
    EXPECT_EQ(PDUModuleConnect(kHMod), PDU_ERR_API_SW_OUT_OF_DATE);
    EXPECT_EQ(gModule->disconnects, 1);
    // Any state but 0 is not implied to fail here; the test shows it for 3, which ends in an
    // invalid handle.
    gModule->state = 3;
    EXPECT_EQ(PDUModuleConnect(kHMod), PDU_ERR_INVALID_HANDLE);
    EXPECT_EQ(PDUModuleConnect(0x10010005), PDU_ERR_INVALID_HANDLE);
    // A lost connection and an unknown module give the same return code, so only the log texts
    // tell the two cases apart.
    const std::string log = logText();
    EXPECT_NE(log.find("previous firmware connection was lost, state=0x03"), std::string::npos);
    EXPECT_NE(log.find("module (hMod=0x10010005) not available"), std::string::npos);
}

TEST_F(ModuleSeam, ForwardedCallsAndWrappedAnswers) {
    PDU_RSC_DATA rsc{0, 10, 0, nullptr};
    PDU_RSC_ID_ITEM* ids = nullptr;
    ASSERT_EQ(PDUGetResourceIds(kHMod, &rsc, &ids), PDU_STATUS_NOERROR);
    // The module filled in just one PDU_RSC_ID_ITEM_DATA; the item around it, with its type and a
    // module count of 1, is built by the API front.
    EXPECT_EQ(ids->ItemType, PDU_IT_RSC_ID);
    EXPECT_EQ(ids->NumModules, 1u);
    EXPECT_EQ(ids->pResourceIdDataArray[0].pResourceIdArray[0], 9u);
    // The item belongs to the caller and has to be given back through PDUDestroyItem.
    EXPECT_EQ(PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(ids)), PDU_STATUS_NOERROR);

    PDU_RSC_STATUS_DATA entries[2] = {{kHMod, 1, 0}, {0x10010009, 2, 0}};
    PDU_RSC_STATUS_ITEM status{PDU_IT_RSC_STATUS, 2, entries};
    EXPECT_EQ(PDUGetResourceStatus(&status),
              PDU_ERR_INVALID_HANDLE); // the second module is unknown
    // The known module's entry is filled in even though the call as a whole fails, so an error
    // does not mean that the list is untouched.
    EXPECT_EQ(entries[0].ResourceStatus, 1u);

    T_PDU_STATUS st;
    UNUM32 t, x;
    // A primitive handle (5) without a link handle is refused by the API front itself, as the
    // module's getStatus would have succeeded. With both undefined the call asks for the module's
    // own status.
    EXPECT_EQ(PDUGetStatus(kHMod, PDU_HANDLE_UNDEF, 5, &st, &t, &x), PDU_ERR_INVALID_HANDLE);
    EXPECT_EQ(PDUGetStatus(kHMod, PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &st, &t, &x), 0);
    // A module's "not supported" stays as it is; only the manager's turns into 0x60.
    EXPECT_EQ(PDUIoCtl(kHMod, PDU_HANDLE_UNDEF, 5, nullptr, nullptr), PDU_ERR_ID_NOT_SUPPORTED);
    EXPECT_EQ(PDUIoCtl(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, 5, nullptr, nullptr),
              PDU_ERR_INVALID_HANDLE);
    UNUM32 ts = 0;
    EXPECT_EQ(PDUGetTimestamp(kHMod, &ts), PDU_STATUS_NOERROR);
    EXPECT_EQ(ts, 123u);
    UNUM32 id = 0;
    EXPECT_EQ(PDUGetObjectId(PDU_OBJT_PROTOCOL, const_cast<CHAR8*>("ISO_OBD_on_ISO_15765_4"), &id),
              0);
    EXPECT_EQ(id, 10u);
    UNUM8 flagBytes[4] = {0x80, 0, 0, 0};
    PDU_FLAG_DATA flags{4, flagBytes};
    UNUM32 hCll = 0;
    // The module ignores the resource data and the id 5; what counts here is that its handle
    // reaches hCll and that the flags are logged.
    EXPECT_EQ(PDUCreateComLogicalLink(kHMod, nullptr, 5, nullptr, &hCll, &flags), 0);
    EXPECT_EQ(hCll, 0x20000001u);
    EXPECT_EQ(PDUDestroyComLogicalLink(kHMod, hCll), 0);
    const std::string log = logText();
    EXPECT_NE(log.find("New logical link handle: hCll=0x20000001"), std::string::npos);
    // Follows from the 0x80 in the first flag byte above.
    EXPECT_NE(log.find("CllCreateFlag.RawMode=TRUE"), std::string::npos);
}
