/*
 * Checks the attach handshake from the bottom up: the compression against independent hash
 * programs, then the 128-character block with the seed and key cut from its digest, then the
 * exchanges SEED, KEY and RESULT, and last the key file. The exchanges run against a fake command
 * server in memory that computes the expected key from its own key set, so equal or differing keys
 * decide the outcome. The key file tests point an environment variable at a temporary folder,
 * which has to happen before the handshake looks for its keys.
 */
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"
#include "tkserver/handshake.h"
#include "trace_recorder.h"
#include "vcicmd/AuthKeys.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Iterating as unsigned char matters: a negative char would be widened and print more than two
// digits. The buffer holds two digits and the terminator.
std::string hexOf(const std::string& bytes) {
    std::string out;
    char code[3];
    for (unsigned char b : bytes) {
        std::snprintf(code, sizeof code, "%02x", b);
        out += code;
    }
    return out;
}

// The published hash of a message of at most 55 bytes: one padded block, compressed once from
// the published initial words.
std::string publishedHash(const std::string& message) {
    // The limit of 55 bytes comes from the padding: 55 bytes of message, one byte 0x80 and eight
    // bytes of length make exactly 64.
    uint8_t block[64] = {};
    std::copy(message.begin(), message.end(), block);
    block[message.size()] = 0x80;
    // The length is counted in bits and stored lowest byte first. For "abc" it is 24, so block[56]
    // is 0x18 and the seven bytes after it are 0.
    const uint64_t bits = uint64_t(message.size()) * 8;
    for (int i = 0; i < 8; ++i)
        block[56 + i] = uint8_t(bits >> (8 * i));
    // The words are little-endian as well: "abc" with its padding byte becomes 0x80636261 in
    // words[0].
    uint32_t words[16];
    for (int i = 0; i < 16; ++i)
        words[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 |
                   uint32_t(block[4 * i + 2]) << 16 | uint32_t(block[4 * i + 3]) << 24;
    // The standard initial words are passed here in place of a key set's own, which makes the
    // result comparable with other implementations.
    const vcicmd::AuthDigest d = tk::TkAuthCompress(words, vcicmd::kRipemd160InitialWords);
    std::string bytes;
    for (size_t i = 0; i < 20; ++i)
        bytes += char(vcicmd::digestByte(d, i));
    return hexOf(bytes);
}

// All 20 digest bytes as upper-case hexadecimal digits.
std::string digestDigits(const vcicmd::AuthDigest& d) {
    std::string out;
    char code[3];
    for (size_t i = 0; i < 20; ++i) {
        std::snprintf(code, sizeof code, "%02X", vcicmd::digestByte(d, i));
        out += code;
    }
    return out;
}

// Four fixed messages, among them the empty one and the longest that fits one block, then 24 of
// random bytes and 0 to 55 bytes long. The fixed generator seed gives the same messages on every
// run, so a message number in a failure can be reproduced.
std::vector<std::string> sampleMessages() {
    std::vector<std::string> out = {"abc", "", "a", std::string(55, 'x')};
    std::mt19937 rng(20261217);
    for (int i = 0; i < 24; ++i) {
        std::string m(rng() % 56, '\0');
        for (char& ch : m)
            ch = char(rng());
        out.push_back(m);
    }
    return out;
}

// The program's path on PATH (children are started without a search), empty when absent.
std::string onPath(const std::string& name) {
    // Without PATH the two usual system folders are searched. Empty entries are skipped, not taken
    // as the current directory.
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    return "";
}

// Each hexadecimal digest in the order of the messages; empty when the peer is not there.
std::vector<std::string> pythonHashes(const std::vector<std::string>& messages) {
    const std::string python = onPath("python3");
    if (python.empty()) return {};
    // The script ends without output when its hashlib lacks the algorithm, so the caller gets the
    // same empty list as without python3. The leading x of each argument is cut off by a[1:]
    // before the digits are decoded.
    std::vector<std::string> argv = {
        python, "-c",
        "import hashlib, sys\n"
        "try:\n    hashlib.new('ripemd160')\nexcept Exception:\n    sys.exit(0)\n"
        "for a in sys.argv[1:]:\n"
        "    print(hashlib.new('ripemd160', bytes.fromhex(a[1:])).hexdigest())\n"};
    for (const std::string& m : messages)
        argv.push_back("x" + hexOf(m)); // an empty message is still one argument
    std::vector<std::string> lines;
    std::istringstream in(testkit::runForOutput(argv));
    // Only lines of 40 characters count, the length of a 20-byte digest in hexadecimal, so other
    // output is not mistaken for a hash.
    for (std::string line; std::getline(in, line);)
        if (line.size() == 40) lines.push_back(line);
    return lines;
}

std::vector<std::string> opensslHashes(const std::vector<std::string>& messages,
                                       const testkit::CTempDir& dir) {
    std::vector<std::string> files;
    // The messages go through files because they can hold any byte, including zero, which a
    // command-line argument cannot carry. Binary mode keeps them unchanged, and the files are
    // listed in message order so that the output lines match by index.
    for (size_t i = 0; i < messages.size(); ++i) {
        files.push_back(dir.file("m" + std::to_string(i)));
        std::ofstream(files.back(), std::ios::binary) << messages[i];
    }
    const std::string openssl = onPath("openssl");
    if (openssl.empty()) return {};
    // OpenSSL 3 keeps the algorithm in its legacy provider on some systems.
    for (bool legacy : {false, true}) {
        std::vector<std::string> argv = {openssl, "dgst", "-ripemd160", "-r"};
        // Naming a provider explicitly stops OpenSSL from loading the default one by itself, so it
        // is named too.
        if (legacy) argv.insert(argv.end(), {"-provider", "legacy", "-provider", "default"});
        argv.insert(argv.end(), files.begin(), files.end());
        std::vector<std::string> lines;
        std::istringstream in(testkit::runForOutput(argv));
        // With -r a line starts with the 40 digits followed by a space; error texts do not fit
        // that pattern.
        for (std::string line; std::getline(in, line);)
            if (line.size() > 40 && line[40] == ' ') lines.push_back(line.substr(0, 40));
        // Only a complete set is accepted. A partial one would shift the indexes, so it leads to
        // the second try with the legacy provider and then to an empty result.
        if (lines.size() == messages.size()) return lines;
    }
    return {};
}

TEST(AuthCompress, PublishedWordsGiveTheHashOfPythonAndOpenssl) {
    const std::vector<std::string> messages = sampleMessages();
    // This fixed value is checked even on a machine where neither program can hash and the rest is
    // skipped.
    EXPECT_EQ(publishedHash("abc"), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
    testkit::CTempDir dir("auth_");
    ASSERT_TRUE(dir.ok());
    const std::vector<std::string> python = pythonHashes(messages);
    const std::vector<std::string> openssl = opensslHashes(messages, dir);
    if (python.empty() && openssl.empty()) {
        GTEST_SKIP() << "neither python3 nor openssl hashes";
    }
    for (size_t i = 0; i < messages.size(); ++i) {
        const std::string ours = publishedHash(messages[i]);
        if (!python.empty()) {
            EXPECT_EQ(ours, python[i]) << "python, message " << i;
        }
        if (!openssl.empty()) {
            EXPECT_EQ(ours, openssl[i]) << "openssl, message " << i;
        }
    }
    // The test still passes with one peer; the note in the output tells which comparison was left
    // out.
    if (python.empty()) std::printf("python3 without ripemd160: compared with openssl only\n");
    if (openssl.empty()) std::printf("openssl without ripemd160: compared with python3 only\n");
}

TEST(AuthBlock, SerialFieldAndPairsAsStrtoulReadsThem) {
    // Each character becomes the two digits of its code: '1' is 0x31, so six characters give
    // twelve digits.
    EXPECT_EQ(tk::TkAuthSerialToHex("123456"), "313233343536");
    EXPECT_EQ(tk::TkAuthSerialToHex(nullptr), "");
    std::string field;
    ASSERT_TRUE(vcicmd::authSerialField("123456", field));
    EXPECT_EQ(field, "313233343536");
    // A serial of twelve characters already fills the field and is taken as it stands, while one
    // of five is refused.
    ASSERT_TRUE(vcicmd::authSerialField("00A0B0C0D0E0", field));
    EXPECT_EQ(field, "00A0B0C0D0E0");
    EXPECT_FALSE(vcicmd::authSerialField("12345", field));

    // Eight characters of odd pairs and 120 zeros make the required 128, that is 64 bytes. strtoul
    // stops at the first character that is no digit, so "1G" gives 1 and "G1" gives 0; "-1" is
    // negated and leaves 0xFF in the low byte.
    std::string text = "1G" + std::string("G1") + "-1" + "ff" + std::string(120, '0');
    uint8_t bytes[64];
    ASSERT_TRUE(tk::TkAuthHexToBytes(text.c_str(), bytes));
    EXPECT_EQ(bytes[0], 0x01);
    EXPECT_EQ(bytes[1], 0x00);
    EXPECT_EQ(bytes[2], 0xFF);
    EXPECT_EQ(bytes[3], 0xFF);
    // Dropping the first character leaves 127, and a text that is not exactly 128 long is refused.
    EXPECT_FALSE(tk::TkAuthHexToBytes(text.substr(1).c_str(), bytes));
    EXPECT_FALSE(tk::TkAuthHexToBytes(nullptr, bytes));
}

TEST(AuthBlock, SeedAndKeyTakeDifferentBytesOfTheirDigest) {
    const vcicmd::AuthKeys keys = vcicmd::defaultAuthKeys();
    const std::string reply = "12345678901234567890";
    std::string key;
    ASSERT_TRUE(tk::TkAuthMakeKey(keys, reply.c_str(), "123456", key));
    vcicmd::AuthDigest d;
    // The block is the 20-character challenge, the 12 digits of the serial and the reply key. The
    // reply key therefore has to be 96 characters long to reach 128.
    ASSERT_TRUE(vcicmd::authHashBlock(keys, reply + "313233343536" + keys.replyKey, d));
    EXPECT_EQ(key, digestDigits(d).substr(0, 20)); // bytes 0 to 9
    // The seed of a block with nonce and seed key takes bytes 6 to 15 of its digest.
    const std::string nonce = "-00001234567";
    // Here the nonce takes 12 characters, so the seed key has 84: 20 + 12 + 12 + 84 = 128.
    ASSERT_TRUE(vcicmd::authHashBlock(keys, reply + "313233343536" + nonce + keys.seedKey, d));
    std::string seed;
    ASSERT_TRUE(vcicmd::authMakeSeed(keys, reply, "123456", nonce, seed));
    // Two digits stand for one byte, so digit 12 is the start of byte 6 and 20 digits end with
    // byte 15.
    EXPECT_EQ(seed, digestDigits(d).substr(12, 20));
    EXPECT_NE(seed.substr(0, 8), key.substr(0, 8));

    // Wrong lengths and null arguments clear the output and fail.
    for (const char* bad : {"1234567890123456789", "123456789012345678901"}) {
        // A value from before the call shows that a failure really empties the output.
        key = "left";
        EXPECT_FALSE(tk::TkAuthMakeKey(keys, bad, "123456", key)) << bad;
        EXPECT_TRUE(key.empty());
    }
    EXPECT_FALSE(tk::TkAuthMakeKey(keys, nullptr, "123456", key));
    // The serial has seven characters, and seed still holds the digits made above, so finding it
    // empty proves the clearing.
    EXPECT_FALSE(tk::TkAuthMakeSeed(keys, reply.c_str(), "1234567", seed));
    EXPECT_TRUE(seed.empty());
    // A key that does not fill the block to 128 characters.
    vcicmd::AuthKeys shortKey = keys;
    shortKey.replyKey.pop_back();
    EXPECT_FALSE(tk::TkAuthMakeKey(shortKey, reply.c_str(), "123456", key));
}

TEST(AuthBlock, ChallengesAndSeedsAreFresh) {
    const std::string a = tk::TkAuthNewChallenge(), b = tk::TkAuthNewChallenge();
    ASSERT_EQ(a.size(), 20u);
    // The challenge consists of 20 decimal digits, whereas seeds are upper-case hexadecimal.
    EXPECT_EQ(a.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_NE(a, b);
    std::string s1, s2;
    const vcicmd::AuthKeys keys = vcicmd::defaultAuthKeys();
    ASSERT_TRUE(tk::TkAuthMakeSeed(keys, a.c_str(), "123456", s1));
    ASSERT_TRUE(tk::TkAuthMakeSeed(keys, a.c_str(), "123456", s2));
    EXPECT_EQ(s1.size(), 20u);
    EXPECT_EQ(s1.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_NE(s1, s2); // a fresh nonce per seed
}

// A command server's side of the exchanges, with its own keys.
class FakeVci : public tk::IAuthCommandSender {
  public:
    explicit FakeVci(vcicmd::AuthKeys keys, std::string serial = "123456")
        : keys_(std::move(keys)), serial_(std::move(serial)) {}
    // SEED is answered with the challenge, KEY is stored and accepted unseen, and everything else
    // is treated as RESULT, where the stored key is compared with the one made from this side's
    // keys. A wrong key therefore shows only at the third exchange. The seed's content is not
    // examined.
    int32_t SendSecurityAuth(const std::string& argument, std::string& replyText) override {
        sent.push_back(argument);
        replyText.clear();
        if (argument.rfind("SEED ", 0) == 0) {
            if (seedCode != 100) return seedCode;
            replyText = challenge;
            return 100;
        }
        if (argument.rfind("KEY ", 0) == 0) {
            received = argument.substr(4);
            return 100;
        }
        std::string expected;
        vcicmd::authMakeKey(keys_, challenge, serial_, expected);
        // The received key starts out empty, so without the second condition a RESULT for which no
        // key could be made would count as a match.
        return received == expected && !expected.empty() ? 100 : 290;
    }
    std::vector<std::string> sent;
    // Tests change these two before the handshake to provoke a bad challenge or a refused SEED.
    std::string challenge = "98765432109876543210";
    int32_t seedCode = 100;

  private:
    vcicmd::AuthKeys keys_;
    std::string serial_;
    std::string received;
};

// The word, one space and exactly 20 upper-case digits: for SEED that is 25 characters in all.
bool isHexArgument(const std::string& text, const std::string& word) {
    return text.size() == word.size() + 1 + 20 && text.rfind(word + " ", 0) == 0 &&
           text.find_first_not_of("0123456789ABCDEF", word.size() + 1) == std::string::npos;
}

TEST(AuthHandshake, ThreeExchangesWithTheSameKeysPass) {
    FakeVci vci(vcicmd::defaultAuthKeys());
    EXPECT_TRUE(tk::TkAuthHandshake(vci, "123456", 0, vcicmd::defaultAuthKeys()));
    ASSERT_EQ(vci.sent.size(), 3u);
    EXPECT_TRUE(isHexArgument(vci.sent[0], "SEED")) << vci.sent[0];
    EXPECT_TRUE(isHexArgument(vci.sent[1], "KEY")) << vci.sent[1];
    EXPECT_EQ(vci.sent[2], "RESULT");
}

TEST(AuthHandshake, FailuresStopWhereTheyHappen) {
    vcicmd::AuthKeys other = vcicmd::defaultAuthKeys();
    // One flipped bit in one initial word is enough to make a different key set.
    other.initialWords[2] ^= 1;
    const struct {
        const char* name;
        const char* serial;
        std::string challenge;
        int32_t seedCode;
        vcicmd::AuthKeys vciKeys;
        // The number of arguments expected to reach the VCI: 0 when the serial is refused
        // beforehand, 1 when the answer to SEED ends it, 3 when only RESULT reveals the wrong key.
        size_t sent;
    } rows[] = {
        {"five-character serial", "12345", "98765432109876543210", 100, vcicmd::defaultAuthKeys(),
         0},
        {"empty serial", "", "98765432109876543210", 100, vcicmd::defaultAuthKeys(), 0},
        {"19-character challenge", "123456", "9876543210987654321", 100, vcicmd::defaultAuthKeys(),
         1},
        {"21-character challenge", "123456", "987654321098765432101", 100,
         vcicmd::defaultAuthKeys(), 1},
        {"seed refused", "123456", "98765432109876543210", 204, vcicmd::defaultAuthKeys(), 1},
        {"other keys on the VCI", "123456", "98765432109876543210", 100, other, 3},
    };
    for (const auto& r : rows) {
        // The fake gets the same serial as the handshake, so a row fails for its named reason and
        // not through differing serials.
        FakeVci vci(r.vciKeys, r.serial);
        vci.challenge = r.challenge;
        vci.seedCode = r.seedCode;
        EXPECT_FALSE(tk::TkAuthHandshake(vci, r.serial, 0, vcicmd::defaultAuthKeys())) << r.name;
        EXPECT_EQ(vci.sent.size(), r.sent) << r.name;
    }
    // A VCI that takes no part passes without any exchange.
    FakeVci vci(other);
    // The fake holds differing keys, so a pass here cannot come from a completed exchange.
    EXPECT_TRUE(tk::TkAuthHandshake(vci, "123456", 43));
    EXPECT_TRUE(vci.sent.empty());
}

// The machine's key file, under a private application-data folder.
class AuthKeyFile : public ::testing::Test {
  protected:
    // authKeyFilePath resolves into this folder while the variable is set, which keeps a key file
    // of the real machine out of the tests.
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        setenv("VCI_PROGRAMDATA", dir.path().c_str(), 1);
    }
    void TearDown() override { unsetenv("VCI_PROGRAMDATA"); }
    // Each call replaces the whole file and closes it before returning.
    void write(const std::string& text) { std::ofstream(dir.file("vciauth.keys")) << text; }
    testkit::CTempDir dir{"authkeys_"};
};

TEST_F(AuthKeyFile, TheFileDecidesAndIsNeverTraced) {
    TraceRecorder trace;
    const std::string seedKey(84, 'A');
    write("# site keys\nSeedKey=" + seedKey + "\nInitialWords = 01234567 89ABCDEF 0 1 2\n");
    vcicmd::AuthKeys keys;
    std::string error;
    // The file mixes a comment line, spaces around the equals sign and short words such as 0 and
    // 1, all of which must load.
    ASSERT_TRUE(vcicmd::loadAuthKeys(vcicmd::authKeyFilePath(), keys, error)) << error;
    EXPECT_EQ(keys.seedKey, seedKey);
    // A key the file does not name keeps its default.
    EXPECT_EQ(keys.replyKey, vcicmd::defaultAuthKeys().replyKey);
    EXPECT_EQ(keys.initialWords[1], 0x89ABCDEFu);

    // The handshakes below pass no keys, so they read the file. Success with the first fake and
    // failure with the second show that the file's keys were used and not the defaults.
    FakeVci same(keys), defaults(vcicmd::defaultAuthKeys());
    EXPECT_TRUE(tk::TkAuthHandshake(same, "123456", 0));
    EXPECT_FALSE(tk::TkAuthHandshake(defaults, "123456", 0));

    // A malformed file fails the handshake before anything is sent, and says where.
    write("SeedKey=" + std::string(83, 'B') + "\n");
    // The key just written has 83 characters, one short of 84. This fake keeps the valid keys
    // loaded before.
    FakeVci none(keys);
    EXPECT_FALSE(tk::TkAuthHandshake(none, "123456", 0));
    EXPECT_TRUE(none.sent.empty());
    EXPECT_TRUE(trace.has(tk::kTraceError, "malformed line 1"));
    // Neither the rejected key nor the one loaded earlier may appear in the error trace.
    EXPECT_FALSE(trace.has(tk::kTraceError, "BBBB"));
    EXPECT_FALSE(trace.has(tk::kTraceError, seedKey.substr(0, 8)));
}

TEST_F(AuthKeyFile, NoFileMeansTheDefaults) {
    // The temporary folder is new for each test, so no key file exists in it here.
    FakeVci vci(vcicmd::defaultAuthKeys());
    EXPECT_TRUE(tk::TkAuthHandshake(vci, "123456", 0));
    EXPECT_EQ(vci.sent.size(), 3u);
}

} // namespace
