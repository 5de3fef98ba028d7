// Text helpers, name tables and the record builders.
#include <gtest/gtest.h>

#include <cstring>

#include "pducore/NameTables.h"
#include "pducore/RecordBuilders.h"
#include "pducore/Records.h"
#include "pducore/Text.h"

using namespace pdu;

// Between blanks, a value counts only in single quotes. A missing quote at either end or an equals
// sign inside gives an empty result, and blanks just inside the quotes are trimmed.
TEST(Text, OptionValuesOfTheConstructString) {
    const std::string options = "LogLevel='DEBUG' LogFilesMax='5'";
    EXPECT_EQ(getOptionValue(options, "LogFilesMax", " ", " "), "5");
    EXPECT_EQ(getOptionValue(options, "LogLevel", " ", " "), "DEBUG");
    EXPECT_EQ(getOptionValue("LogLevel=DEBUG", "LogLevel", " ", " "), "");
    EXPECT_EQ(getOptionValue("LogLevel='a=b'", "LogLevel", " ", " "), "");
    EXPECT_EQ(getOptionValue("LogLevel='open", "LogLevel", " ", " "), "");
    EXPECT_EQ(getOptionValue("LogLevel=' ERROR '", "LogLevel", " ", " "), "ERROR");
    EXPECT_EQ(getOptionValue(options, "loglevel", " ", " "), ""); // case-sensitive
}

TEST(Text, KeyValueTokens) {
    // The key matches although its case differs, unlike the quoted options above.
    EXPECT_EQ(getValueOfKey("a=1\nb=2", "B", "\n", " "), "2");
    EXPECT_EQ(getValueOfKey("key=a=b\nkey=c", "key", "\n", " "), "c"); // three parts are ignored
    // With line breaks as separator the same function takes unquoted values and ignores the key's
    // case, the opposite of its behaviour between blanks.
    EXPECT_EQ(getOptionValue("x=1\nLevel= 7 ", "level", "\n", " "), "7");
    // A run of separators counts as one and those at the ends yield no empty tokens. Tokens are
    // numbered from 1, so 2 is "b" and 0 is nothing.
    EXPECT_EQ(countTokens("  a b  c ", " "), 3);
    EXPECT_EQ(getToken("  a b  c ", " ", 2), "b");
    EXPECT_EQ(getToken("a b", " ", 0), "");
    EXPECT_EQ(trimText("--x--", "-"), "x");
    EXPECT_EQ(indexOfChar('=', "ab=c"), 2);
    EXPECT_EQ(indexOfChar('=', nullptr), -1);
    const uint8_t bytes[] = {0x0A, 0xFF};
    const uint32_t longs[] = {0x1234};
    EXPECT_EQ(formatBytes(bytes, 2), "0x0A 0xFF ");
    EXPECT_EQ(formatLongs(longs, 1), "0x00001234 ");
}

TEST(NameTables, LookUpBothWays) {
    // Names are found regardless of case. An unknown name or a null table gives PDU_ID_UNDEF,
    // while an unknown id gives a null pointer, which callers have to check before printing.
    EXPECT_EQ(idOfName(kPinTypeNames, "k"), 2u);
    EXPECT_EQ(idOfName(kPinTypeNames, "Z"), PDU_ID_UNDEF);
    EXPECT_EQ(idOfName(nullptr, "K"), PDU_ID_UNDEF);
    EXPECT_STREQ(nameOfId(kErrorNames, 0x71), "PDU_ERR_EVENT_QUEUE_EMPTY");
    EXPECT_EQ(nameOfId(kErrorNames, 0x72), nullptr);
    EXPECT_EQ(idOfName(kBusTypeNames, "ISO_14230_1_UART"), 2u);
}

TEST(RecordBuilders, ByteOrderAndFlags) {
    const uint8_t b[] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(readBigEndian(b, 2), 0x1234u);
    // Widths other than 2 and 4 are not read; 3 gives 0, which cannot be told from a real zero.
    EXPECT_EQ(readBigEndian(b, 3), 0u);
    EXPECT_EQ(readBigEndian(b, 4), 0x12345678u);
    uint8_t out[4];
    writeBigEndian16(0xABCD, out);
    EXPECT_EQ(out[0], 0xAB);

    // A time of 0xFFFFFFFF means there is none. A start time sets 0x40 and a transmit time 0x80 in
    // the first flag byte, so with both it is 0xC0.
    struct {
        uint32_t tx, start;
        uint8_t first;
    } rows[] = {{0xFFFFFFFF, 5, 0x40}, {1, 5, 0xC0}, {0xFFFFFFFF, 0xFFFFFFFF, 0x00}};
    for (auto& r : rows) {
        PDU_RESULT_DATA* d = newResultData(1, 2, 3, r.tx, r.start, nullptr, 2, b);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->TimestampFlags.NumFlagBytes, 4u);
        EXPECT_EQ(d->TimestampFlags.pFlagData[0], r.first);
        EXPECT_EQ(d->TimestampFlags.pFlagData[3], 0);
        EXPECT_EQ(d->RxFlag.pFlagData[3], 1);
        EXPECT_EQ(d->pDataBytes[1], 0x34);
        freeRecord(kRecResultData, d);
    }
}

