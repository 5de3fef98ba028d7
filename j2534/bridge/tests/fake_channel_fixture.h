// One open device with one ISO 15765 channel whose link lives in the fake library: what the
// link is given is read from the fake's journal of primitives.
#pragma once
#include "fake_dpdu_fixture.h"

#include <sstream>

namespace fakefix {

class FakeChannel : public FakeDpdu {
  protected:
    static constexpr uint32_t kLink = 700, kChannel = 40;

    void SetUp() override {
        FakeDpdu::SetUp();
        ASSERT_TRUE(Init());
        link_ = TestLink(3, 100);
        ptb::BridgeLinkTable().insert(kLink, link_);
        std::lock_guard<std::recursive_mutex> g(ptb::ApiMutex());
        auto& d = ptb::Device();
        d.deviceOpen = true;
        d.channels.clear();
        ptb::ChannelRecord ch;
        ch.channelId = kChannel;
        ch.protocolId = 6;
        ch.linkHandle = kLink;
        d.channels.push_back(ch);
    }
    void TearDown() override {
        {
            std::lock_guard<std::recursive_mutex> g(ptb::ApiMutex());
            ptb::Device().channels.clear();
            ptb::Device().deviceOpen = false;
        }
        FakeDpdu::TearDown();
    }
    ptb::ChannelRecord& channel() { return *ptb::FindChannel(kChannel); }
    // The data of each primitive the link was given.
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        std::istringstream in(Journal());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("PDUStartComPrimitive", 0) == 0)
                out.push_back(line.substr(line.find("data=") + 5));
        return out;
    }
    bool logHas(const std::string& line) const {
        return Log().find("\r\n" + line + "\r\n") != std::string::npos;
    }

    ptb::LinkPtr link_;
};

} // namespace fakefix
