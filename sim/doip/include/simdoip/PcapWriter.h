// A capture of the entity's traffic as raw IPv4 packets (link type 228) with TCP and UDP headers,
// so that a dissector sees the DoIP stream as it went over the wire. TCP sequence numbers run on
// per stream and direction.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace simdoip {

struct Endpoint {
    uint32_t address = 0; // host order
    uint16_t port = 0;
};

class CPcapWriter {
  public:
    ~CPcapWriter();
    bool open(const std::string& path);
    void close();
    bool isOpen() const { return file_ != nullptr; }
    void tcp(Endpoint from, Endpoint to, const uint8_t* bytes, size_t count);
    void udp(Endpoint from, Endpoint to, const uint8_t* bytes, size_t count);

  private:
    void packet(uint8_t protocol, Endpoint from, Endpoint to, const std::vector<uint8_t>& l4);

    std::FILE* file_ = nullptr;
    std::mutex lock_;
    std::map<std::tuple<uint32_t, uint16_t, uint32_t, uint16_t>, uint32_t> sequence_;
    uint16_t ipId_ = 1;
};

} // namespace simdoip