TEST(RecordBuilders, FieldsAndItems) {
    const uint8_t six[] = {1, 2, 3, 4, 5, 6};
    // Six bytes are offered for a room of 4, so the field is cut to 4 and not refused. With only 2
    // offered, the rest of the room is zeroed.
    PDU_PARAM_BYTEFIELD_DATA* f = newByteField(4, 6, six);
    EXPECT_EQ(f->ParamActLen, 4u);
    EXPECT_EQ(f->pDataArray[3], 4);
    freeRecord(PDU_PT_BYTEFIELD, f);
    f = newByteField(4, 2, six);
    EXPECT_EQ(f->ParamActLen, 2u);
    EXPECT_EQ(f->pDataArray[2], 0);
    EXPECT_EQ(f->pDataArray[3], 0);
    PDU_PARAM_ITEM item{};
    // For a parameter of a field type the number passed in is the field's address, and the item
    // takes the field over. It is then freed through the item, with freeRecordContents because the
    // item itself is on the stack.
    ASSERT_TRUE(newParamItem(&item, 3, reinterpret_cast<uintptr_t>(f)));
    EXPECT_EQ(item.ComParamId, 3u);
    EXPECT_EQ(item.ComParamDataType, PDU_PT_BYTEFIELD);
    freeRecordContents(PDU_IT_PARAM, &item);
    // Parameter 105 is a plain number, so the 2 is stored in a value of its own and not taken as
    // an address.
    ASSERT_TRUE(newParamItem(&item, 105, 2));
    EXPECT_EQ(*static_cast<UNUM32*>(item.pComParamData), 2u);
    freeRecordContents(PDU_IT_PARAM, &item);
    PDU_PARAM_STRUCTFIELD_DATA* s = newSessionTimingField(3, 2);
    EXPECT_EQ(s->ComParamStructType, PDU_CPST_SESSION_TIMING);
    EXPECT_EQ(s->ParamActEntries, 2u);
    freeRecord(PDU_PT_STRUCTFIELD, s);
    // The two numbers are laid out one after the other, high byte first: 01 02 03 04 00 00 00 05.
    PDU_DATA_ITEM* io = newIoByteArrayItem(0x01020304, 5);
    auto* arr = static_cast<PDU_IO_BYTEARRAY_DATA*>(io->pData);
    EXPECT_EQ(arr->DataSize, 8u);
    EXPECT_EQ(arr->pData[0], 1);
    EXPECT_EQ(arr->pData[7], 5);
    freeRecord(PDU_IT_IO_BYTEARRAY, io);
}

TEST(RecordBuilders, PinsAndAddresses) {
    PDU_PIN_DATA* a = newCanPins(6, 14);
    // The same pins in the other order count as equal. Pin 6 with a different type does not, and
    // neither does a null array with a count of 1.
    const PDU_PIN_DATA b[] = {{14, 1}, {6, 0}};
    const PDU_PIN_DATA c[] = {{6, 1}};
    const PDU_PIN_DATA d[] = {{6, 0}};
    EXPECT_TRUE(pinDataEquals(2, a, 2, b));
    EXPECT_FALSE(pinDataEquals(1, d, 1, c));
    EXPECT_FALSE(pinDataEquals(1, nullptr, 1, c));
    // The pins are one flat block without nested parts, so plain free is enough.
    std::free(a);

    IpAddress v6{6, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
    // Groups are written in capitals without leading zeros, 0x0db8 as DB8, and runs of zero groups
    // are not shortened to a double colon.
    EXPECT_EQ(ipAddressText(v6), "2001:DB8:0:0:0:0:0:1");
    IpAddress v4{4, {192, 168, 1, 2}};
    // The fifth byte lies outside a version 4 address, so the comparison has to stop after four.
    IpAddress v4b{4, {192, 168, 1, 2, 9}};
    EXPECT_EQ(ipAddressText(v4), "192.168.1.2");
    EXPECT_TRUE(ipAddressEquals(v4, v4b));
    EXPECT_FALSE(ipAddressEquals(v4, v6));
    uint32_t word;
    const uint8_t mem[] = {0xC0, 0xA8, 0x01, 0x02};
    // Copying the bytes keeps them in network order in memory whatever the machine's byte order,
    // which is the form ipv4ToString expects.
    std::memcpy(&word, mem, 4);
    EXPECT_EQ(ipv4ToString(word), "192.168.1.2");
}
