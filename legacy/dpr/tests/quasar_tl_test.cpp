// The Quasar's transport layer over a guarded window that the test fills as the device would:
// the command records the PC writes, the response records the response thread files, the
// order of the events, functional responses, records across the ring's end, and what a device
// that hands over bad numbers gets (an access outside the window would fault).
#include "guarded_window.h"
#include "legacy_fixture.h"

#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_backend_rows.h"
#include "legacydpr/dpr_tl_layout.h"
#include "legacydpr/quasar_tl.h"

#include "legacydrv/bic_api.h"
#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_resources.h"

#include "dpr/dpr_tl_area.h"
#include "dpr/quasar_tl.h"

#include <cstring>
#include <functional>
#include <vector>

using legacytest::LegacyTest;

namespace {

using Bytes = std::vector<uint8_t>;

struct Record {
    uint8_t command, byte1;
    uint16_t length, channel;
    Bytes body; // code and data
};

Bytes header(uint8_t type, uint8_t flags, uint16_t value, uint8_t b4, uint8_t b5) {
    return {type, flags, uint8_t(value), uint8_t(value >> 8), b4, b5};
}
Bytes data(uint16_t channel, const Bytes& d) {
    Bytes r = header(QTL_RSP_DATA, 0, uint16_t(d.size()), uint8_t(channel), uint8_t(channel >> 8));
    r.insert(r.end(), d.begin(), d.end());
    return r;
}
Bytes done(uint16_t channel) {
    return header(QTL_RSP_STATUS, QTL_FLAG_COMPLETE, 0, uint8_t(channel), uint8_t(channel >> 8));
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 13 + (i >> 8));
    return b;
}

// Public: the rows of the tables act on it.
class QuasarTl : public LegacyTest {
  public:
    void SetUp() override {
        LegacyTest::SetUp();
        viewer_ = openViewer();
        DPRInstallBackendRows();
        device_.letter = TL_LETTER_QUASAR;
        device_.dprWindow = window_.window();
        device_.monitoringDisabled = 1;
        TLCardContext* card = nullptr;
        ASSERT_EQ(TLAllocateResources(&device_, 0, 8, &card), SI_OK);
        device_.cardDpr = card;
        ASSERT_NE(card->quasar, nullptr);
        channel_ = &card->channels[0];
        channel_->kind = TL_CHANNEL_KIND_CAN;
        channel_->index = 1;
        handle_.channel = channel_;
        // The channel's wait polls the channel itself, as an open puts it there.
        ASSERT_EQ(TLAddOpenChannel(channel_, 0), TL_OK);
    }
    void TearDown() override {
        TLReleaseResources(&device_);
        LegacyTest::TearDown();
    }

    uint8_t* at(uint32_t tlOffset) { return window_.window() + TLDprAt(tlOffset); }
    uint16_t load16(uint32_t tlOffset) {
        return std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(at(tlOffset))).load();
    }
    void store16(uint32_t tlOffset, uint16_t v) {
        std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(at(tlOffset))).store(v);
    }

    // ---- the device's side of the response ring ----
    // Bytes into the ring; the write index moves on when `publish`.
    void push(const Bytes& bytes, bool publish = true) {
        for (uint8_t b : bytes) {
            std::atomic_ref<uint8_t>(at(DPR_TL_RING2_DATA)[write_]).store(b);
            write_ = uint16_t((write_ + 1) % DPR_TL_RING2_BYTES);
        }
        if (publish) store16(DPR_TL_RING2_WRITE, write_);
    }
    bool drained() {
        return legacytest::waitFor([&] { return load16(DPR_TL_RING2_READ) == write_; });
    }
    // ---- the device's side of the command ring ----
    std::vector<Record> taken() {
        std::vector<Record> out;
        const uint16_t end = load16(DPR_TL_RING1_WRITE);
        auto byte = [&](uint32_t i) {
            return std::atomic_ref<uint8_t>(at(DPR_TL_RING1_DATA)[i % DPR_TL_RING1_BYTES]).load();
        };
        while (read_ != end) {
            Record r{byte(read_),
                     byte(read_ + 1),
                     uint16_t(byte(read_ + 2) | byte(read_ + 3) << 8),
                     uint16_t(byte(read_ + 4) | byte(read_ + 5) << 8),
                     {}};
            const bool piece = r.command == QTL_CMD_FIRST_PIECE || r.command == QTL_CMD_NEXT_PIECE;
            const uint32_t body = piece ? r.length
                                  : r.command == QTL_CMD_CLOSE
                                      ? 0
                                      : r.byte1 + std::min<uint32_t>(r.length, 256);
            for (uint32_t i = 0; i < body; ++i)
                r.body.push_back(byte(read_ + 6 + i));
            read_ = uint16_t((read_ + 6 + body) % DPR_TL_RING1_BYTES);
            out.push_back(r);
        }
        store16(DPR_TL_RING1_READ, read_);
        return out;
    }

    uint32_t pollNow(uint32_t mask) { return TLChannelPoll(&handle_, mask, 1); }
    uint32_t poll(uint32_t mask) {
        uint32_t e = 0;
        legacytest::waitFor([&] { return (e = pollNow(mask)) != 0; });
        return e;
    }
    Bytes receive(uint16_t room = 4095) {
        Bytes b(room);
        uint16_t length = room;
        EXPECT_EQ(TLQuasarReceive(channel_, b.data(), &length), TL_OK);
        b.resize(length);
        return b;
    }
    // A good answer behind whatever came before: its data event and its bytes.
    void nextAnswerArrives() {
        push(data(0, {'O', 'K'}) + done(0));
        EXPECT_EQ(poll(0x40), 0x40u);
        EXPECT_EQ(receive(), (Bytes{'O', 'K'}));
    }
    std::string traced() { return drain(*viewer_); }

    dprtest::GuardedWindow window_;
    TLDeviceContext device_{};
    TLChannelContext* channel_ = nullptr;
    TLChannelHandle handle_{};
    std::unique_ptr<plat::WindowMessageReceiver> viewer_;
    uint16_t write_ = 0;
    uint16_t read_ = 0;
};

