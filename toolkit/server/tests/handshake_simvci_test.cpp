// The attach handshake over the interface library against simvci processes: the same key file
// on both ends passes, another one on the VCI's side fails at RESULT with 290.
#include "simvci_fixture.h"
#include "tkserver/handshake.h"

#include <fstream>

namespace {

// What the network VCI device hands the handshake: vciSecurityAuth on its handle.
class PodlinkAuthSender : public tk::IAuthCommandSender {
  public:
    explicit PodlinkAuthSender(VciHandle h) : h_(h) {}
    // The code handed to the handshake is read back from the handle after the call, not taken from
    // the call's own result. The buffer starts as an empty string, so a call that writes no reply
    // yields an empty reply text.
    int32_t SendSecurityAuth(const std::string& argument, std::string& replyText) override {
        char reply[32] = "";
        vciSecurityAuth(h_, argument.c_str(), reply, sizeof reply);
        replyText = reply;
        codes.push_back(vciDataGetResponseCode(h_));
        return codes.back();
    }
    // One code per exchange in the order sent, which lets a test see at which step the handshake
    // failed.
    std::vector<int32_t> codes;

  private:
    VciHandle h_;
};

class HandshakeAgainstSimVci : public podlink_test::AgainstSimVci {
  protected:
    // The stream is a temporary and closes at the end of its statement, so the file is complete
    // before a VCI process is started with it.
    std::string keyFile(const std::string& name, const std::string& words) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << "InitialWords=" << words << "\n";
        return path;
    }
};

TEST_F(HandshakeAgainstSimVci, SameKeyFilePassesAnotherFailsWith290) {
    const std::string ours = keyFile("ours.keys", "01234567 89ABCDEF FEDCBA98 76543210 0F1E2D3C");
    // Only the fifth initial word differs, 0 instead of 0F1E2D3C.
    const std::string theirs = keyFile("theirs.keys", "01234567 89ABCDEF FEDCBA98 76543210 0");
    vcicmd::AuthKeys keys;
    std::string error;
    ASSERT_TRUE(vcicmd::loadAuthKeys(ours, keys, error)) << error;

    VciHandle same = start({"--conn-state", "on", "--auth-keys", ours});
    ASSERT_EQ(vciConnAttach(same, "bench", "App"), 0);
    PodlinkAuthSender toSame(same);
    EXPECT_TRUE(tk::TkAuthHandshake(toSame, "123456", 0, keys));
    EXPECT_EQ(toSame.codes, (std::vector<int32_t>{100, 100, 100}));

    VciHandle other = start({"--conn-state", "on", "--auth-keys", theirs});
    ASSERT_EQ(vciConnAttach(other, "bench", "App"), 0);
    PodlinkAuthSender toOther(other);
    EXPECT_FALSE(tk::TkAuthHandshake(toOther, "123456", 0, keys));
    // SEED and KEY are still answered with 100 although the keys differ; only RESULT shows the
    // mismatch.
    EXPECT_EQ(toOther.codes, (std::vector<int32_t>{100, 100, tk::kAuthFailureCode}));
}

TEST_F(HandshakeAgainstSimVci, AMalformedKeyFileStopsTheVci) {
    const std::string bad = dir_ + "/bad.keys";
    std::ofstream(bad) << "SeedKey=12\n";
    testkit::CChildProcess vci;
    ASSERT_TRUE(
        vci.startPiped({SIMVCI_PATH, "--address", "any", "--port", "0", "--auth-keys", bad}));
    // The process has to end by itself within 10 s, with exit code 1.
    EXPECT_EQ(vci.wait(10000), 1);
}

} // namespace
