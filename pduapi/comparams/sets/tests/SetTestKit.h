// Items built on the stack for the set tests, and the API log captured at level DEBUG.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "pducomparams/ComParamTable.h"
#include "pducore/Logger.h"

namespace settest {

// The item points at the value member of the same object, so the object must outlive each use of
// the item, and a copy would still point into the original.
struct U32Item {
    uint32_t value;
    PDU_PARAM_ITEM item;
    U32Item(uint32_t id, uint32_t v) : value(v), item(pdu::comParamDefinition(id)->item) {
        item.pComParamData = &value;
    }
};

struct ByteItem {
    std::vector<uint8_t> bytes;
    PDU_PARAM_BYTEFIELD_DATA field;
    PDU_PARAM_ITEM item;
    ByteItem(uint32_t id, std::vector<uint8_t> b, uint32_t room = 12)
        : bytes(std::move(b)), item(pdu::comParamDefinition(id)->item) {
        bytes.resize(std::max<size_t>(bytes.size(), room));
        field = {room, uint32_t(bytes.size() > room ? room : bytes.size()), bytes.data()};
        item.pComParamData = &field;
    }
};

// The used count is taken before the array grows to its room: two values with room 4 give a field
// of room 4 and count 2, with the rest zero.
struct LongItem {
    std::vector<uint32_t> values;
    PDU_PARAM_LONGFIELD_DATA field;
    PDU_PARAM_ITEM item;
    LongItem(uint32_t id, std::vector<uint32_t> v, uint32_t room)
        : values(std::move(v)), item(pdu::comParamDefinition(id)->item) {
        const uint32_t used = uint32_t(values.size());
        values.resize(room);
        field = {room, used, values.data()};
        item.pComParamData = &field;
    }
};

class LoggedTest : public pdutest::CoreFixture {
  protected:
    // The directory has to exist before the logger starts; if the start fails, the test body does
    // not run.
    void SetUp() override {
        CoreFixture::SetUp();
        std::filesystem::create_directories(dir.file("logs"));
        ASSERT_TRUE(
            pdu::CLogger::getInstance().start(dir.file("logs/PDU_API.log"), "DEBUG", "3", "on"));
    }
    // Stops the logger before reading its file, so take the text once, after the last call whose
    // messages matter.
    std::string logText() {
        pdu::CLogger::getInstance().stop();
        return pdutest::readFile(dir.file("logs/PDU_API_1.log"));
    }
};

} // namespace settest
