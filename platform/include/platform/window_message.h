// The stand-in for WM_COPYDATA sent to a top-level window found by its class name (trace
// viewers, and the copy-data receivers of the toolkit). A receiver binds a Unix datagram socket
// named after its window class in the runtime folder. One message is one datagram: the record's
// dwData as 8 bytes in host order, then its bytes (cbData is the rest of the datagram).
// Sending never blocks: a receiver that is missing or whose queue is full loses the message, so a
// slow or hung receiver cannot stall the sending processes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace plat {

struct CopyDataMessage {
    uint64_t dwData = 0;
    std::string bytes;
};

// Window handles of the stand-in: the identity of the receiver's socket file; 0 is none.
using WindowHandle = uint64_t;

// The socket path of a window class; empty when the runtime folder is missing.
std::string windowSocketPath(const std::string& windowClass);
// The receiver of that class that is up now, 0 when there is none.
WindowHandle findWindow(const std::string& windowClass);
// Whether `window` is still the receiver of that class (false once it closed or was replaced).
bool isWindow(const std::string& windowClass, WindowHandle window);

class WindowMessageSender {
  public:
    WindowMessageSender();
    ~WindowMessageSender();
    WindowMessageSender(const WindowMessageSender&) = delete;
    WindowMessageSender& operator=(const WindowMessageSender&) = delete;
    // True when the datagram was queued to the receiver.
    bool send(const std::string& windowClass, uint64_t dwData, const void* data, size_t size);

  private:
    int fd_;
};

class WindowMessageReceiver {
  public:
    // nullptr when the socket cannot be bound (path too long, no runtime folder).
    static std::unique_ptr<WindowMessageReceiver> create(const std::string& windowClass);
    ~WindowMessageReceiver();
    WindowMessageReceiver(const WindowMessageReceiver&) = delete;
    WindowMessageReceiver& operator=(const WindowMessageReceiver&) = delete;
    // The next message, or nothing after timeoutMs (0 polls, <0 waits without limit).
    std::optional<CopyDataMessage> receive(int timeoutMs);
    int fd() const { return fd_; }

  private:
    WindowMessageReceiver(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

} // namespace plat
