// What the tests of a local slave's channel give its run context in place of a loaded protocol:
// the seven ComParameter buffers and the globals, `Size` bytes each, bound to the channel; and a
// recorder of the layer's prompts.
#pragma once
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_trace.h"

#include <cstring>
#include <string>
#include <vector>

namespace legacytest {

template <uint16_t Size> struct RunSpaces {
    // static, variant, working A and B, their three lock maps, the globals
    uint8_t bytes[8][Size] = {};
    TLChannelContext* bound = nullptr;

    RunSpaces() = default;
    RunSpaces(const RunSpaces&) = delete;
    RunSpaces& operator=(const RunSpaces&) = delete;
    // The channel does not free what is not its own.
    ~RunSpaces() { unbind(); }
    void unbind() {
        if (!bound) return;
        GpdRunContext& r = bound->local.run;
        for (uint8_t** b : {&r.statics, &r.variant, &r.workingA, &r.workingB, &r.variantLock,
                            &r.workingLockA, &r.workingLockB, &r.globals})
            *b = nullptr;
        r.working = nullptr;
        r.workingLock = nullptr;
        bound = nullptr;
    }
    void clear() { std::memset(bytes, 0, sizeof bytes); }

    void bind(TLChannelContext* channel) {
        bound = channel;
        GpdRunContext& r = channel->local.run;
        r.channel = channel;
        r.comParamSize = Size;
        r.globalSize = Size;
        r.statics = bytes[0];
        r.variant = bytes[1];
        r.workingA = bytes[2];
        r.workingB = bytes[3];
        r.variantLock = bytes[4];
        r.workingLockA = bytes[5];
        r.workingLockB = bytes[6];
        r.globals = bytes[7];
        r.working = r.workingA;
        r.workingLock = r.workingLockA;
    }
};

// The prompts shown while the object lives.
class PromptRecorder {
  public:
    PromptRecorder() { PromptSetHook(hook, this); }
    ~PromptRecorder() { PromptSetHook(nullptr, nullptr); }
    PromptRecorder(const PromptRecorder&) = delete;
    PromptRecorder& operator=(const PromptRecorder&) = delete;
    std::vector<std::string> texts;

  private:
    static void hook(void* self, const char*, uint32_t, const char* text) {
        static_cast<PromptRecorder*>(self)->texts.push_back(text);
    }
};

} // namespace legacytest