const Bytes kCode = {12, 100, 0,   0, 0,   5, 0,    0,    2, 10,   0,    100, 0,
                     0,  0,   255, 0, 205, 2, 0xE0, 0x07, 6, 0xE8, 0x07, 0};

} // namespace

TEST_F(QuasarTl, MessagesGoAsContinuationPiecesThenTheMainRecord) {
    for (uint16_t length : {3, 256, 257, 600, 4095}) {
        SCOPED_TRACE(length);
        const Bytes m = pattern(length, uint8_t(length));
        ASSERT_EQ(TLVCITransmitMessage(channel_, 0, kCode.data(), m.data(), length, nullptr, 0),
                  TL_OK);
        const auto r = taken();
        const size_t pieces = (length - 1) / 256;
        ASSERT_EQ(r.size(), pieces + 1);
        for (size_t k = 1; k <= pieces; ++k) {
            const Record& p = r[k - 1];
            EXPECT_EQ(p.command, k == 1 ? QTL_CMD_FIRST_PIECE : QTL_CMD_NEXT_PIECE);
            EXPECT_EQ(p.byte1, k);
            EXPECT_EQ(p.length, std::min<size_t>(256, length - 256 * k));
            EXPECT_EQ(p.body, Bytes(m.begin() + 256 * k, m.begin() + 256 * k + p.length));
        }
        const Record& main = r.back();
        EXPECT_EQ(main.command, QTL_CMD_MESSAGE);
        EXPECT_EQ(main.byte1, kCode.size());
        EXPECT_EQ(main.length, length);
        EXPECT_EQ(Bytes(main.body.begin(), main.body.begin() + main.byte1), kCode);
        EXPECT_EQ(Bytes(main.body.begin() + main.byte1, main.body.end()),
                  Bytes(m.begin(), m.begin() + std::min<uint16_t>(length, 256)));
    }
    // Longer input is refused whole, in one part or in two.
    const Bytes big = pattern(4096, 1);
    EXPECT_EQ(TLVCITransmitMessage(channel_, 0, kCode.data(), big.data(), 4096, nullptr, 0),
              TL_NOT_OFFERED);
    EXPECT_EQ(TLVCITransmitFrame(channel_, 0, kCode.data(), big.data(), 4000, big.data(), 96),
              TL_NOT_OFFERED);
    const TLUridEntry one{0x7E0, 0x7E8, 0, 0, 11};
    EXPECT_EQ(TLVCITransmitFunctional(channel_, kCode.data(),
                                      reinterpret_cast<const uint32_t*>(&one), 1, big.data(), 4096),
              TL_NOT_OFFERED);
    EXPECT_TRUE(taken().empty());
}

