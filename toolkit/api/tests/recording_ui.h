// A progress window and remote-device question that only record what they are asked, in
// order, from any thread.
#pragma once
#include "tkserver/toolkit_ui.h"

#include <mutex>
#include <string>
#include <vector>

namespace testui {

// Everything the progress window was asked to do, in order.
class RecordingUi : public tk::ToolkitUi {
  public:
    int32_t AskRemoteConnect(const tk::RemoteQuestionTexts&) override { return 1; }
    void ProgressShow(bool show, const std::string&) override { add(show ? "show" : "hide"); }
    void ProgressSetTitle(const std::string& t) override { add("title:" + t); }
    void ProgressSetStatus(const std::string& t) override { add("status:" + t); }
    void ProgressSetLink(const std::string& t, const std::string& target) override {
        add("link:" + t + ">" + target);
    }
    void ProgressSetPosition(int32_t p, int32_t low, int32_t high) override {
        add("pos:" + std::to_string(p) + "/" + std::to_string(low) + "-" + std::to_string(high));
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> g(lock_);
        return events_;
    }

  private:
    void add(const std::string& e) {
        std::lock_guard<std::mutex> g(lock_);
        events_.push_back(e);
    }
    std::mutex lock_;
    std::vector<std::string> events_;
};

} // namespace testui
