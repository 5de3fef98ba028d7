// What the exports share beyond the frame: the buffers an export owns for the texts the server
// sends back, and the glue calls most exports end with.
#pragma once
#include "api_frame.h"

#include <cstring>
#include <vector>

namespace tk {

// A copy of a text in a buffer of size bytes that the server may overwrite with its answer
// (cut to fit); a null text starts empty.
class TkApiWorkBuffer {
  public:
    TkApiWorkBuffer(const char* text, size_t size) : buffer_(size < 1 ? 1 : size, '\0') {
        TkApiCopyText(buffer_.data(), this->size(), text);
    }
    char* data() { return buffer_.data(); }
    int32_t size() const { return int32_t(buffer_.size()); }
    TkApiText inOut() { return TkApiInOut(data(), size()); }

  private:
    std::vector<char> buffer_;
};

// Stores an export's own result code; the public result.
inline int32_t TkApiFail(C_ApiCall& record, int32_t code) {
    record.SetResult(uint32_t(code));
    return record.GetPublicResult();
}

// The glue calls with which most exports end: the public result of the call.
inline int32_t TkApiSetValueResult(int32_t channel, int32_t command, int32_t value,
                                   C_ApiCall& record) {
    TkApiSetValue(channel, command, value, record);
    return record.GetPublicResult();
}
inline int32_t TkApiSetStringResult(int32_t channel, int32_t command, const char* text,
                                    C_ApiCall& record) {
    TkApiSetString(channel, command, text, record);
    return record.GetPublicResult();
}
// A null out argument gives 599 without a server call.
inline int32_t TkApiGetValueResult(int32_t channel, int32_t command, int32_t* value,
                                   C_ApiCall& record) {
    if (!value) return TkApiFail(record, kPublicAccessViolation);
    TkApiGetValue(channel, command, value, record);
    return record.GetPublicResult();
}

// The sizes of the exports' work buffers: a text and room for a longer answer.
inline size_t TkApiLengthPlus(const char* text, size_t extra) {
    return (text ? std::strlen(text) : 0) + extra;
}

} // namespace tk