TEST_F(QuasarTl, OpenSendsTheChannelPrefixAndKeepsTheCodeForFunctionalRequests) {
    const Bytes frameChannel = {40, 1, 0, 0, 0};
    EXPECT_EQ(TLVCIOpenChannel(channel_, frameChannel.data()), TL_OK) << "channel 0";
    auto r = taken();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].command, QTL_CMD_OPEN);
    EXPECT_EQ(r[0].body, (Bytes{200, 2, 1, 201, 40, 1, 0, 0, 0}));
    EXPECT_EQ(channel_->openChannelCount.load(), 1) << "once, the open puts it there again";
    // A bad code sends nothing.
    const Bytes bad = {1, 0};
    EXPECT_EQ(TLVCIOpenChannel(channel_, bad.data()), TL_BAD_CONTROL_CODE);
    EXPECT_EQ(TLVCITransmitMessage(channel_, 0, bad.data(), kCode.data(), 1, nullptr, 0),
              TL_BAD_CONTROL_CODE);
    // Without a code the functional request takes the open's.
    const TLUridEntry one{0x7E0, 0x7E8, 0, 0, 11};
    EXPECT_EQ(TLVCITransmitFunctional(channel_, nullptr, reinterpret_cast<const uint32_t*>(&one), 1,
                                      kCode.data(), 2),
              TL_OK);
    r = taken();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].command, QTL_CMD_ADDRESS_TABLE);
    EXPECT_EQ(Bytes(r[0].body.begin(), r[0].body.begin() + 9),
              (Bytes{200, 2, 1, 201, 40, 1, 0, 0, 0}));
    EXPECT_EQ(r[1].command, QTL_CMD_FUNCTIONAL);
    EXPECT_EQ(TLVCICloseChannel(channel_), TL_OK);
    r = taken();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].command, QTL_CMD_CLOSE);
    EXPECT_TRUE(r[0].body.empty());
    EXPECT_EQ(channel_->openChannelCount.load(), 0);
}

