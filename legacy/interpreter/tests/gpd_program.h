// A protocol description run on the run context of a local-slave 'V' channel, as the local slave
// prepares it: the image and function table of a gpdasm source, the stack and the spaces. A
// source may say %P where a u32 on the stack becomes a ptr (nothing in the 32 format, 0x415 in
// the 32_64 format), %D where a ptr is dropped, and %M where a debug line's block starts (0x416
// in the 32_64 format; the 32 format takes the end of the autos).
#pragma once
#include "legacy_card.h"
#include "local_slave_spaces.h"

#include "gpdasm/gpdasm.h"

#include "gpdinterp/gpd_interpreter.h"

#include <string>
#include <vector>

namespace legacytest {

inline std::string forFormat(std::string source, uint32_t version) {
    const bool wide = version >= 400;
    for (auto [mark, with] : {std::pair<const char*, const char*>{"%P", wide ? "op 0x415" : ""},
                              {"%D", wide ? "op 0xB4\n op 0xB4" : "op 0xB4"},
                              {"%M", wide ? "op 0x416" : ""}}) {
        for (size_t at; (at = source.find(mark)) != std::string::npos;)
            source.replace(at, 2, with);
    }
    return source;
}

class GpdProgram {
  public:
    static constexpr uint16_t kSpace = 256;

    explicit GpdProgram(uint16_t letter = 'V') : card_(letter, 1) {}
    // The run context's image, table and stack are the program's, not the channel's.
    ~GpdProgram() {
        GpdRunContext& r = context();
        r.image = nullptr;
        r.functionTable = nullptr;
        r.stack = nullptr;
        spaces_.unbind();
    }

    // Assembles and places the program; its globals and ComParameter spaces are cleared.
    void load(const std::string& source, uint32_t version, const gpdasm::Breakage& b = {}) {
        image_ = gpdasm::assemble(forFormat(source, version), version);
        bytes_ = gpdasm::write(image_, b, &layout_);
        table_.assign(image_.functions.size(), 0);
        for (size_t i = 1; i < image_.functions.size(); ++i)
            table_[i] = layout_.code + image_.functions[i].codeAt;
        spaces_.clear();
        spaces_.bind(channel());
        GpdRunContext& r = context();
        r.comParamSize = std::min<uint16_t>(image_.comParamSize, kSpace);
        r.globalSize = std::min<uint16_t>(image_.globalSize, kSpace);
        r.image = bytes_.data();
        r.imageSize = uint32_t(bytes_.size());
        r.functionTable = table_.data();
        r.functionCount = uint16_t(table_.size());
        r.entry = table_.size() > 1 ? table_[image_.index("main")] : 0;
        stack_.assign(size_t(image_.stackWords) * 2, 0xEE);
        r.stack = stack_.data();
        r.stackWords = image_.stackWords;
    }
    int16_t run() { return GpdRun(&context()); }
    int16_t run(const std::string& source, uint32_t version) {
        load(source, version);
        return run();
    }

    TLChannelContext* channel() { return card_.channel(0); }
    LegacyCard& card() { return card_; }
    RecordingRows& rows() { return rows_; }
    GpdRunContext& context() { return channel()->local.run; }
    uint8_t* globals() { return spaces_.bytes[7]; }
    uint16_t global16(uint32_t at) { return uint16_t(globals()[at] | globals()[at + 1] << 8); }
    uint32_t global32(uint32_t at) { return global16(at) | uint32_t(global16(at + 2)) << 16; }
    uint8_t* space(int i) { return spaces_.bytes[i]; } // static, variant, working A, B, locks
    uint32_t at(const std::string& label) const { return layout_.at(image_, label); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    RecordingRows rows_;
    LegacyCard card_;
    gpdasm::Image image_;
    gpdasm::Layout layout_;
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> table_;
    std::vector<uint8_t> stack_;
    RunSpaces<kSpace> spaces_;
};

} // namespace legacytest
