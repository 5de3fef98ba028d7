// The library's attachments to the process: the process lock, the module version the registry
// compares with, the emergency shutdown of a server still running at the last detachment; and
// the administration mode.
#include "api_frame.h"
#include "library_attach.h"
#include "server_env.h"
#include "tkcommon/admin_token.h"
#include "tkcommon/module_version.h"
#include "tkserver/global.h"
#include "tkserver/multicast.h"
#include "tkserver/toolkit_server.h"
#include "trace_recorder.h"
#include "version/version.h"
#include "vonda/vonda_toolkit.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

namespace {

// Only the address of this function is used: it lies inside the test program's own image, which is
// how a module is named to TkLibraryAttach and TkGetModuleVersionNumber.
int inThisProgram() {
    return 0;
}
const void* const kOwnModule = reinterpret_cast<const void*>(&inThisProgram);

class Attach : public ::testing::Test {
  protected:
    void TearDown() override {
        // A test may end while still attached, as the version test does with libc, or stop early
        // at an ASSERT. Detaching down to 0 here happens while world_ still exists, because
        // members are destroyed only after TearDown.
        while (tk::TkLibraryAttachCount() > 0)
            tk::TkLibraryDetach();
        // An attachment to libc sets the version to 0, so the number is put back for the tests
        // that follow.
        tk::TkApiSetModuleVersion(VCI_VERSION_WORD);
    }
    testenv::ServerWorld world_;
    TraceRecorder traces_;
};

TEST_F(Attach, TheFirstAttachmentMakesTheProcessLockTheLastDeletesIt) {
    EXPECT_EQ(tk::TkApiProcessLock(), nullptr);
    tk::TkLibraryAttach(kOwnModule);
    tk::C_Mutex* lock = tk::TkApiProcessLock();
    ASSERT_NE(lock, nullptr);
    const std::string name = lock->GetName().GetData();
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // name is left open.
    EXPECT_EQ(name.rfind("vxmgr_", 0), 0u) << name;
    EXPECT_TRUE(lock->Lock(0, "test"));
    EXPECT_TRUE(lock->UnLock());
    EXPECT_EQ(tk::TkLibraryModule(), kOwnModule);

    // A further attachment only raises the count: the same lock object must survive until the
    // count falls from 1 to 0.
    tk::TkLibraryAttach(kOwnModule);
    EXPECT_EQ(tk::TkApiProcessLock(), lock);
    EXPECT_EQ(tk::TkLibraryAttachCount(), 2);
    tk::TkLibraryDetach();
    EXPECT_EQ(tk::TkApiProcessLock(), lock);
    tk::TkLibraryDetach();
    EXPECT_EQ(tk::TkApiProcessLock(), nullptr);
    EXPECT_EQ(tk::TkLibraryAttachCount(), 0);
    tk::TkLibraryDetach(); // an unbalanced detachment changes nothing
    EXPECT_EQ(tk::TkLibraryAttachCount(), 0);
}

TEST_F(Attach, TheModuleVersionComesFromTheModulesRecord) {
    EXPECT_EQ(tk::TkGetModuleVersionNumber(kOwnModule), VCI_VERSION_WORD);
    tk::TkLibraryAttach(kOwnModule);
    EXPECT_EQ(tk::TkApiModuleVersion(), VCI_VERSION_WORD);
    EXPECT_EQ(VondaToolkitGetVersion(), VCI_VERSION_WORD);
    // Brings the count back to 0, so that the attachment to libc below is again a first one.
    tk::TkLibraryDetach();

    // A module without a record: version 0, and the server's number no longer matches.
    const void* libc = dlsym(RTLD_DEFAULT, "getpid");
    EXPECT_EQ(tk::TkGetModuleVersionNumber(libc), 0u);
    tk::TkLibraryAttach(libc);
    EXPECT_EQ(tk::TkApiModuleVersion(), 0u);
    EXPECT_EQ(VondaToolkitGetVersion(), 0u);
}

TEST_F(Attach, TheLastDetachmentShutsARunningServerDown) {
    tk::TkLibraryAttach(kOwnModule);
    ASSERT_EQ(VondaToolkitInitialiseToolkit(), 0);
    // The second initialisation raises the reference count to 2, the figure that must outlast the
    // shutdown. One detachment ends the server however many initialisations are open.
    ASSERT_EQ(VondaToolkitInitialiseToolkit(), 0);
    ASSERT_NE(tk::TkGetGlobal(), nullptr);
    tk::TkLibraryDetach();
    EXPECT_EQ(tk::TkGetGlobal(), nullptr);
    EXPECT_EQ(tk::TkGetRegistrationCount(), 0);
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceError, "Emergency shutdown of DLL-Server"));
    // The process's records stay until it balances them; no root is touched any more.
    EXPECT_EQ(tk::TkToolkitServer().GetReferenceCount(), 2);
    EXPECT_EQ(VondaToolkitUnInitialiseToolkit(), 0);
    EXPECT_EQ(VondaToolkitUnInitialiseToolkit(), 0);
    EXPECT_EQ(VondaToolkitIsInitialised(), 0);
    EXPECT_EQ(tk::TkGetGlobal(), nullptr);
}

TEST_F(Attach, AdministrationModeTakesOnlyAValidTokenAndNeverTracesIt) {
    ASSERT_EQ(VondaToolkitInitialiseToolkit(), 0);
    // The pointer belongs to the running server and is good only until the uninitialisation at the
    // end of the test.
    tk::CMulticast* discovery = tk::TkGetGlobal()->GetMulticast();
    const int32_t configured = discovery->GetMcBcMode();

    // One flipped bit turns a fresh token into a wrong one; the ASSERT makes sure of that before
    // the refusal is tested.
    const uint32_t bad = tk::TkCreateAdminToken() ^ 0x00010000u;
    ASSERT_FALSE(tk::TkCheckAdminToken(bad));
    EXPECT_EQ(VondaToolkitSetAdminMode(bad), 599);
    EXPECT_FALSE(TraceRecorder::hasAnywhere(std::to_string(bad)));
    char hex[16];
    // A trace could show the token in decimal or in hexadecimal, so both spellings are searched
    // for. Eight digits and the terminator fit the buffer.
    std::snprintf(hex, sizeof hex, "%X", unsigned(bad));
    EXPECT_FALSE(TraceRecorder::hasAnywhere(hex));
    EXPECT_EQ(discovery->GetMcBcMode(), configured);

    const uint32_t good = tk::TkCreateAdminToken();
    EXPECT_EQ(VondaToolkitSetAdminMode(good), 0);
    EXPECT_EQ(discovery->GetMcBcMode(), 0xFFFF);
    EXPECT_FALSE(TraceRecorder::hasAnywhere(std::to_string(good)));
    // The call itself must be traced, otherwise the missing token would prove nothing.
    EXPECT_TRUE(TraceRecorder::hasAnywhere("VondaToolkitSetAdminMode"));
    // Token 0 ends the administration mode and brings the configured discovery mode back.
    EXPECT_EQ(VondaToolkitSetAdminMode(0), 0);
    EXPECT_EQ(discovery->GetMcBcMode(), configured);
    EXPECT_EQ(VondaToolkitUnInitialiseToolkit(), 0);
}

} // namespace
