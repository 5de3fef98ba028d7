// The toolkit calls the pages make, seen on their way to the real library: the test program
// defines these exports itself, so the pages' calls reach them first; each is written down and
// handed on to the library's own (the next definition of its name).
#pragma once
#include <mutex>
#include <string>
#include <vector>

namespace admintest {

struct ToolkitCalls {
    std::mutex lock;
    std::vector<std::string> remote; // "serial|address|location|activate"
    std::vector<int> remoteResults;  // what the library answered each
    int deviceInfo = 0;              // VondaToolkitGetDeviceInfo calls
    std::vector<std::string> other;  // "export arguments" of the further exports seen

    static ToolkitCalls& get() {
        static ToolkitCalls calls;
        return calls;
    }
    void clear() {
        std::lock_guard<std::mutex> g(lock);
        remote.clear();
        remoteResults.clear();
        deviceInfo = 0;
        other.clear();
    }
    std::vector<std::string> remoteCalls() {
        std::lock_guard<std::mutex> g(lock);
        return remote;
    }
    std::vector<int> remoteResultsSoFar() {
        std::lock_guard<std::mutex> g(lock);
        return remoteResults;
    }
    std::vector<std::string> otherCalls() {
        std::lock_guard<std::mutex> g(lock);
        return other;
    }
    void note(const std::string& call) {
        std::lock_guard<std::mutex> g(lock);
        other.push_back(call);
    }
    int deviceInfoCalls() {
        std::lock_guard<std::mutex> g(lock);
        return deviceInfo;
    }
};

} // namespace admintest
