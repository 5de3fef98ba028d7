// The slave-link code of the simulated Osprey: the slave-link stream over the frames.
#include "osprey_code.h"

#include <memory>

namespace simserial {
namespace {

class SlCode : public OspreyCode {
  public:
    explicit SlCode(const OspreyScript& script) : stream_(script.stream) {}

    FrameAnswer frame(uint8_t type, bool, const std::vector<uint8_t>& payload) override {
        FrameAnswer a = stream_.frame(type, payload);
        for (const std::string& e : stream_.takeEvents())
            say(e);
        return a;
    }

  private:
    SlFrameCode stream_;
};

} // namespace

std::unique_ptr<OspreyCode> makeSlCode(const OspreyScript& script) {
    return std::make_unique<SlCode>(script);
}

} // namespace simserial
