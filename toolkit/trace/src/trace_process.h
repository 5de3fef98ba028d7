// What one process holds of the trace service: the mapping of the shared state, the trace mutex
// "Global\vxtraceDLL", its module name and its viewer socket. Made on first use, gone at unload.
#pragma once
#include "trace_shared_state.h"

#include "platform/robust_mutex.h"
#include "platform/shared_section.h"
#include "platform/window_message.h"

#include <memory>
#include <mutex>
#include <string>

namespace vxtrace {

// Every wait for the trace mutex is bounded by this.
constexpr uint32_t kMutexWaitMs = 1000;

class TraceProcess {
  public:
    static TraceProcess& instance();

    TraceSharedState& shared() { return *shared_; }
    bool flag(int index) const;
    // Changes a flag; the caller holds the trace mutex.
    void setFlag(int index, bool on);

    // Read and set with the trace mutex held.
    const std::string& moduleName() const { return moduleName_; }
    void setModuleName(const std::string& name);

    plat::WindowMessageSender& viewerSender() { return viewerSender_; }

    // The trace mutex for the scope; a process without the named mutex locks only its threads.
    class Lock {
      public:
        explicit Lock(TraceProcess& process);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        explicit operator bool() const { return obtained_; }

      private:
        TraceProcess& process_;
        bool obtained_;
    };

  private:
    TraceProcess();
    std::unique_ptr<plat::SharedSection> section_;
    TraceSharedState local_{}; // when no section can be had, the state of this process alone
    TraceSharedState* shared_;
    std::unique_ptr<plat::NamedRobustMutex> mutex_;
    std::recursive_timed_mutex localMutex_;
    std::string moduleName_ = "undefined";
    plat::WindowMessageSender viewerSender_;
};

// A module name is cut to this many characters.
constexpr size_t kModuleNameChars = 27;

} // namespace vxtrace
