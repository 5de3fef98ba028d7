// The name hash: case-blind, bounded by its modulus, 0 for no name, and a permutation whose
// two hash bytes spread names over large tables too.
#include "legacycommon/lc_name_hash.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

TEST(NameHash, CaseBlindAndBoundedByTheModulus) {
    for (uint16_t modulus : {1, 7, 255, 256, 257, 1021, 65535}) {
        SCOPED_TRACE(modulus);
        EXPECT_EQ(TLNameHash("Main", modulus), TLNameHash("mAIN", modulus));
        EXPECT_EQ(TLNameHash("TLSlave", modulus), TLNameHash("tlslave", modulus));
        for (const char* name : {"a", "main", "KastorGo", "a_rather_long_protocol_name"})
            EXPECT_LT(TLNameHash(name, modulus), modulus);
    }
}

TEST(NameHash, NoNameOrNoSlotsGiveZero) {
    EXPECT_EQ(TLNameHash(nullptr, 31), 0);
    EXPECT_EQ(TLNameHash("", 31), 0);
    EXPECT_EQ(TLNameHash("main", 0), 0);
}

TEST(NameHash, SpreadsNamesOverSmallAndLargeTables) {
    // 1000 distinct names: one byte of hash fills nearly all of 251 slots, two bytes give
    // far more than 256 distinct slots of 4093.
    std::set<uint16_t> small, large;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "proto_" + std::to_string(i);
        small.insert(TLNameHash(name.c_str(), 251));
        large.insert(TLNameHash(name.c_str(), 4093));
    }
    EXPECT_GT(small.size(), 230u);
    EXPECT_GT(large.size(), 700u);
}

} // namespace
