// The cipher of the logon answer: the published vectors written out, and 10,000 random keys and
// blocks each way against an implementation the project did not write (libgcrypt).
#include "petrelwire/idea.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>

#ifndef VDIAG_NO_GCRYPT
#include <gcrypt.h>
#endif

namespace {

using petrelwire::ideaDecrypt;
using petrelwire::ideaEncrypt;

// One row of the table: a 128-bit key, a 64-bit plaintext block and the ciphertext that key gives
// for it. The name appears in the failure trace.
struct Vector {
    const char* name;
    uint8_t key[16];
    uint8_t plain[8];
    uint8_t cipher[8];
};

// Key bits are counted from the most significant bit of the first byte, so bit 0 is 0x80 in byte 0
// and bit 127 is 0x01 in byte 15. Both the project's cipher and libgcrypt are run over these rows.
const Vector kVectors[] = {
    {"the cipher's original example",
     {0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x00, 0x06, 0x00, 0x07, 0x00,
      0x08},
     {0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03},
     {0x11, 0xFB, 0xED, 0x2B, 0x01, 0x98, 0x6D, 0xE5}},
    {"key bit 0 set",
     {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 0},
     {0xB1, 0xF5, 0xF7, 0xF8, 0x79, 0x01, 0x37, 0x0F}},
    {"key bit 127 set",
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01},
     {0, 0, 0, 0, 0, 0, 0, 0},
     {0xC5, 0x7A, 0xDB, 0xDE, 0x27, 0xBC, 0x26, 0xCF}},
    {"zero key, last plaintext bit set",
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 0x01},
     {0x00, 0x13, 0xFF, 0xF5, 0x00, 0x12, 0x00, 0x09}},
    {"all ones",
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF},
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     {0xCD, 0x1A, 0xB2, 0xC1, 0x21, 0x10, 0x41, 0xFB}},
};

std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    // Two digits and the terminator. Comparing text instead of raw bytes makes a failed check
    // print both blocks readably.
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

TEST(Idea, PublishedVectorsEncryptAndDecrypt) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.name);
        uint8_t out[8];
        ideaEncrypt(v.key, v.plain, out);
        EXPECT_EQ(hex(out, 8), hex(v.cipher, 8));
        ideaDecrypt(v.key, v.cipher, out);
        EXPECT_EQ(hex(out, 8), hex(v.plain, 8));
    }
}

// Input and output are the same array here, so a block function that stored a result word before
// it had read the whole input would fail.
TEST(Idea, InPlaceBlockGivesTheSameResult) {
    const Vector& v = kVectors[0];
    uint8_t block[8];
    std::memcpy(block, v.plain, 8);
    petrelwire::IdeaSchedule e;
    petrelwire::ideaEncryptSchedule(v.key, &e);
    petrelwire::ideaBlock(e, block, block);
    EXPECT_EQ(hex(block, 8), hex(v.cipher, 8));
}

#ifndef VDIAG_NO_GCRYPT
// Each test gets its own libgcrypt handle. ECB transforms the single 8-byte block directly,
// without an initialisation vector, which is what the project's functions are compared with.
class GcryptIdea : public ::testing::Test {
  protected:
    // The version call has to come first because it initialises libgcrypt, and secure memory must
    // be switched off before initialisation is declared finished. A failed assertion here skips
    // the test body, but TearDown still runs, hence its null check.
    void SetUp() override {
        ASSERT_NE(gcry_check_version(nullptr), nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        ASSERT_EQ(gcry_cipher_open(&h_, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_ECB, 0), 0)
            << "libgcrypt without IDEA";
    }
    void TearDown() override {
        if (h_) gcry_cipher_close(h_);
    }
    gcry_cipher_hd_t h_ = nullptr;
};

TEST_F(GcryptIdea, TheVectorsAreTheLibrarysToo) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.name);
        uint8_t out[8];
        ASSERT_EQ(gcry_cipher_setkey(h_, v.key, 16), 0);
        ASSERT_EQ(gcry_cipher_encrypt(h_, out, 8, v.plain, 8), 0);
        EXPECT_EQ(hex(out, 8), hex(v.cipher, 8));
    }
}

// Every eighth key has one 16-bit word cleared, moving along the key: i = 0 clears bytes 0 and 1,
// i = 8 bytes 2 and 3, i = 56 bytes 14 and 15, and i = 64 starts again at the front.
TEST_F(GcryptIdea, TenThousandRandomKeysAndBlocksAgreeBothWays) {
    std::mt19937_64 random(0x1DEA5EEDu); // the same pairs every run
    for (int i = 0; i < 10000; ++i) {
        uint8_t key[16], block[8];
        for (uint8_t& b : key)
            b = uint8_t(random());
        for (uint8_t& b : block)
            b = uint8_t(random());
        // Keys with zero words make the multiplications meet 65536 more often.
        if (i % 8 == 0) std::memset(key + 2 * (i / 8 % 8), 0, 2);
        uint8_t ours[8], theirs[8];
        ASSERT_EQ(gcry_cipher_setkey(h_, key, 16), 0);
        ideaEncrypt(key, block, ours);
        ASSERT_EQ(gcry_cipher_encrypt(h_, theirs, 8, block, 8), 0);
        // ASSERT stops at the first mismatch, which prints the key; EXPECT could report thousands
        // of failures from one mistake.
        ASSERT_EQ(hex(ours, 8), hex(theirs, 8)) << "encrypt, key " << hex(key, 16);
        // The random block is taken as ciphertext, not the result of the encryption above, so
        // decryption is checked on its own and two errors that cancel in a round trip would still
        // show.
        ideaDecrypt(key, block, ours);
        ASSERT_EQ(gcry_cipher_decrypt(h_, theirs, 8, block, 8), 0);
        ASSERT_EQ(hex(ours, 8), hex(theirs, 8)) << "decrypt, key " << hex(key, 16);
    }
}
#endif

} // namespace
