// Cross-process shared memory (the role of a named Windows section or a shared data segment):
// POSIX shared memory whose name is derived from the runtime folder, so a private
// VCI_RUNTIME_DIR isolates tests and users. Like a Windows section it lives only while a process
// holds it: the first process to open it (no other process has it open) gets it zeroed and runs
// the set-up on it; the last to close it removes it. Opening is serialised by a lock file, and
// every holder keeps a shared lock on a second file, so a killed holder counts as gone.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace plat {

class SharedSection {
  public:
    // Runs once on the zeroed memory, before any other process can see it.
    using SetUp = std::function<void(void* data)>;

    // nullptr when the runtime folder or the memory cannot be had. `name` may hold any
    // characters (e.g. "Global\\vxtraceDLL"); they are made safe for file and object names.
    static std::unique_ptr<SharedSection> open(const std::string& name, size_t size,
                                               const SetUp& setUp = {});
    ~SharedSection();
    SharedSection(const SharedSection&) = delete;
    SharedSection& operator=(const SharedSection&) = delete;

    void* data() const { return data_; }
    size_t size() const { return size_; }
    // True when this open created the memory (it was set up by this process).
    bool created() const { return created_; }

    // The POSIX shared-memory object name that `name` gets in the current runtime folder.
    static std::string objectName(const std::string& name);

  private:
    SharedSection() = default;
    void* data_ = nullptr;
    size_t size_ = 0;
    bool created_ = false;
    int usersFd_ = -1;
    std::string lockPath_;
    std::string usersPath_;
    std::string objectName_;
};

} // namespace plat