// Each row hands the thread something bad; it is traced and skipped or cut, and the good
// records behind it arrive.
TEST_F(QuasarTl, BadRecordsOfTheDeviceAreTracedAndTheNextArrive) {
    const TLUridEntry two[2] = {{0x7E0, 0x7E8, 0, 0, 11}, {0x7E1, 0x7E9, 0, 0, 11}};
    struct Row {
        const char* name;
        std::function<void(QuasarTl*)> act;
        const char* trace;
    };
    const Row rows[] = {
        {"data for channel 200", [](QuasarTl* t) { t->push(data(200, pattern(10, 1))); },
         "TLVCI: 10 bytes for channel 200 beyond the card's 8 dropped\n"},
        {"status for channel 300",
         [](QuasarTl* t) { t->push(header(QTL_RSP_STATUS, 0x3F, 0, 0x2C, 0x01)); },
         "status 3f for channel 300 beyond the card's 8 skipped"},
        {"unknown type", [](QuasarTl* t) { t->push(header(7, 0, 0, 0, 0)); },
         "HELP, unexpected response 07\n"},
        {"functional data before any request",
         [](QuasarTl* t) { t->push(header(QTL_RSP_FUNCTIONAL_DATA, 0, 4, 0, 0) + pattern(4, 2)); },
         "HELP, TLVCI_FUNCTIONAL_RESPONSE_DATA_CHANNEL error\n"},
        {"functional status before any request",
         [](QuasarTl* t) { t->push(header(QTL_RSP_FUNCTIONAL_STATUS, 4, 0, 0, 0)); },
         "HELP, TLVCI_FUNCTIONAL_RESPONSE_EVENT_CHANNEL error\n"},
        {"functional entry 9 of 2",
         [&two](QuasarTl* t) {
             ASSERT_EQ(TLVCITransmitFunctional(t->channel_, kCode.data(),
                                               reinterpret_cast<const uint32_t*>(two), 2,
                                               kCode.data(), 2),
                       TL_OK);
             t->push(header(QTL_RSP_FUNCTIONAL_DATA, 0, 5, 0, 9) + pattern(5, 3) +
                     header(QTL_RSP_FUNCTIONAL_STATUS, 4, 0, 0, 9) +
                     header(QTL_RSP_FUNCTIONAL_DATA, 0, 3, 200, 0) + pattern(3, 4) + done(0));
             // The request ended; its data event stays for the receive to see the end.
             EXPECT_EQ(t->poll(0x40), 0x40u);
             uint8_t b[8];
             uint16_t length = 8, index = 0;
             EXPECT_EQ(TLVCIReceiveFunctional(t->channel_, b, &length, &index), 0);
         },
         "TLVCI: functional entry 9 of channel 0 beyond the 2 sent\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        r.act(this);
        ASSERT_TRUE(drained());
        EXPECT_NE(traced().find(r.trace), std::string::npos);
        nextAnswerArrives();
    }
}

// A write index at or beyond the ring is no index: nothing is read until a good one comes, and
// then nothing is lost.
TEST_F(QuasarTl, WriteIndexBeyondTheRingIsNoIndex) {
    const Bytes answer = pattern(3, 5);
    push(data(0, answer) + done(0), false);
    store16(DPR_TL_RING2_WRITE, 6500);
    ASSERT_TRUE(legacytest::waitFor([&] {
        return traced().find("TLVCI: response ring write index 6500 beyond 6000 bytes\n") !=
               std::string::npos;
    }));
    EXPECT_EQ(load16(DPR_TL_RING2_READ), 0);
    EXPECT_EQ(pollNow(0x501C0), 0u);
    store16(DPR_TL_RING2_WRITE, write_);
    EXPECT_EQ(poll(0x40), 0x40u);
    EXPECT_EQ(receive(), answer);
    nextAnswerArrives();
}

TEST_F(QuasarTl, AnswerLongerThanTheReceiveBufferIsCutAndTheRestDropped) {
    const Bytes big = pattern(5000, 7);
    // The ring holds 5,999 bytes: the rest follows as the thread makes room.
    push(header(QTL_RSP_DATA, 0, 5000, 0, 0) + Bytes(big.begin(), big.begin() + 4000));
    ASSERT_TRUE(drained());
    push(Bytes(big.begin() + 4000, big.end()) + done(0));
    EXPECT_EQ(poll(0x40), 0x40u);
    EXPECT_EQ(receive(), Bytes(big.begin(), big.begin() + 4095));
    EXPECT_NE(
        traced().find("#### Warning, TLQuasarResponseThread() is truncating data 5000->4095!\n"),
        std::string::npos);
    // The caller's smaller buffer cuts again, with its own trace.
    EXPECT_EQ(receive(100), Bytes(big.begin(), big.begin() + 100));
    EXPECT_NE(traced().find("#### Warning, TLQuasarReceive() is truncating data 4095->100!\n"),
              std::string::npos);
    nextAnswerArrives();
}

TEST_F(QuasarTl, RecordsAcrossTheRingEndArriveWhole) {
    // 5997: a header cut in two; 5990: a header that fits, its data cut in two.
    for (uint16_t end : {uint16_t(5997), uint16_t(5990)}) {
        SCOPED_TRACE(end);
        const uint16_t filler = uint16_t((end + 6000 - write_ - 6) % 6000);
        push(data(7, Bytes(filler, 0xEE)));
        ASSERT_TRUE(drained());
        ASSERT_EQ(write_, end);
        const Bytes answer = pattern(20, uint8_t(end));
        push(data(0, answer) + done(0));
        EXPECT_EQ(poll(0x40), 0x40u);
        EXPECT_EQ(receive(), answer);
    }
}

TEST_F(QuasarTl, PollGivesEachPendingEventOnceInItsOrder) {
    // Every status flag at once, with a tester-present status 2 and an error code.
    push(header(uint8_t(QTL_RSP_STATUS | 2 << 4), 0x3F, 0xFFEA, 0, 0));
    // The tester-present status is filed after the other flags.
    ASSERT_TRUE(legacytest::waitFor([&] { return BICGetTesterPresentStatusTL(&handle_) == 2; }));
    EXPECT_EQ(pollNow(0x501C0), 0x80u);
    EXPECT_EQ(BICGetChannelStatusTL(&handle_, 0), 0xFFEA);
    EXPECT_EQ(pollNow(0x501C0), 0x100u);
    EXPECT_EQ(pollNow(0x501C0), 0x10000u);
    EXPECT_EQ(pollNow(0x501C0), 0x40u);
    EXPECT_EQ(poll(0x501C0), 0x40000u);
    EXPECT_EQ(pollNow(0x501C0), 0u) << "each once";
    EXPECT_EQ(pollNow(0x20000), 0x20000u) << "first frame sent waited for its own mask";
    // The message variants of the bits.
    push(header(QTL_RSP_STATUS, QTL_FLAG_ERROR | QTL_FLAG_SENT | QTL_FLAG_COMPLETE, 0xFFE6, 0, 0));
    EXPECT_EQ(poll(0x8000 | 0x200 | 0x80), 0x8000u);
    EXPECT_EQ(pollNow(0x2000 | 0x100), 0x2000u);
    EXPECT_EQ(pollNow(0x4000 | 0x40), 0x4000u);
    push(header(QTL_RSP_STATUS, QTL_FLAG_ERROR, 0xFFE7, 0, 0));
    EXPECT_EQ(poll(0x200 | 0x80), 0x200u);
    // A tester-present event alone, while the mask also waits for data.
    push(header(uint8_t(QTL_RSP_STATUS | 3 << 4), QTL_FLAG_TESTER_PRESENT, 0, 0, 0));
    EXPECT_EQ(poll(0x501C0), 0x40000u);
    EXPECT_EQ(BICGetTesterPresentStatusTL(&handle_), 3);
    // A new request clears what is pending.
    push(header(QTL_RSP_STATUS, QTL_FLAG_SENT, 0, 0, 0));
    ASSERT_TRUE(drained());
    ASSERT_EQ(TLVCITransmitMessage(channel_, 0, kCode.data(), kCode.data(), 3, nullptr, 0), TL_OK);
    EXPECT_EQ(pollNow(0x501C0), 0u);
}

// The address table sorts the entries by class (29-bit, 29-bit extended, 11-bit, 11-bit
// extended); a complete response is taken lowest device entry first, with its URID index, and
// the data event stays set while another is complete and once the request has ended.
TEST_F(QuasarTl, FunctionalResponsesAreTakenLowestEntryFirst) {
    const TLUridEntry table[3] = {{0x7E0, 0x7E8, 0, 0, 11},
                                  {0x18DA10F1, 0x18DAF110, 0, 0, 29},
                                  {0x7E1, 0x7E9, 0x10, 0xF1, 19}};
    ASSERT_EQ(TLVCITransmitFunctional(channel_, kCode.data(),
                                      reinterpret_cast<const uint32_t*>(table), 3, kCode.data(), 3),
              TL_OK);
    auto r = taken();
    ASSERT_EQ(r.size(), 2u);
    const Bytes expectedTable = {1,    0,    0,    0,    1,    0,    1,    0,    // the counts
                                 0xF1, 0x10, 0xDA, 0x18, 0x10, 0xF1, 0xDA, 0x18, // 29-bit
                                 0xE0, 0x07, 0xE8, 0x07,                         // 11-bit
                                 0xE1, 0x07, 0xE9, 0x07, 0x10, 0xF1};            // 11-bit extended
    const uint8_t codeLength = r[0].byte1;
    EXPECT_EQ(Bytes(r[0].body.begin() + codeLength, r[0].body.end()), expectedTable);
    EXPECT_EQ(r[0].length, expectedTable.size());
    // Entries 2 and 0 answer (2 first), then the request ends.
    const Bytes a = pattern(7, 1), b = pattern(300, 2);
    push(header(QTL_RSP_FUNCTIONAL_DATA, 0, 300, 0, 2) + b +
         header(QTL_RSP_FUNCTIONAL_STATUS, QTL_FLAG_COMPLETE, 0, 0, 2) +
         header(QTL_RSP_FUNCTIONAL_DATA, 0, 7, 0, 0) + a +
         header(QTL_RSP_FUNCTIONAL_STATUS, QTL_FLAG_COMPLETE | QTL_FLAG_ERROR, 0x0031, 0, 0) +
         done(0));
    ASSERT_TRUE(drained());
    Bytes buffer(4095);
    for (const auto& [index, expected] : {std::pair<uint16_t, Bytes>{1, a}, {2, b}}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(pollNow(0x40), 0x40u);
        uint16_t length = 4095, entry = 99;
        EXPECT_EQ(TLVCIReceiveFunctional(channel_, buffer.data(), &length, &entry), 1);
        EXPECT_EQ(entry, index) << "the URID entry of the device's entry";
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), expected);
    }
    EXPECT_EQ(pollNow(0x40), 0x40u) << "the end";
    uint16_t length = 4095, entry = 0;
    EXPECT_EQ(TLVCIReceiveFunctional(channel_, buffer.data(), &length, &entry), 0);
    EXPECT_EQ(length, 0);
    // More than 256 entries, or an entry of another bit count, are refused before anything.
    std::vector<TLUridEntry> many(257, TLUridEntry{0x7E0, 0x7E8, 0, 0, 11});
    EXPECT_EQ(TLVCITransmitFunctional(channel_, kCode.data(),
                                      reinterpret_cast<const uint32_t*>(many.data()), 257,
                                      kCode.data(), 3),
              TL_NO_FREE_CHANNEL);
    const TLUridEntry odd{0x7E0, 0x7E8, 0, 0, 12};
    EXPECT_EQ(TLVCITransmitFunctional(channel_, kCode.data(),
                                      reinterpret_cast<const uint32_t*>(&odd), 1, kCode.data(), 3),
              TL_NOT_OFFERED);
    EXPECT_TRUE(taken().empty());
}
