// The socket wrappers: the use counter with a layer end that fails, and one exchange on
// loopback through the forwards, with the Winsock numbers of a failure.
#include "legacyfw/tcp_wrappers.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/tcp.h>

namespace {

int g_ends = 0;
int endFails() {
    ++g_ends;
    return 10093; // not started
}
int startFails() {
    return 10091; // network not ready
}

struct LayerReset {
    ~LayerReset() {
        while (TCPUseCount() > 0 && TCPCleanup() == 0) {
        }
        TCPSetLayerFunctions(nullptr, nullptr);
        while (TCPUseCount() > 0)
            TCPCleanup();
    }
};

TEST(TcpWrappers, UseCounterStartsAndEndsTheLayerAndKeepsCountWhenEndingFails) {
    LayerReset reset;
    ASSERT_EQ(TCPUseCount(), 0u);
    EXPECT_EQ(TCPCleanup(), TCP_CLEANUP_FAILED); // nothing counted
    EXPECT_EQ(TCPUseCount(), 0u);

    // A start that fails gives back the count its user raised.
    TCPSetLayerFunctions(startFails, endFails);
    EXPECT_EQ(TCPAddUse(), 1u);
    EXPECT_EQ(TCPStartup(), 10091);
    EXPECT_EQ(TCPUseCount(), 0u);

    // Ending at count 1 fails: result 3, the count stays 1.
    EXPECT_EQ(TCPAddUse(), 1u);
    g_ends = 0;
    EXPECT_EQ(TCPCleanup(), TCP_CLEANUP_FAILED);
    EXPECT_EQ(g_ends, 1);
    EXPECT_EQ(TCPUseCount(), 1u);
    // With two users the first cleanup only counts down.
    EXPECT_EQ(TCPAddUse(), 2u);
    EXPECT_EQ(TCPCleanup(), 0);
    EXPECT_EQ(g_ends, 1);
    EXPECT_EQ(TCPUseCount(), 1u);

    // The platform's own layer starts and ends.
    TCPSetLayerFunctions(nullptr, nullptr);
    EXPECT_EQ(TCPCleanup(), 0);
    EXPECT_EQ(TCPUseCount(), 0u);
    EXPECT_EQ(TCPAddUse(), 1u);
    EXPECT_EQ(TCPStartup(), 0);
    EXPECT_EQ(TCPUseCount(), 1u);
    EXPECT_EQ(TCPCleanup(), 0);
}

TEST(TcpWrappers, LoopbackExchangeAndWinsockNumbersOfFailures) {
    const TCPSocketHandle server = TCPSocket();
    ASSERT_NE(server, TCP_INVALID_SOCKET);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = TCPHtonl(INADDR_LOOPBACK);
    a.sin_port = TCPHtons(0);
    ASSERT_EQ(TCPBind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(TCPListen(server, 1), 0);
    socklen_t length = sizeof a;
    ASSERT_EQ(TCPGetSockName(server, reinterpret_cast<sockaddr*>(&a), &length), 0);
    ASSERT_NE(a.sin_port, 0);

    const TCPSocketHandle client = TCPSocket();
    ASSERT_EQ(TCPConnect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(TCPSetSockOpt(client, 1), 0);
    int noDelay = 0;
    socklen_t optionLength = sizeof noDelay;
    ASSERT_EQ(TCPGetSockOpt(client, IPPROTO_TCP, TCP_NODELAY, &noDelay, &optionLength), 0);
    EXPECT_NE(noDelay, 0);
    const TCPSocketHandle peer = TCPAccept(server, nullptr, nullptr);
    ASSERT_NE(peer, TCP_INVALID_SOCKET);
    EXPECT_EQ(TCPSend(client, "ping", 4, 0), 4);
    char got[8] = {};
    EXPECT_EQ(TCPRecv(peer, got, sizeof got, 0), 4);
    EXPECT_STREQ(got, "ping");

    // Non-blocking with nothing to read: would block.
    ASSERT_EQ(TCPIoCtrlSocket(peer, 1), 0);
    EXPECT_EQ(TCPRecv(peer, got, sizeof got, 0), TCP_SOCKET_ERROR);
    EXPECT_EQ(TCPLastError(), 10035);
    fd_set read;
    FD_ZERO(&read);
    FD_SET(peer, &read);
    timeval zero{0, 0};
    EXPECT_EQ(TCPSelect(peer + 1, &read, nullptr, nullptr, &zero), 0);

    // A peer that closed: the send fails instead of raising SIGPIPE.
    EXPECT_EQ(TCPShutdown(peer, SHUT_RDWR), 0);
    EXPECT_EQ(TCPCloseSocket(peer), 0);
    long sent = 0;
    for (int i = 0; i < 50 && sent >= 0; ++i)
        sent = TCPSend(client, "data", 4, 0);
    EXPECT_EQ(sent, TCP_SOCKET_ERROR);
    EXPECT_TRUE(TCPLastError() == 10054 || TCPLastError() == 10058 || TCPLastError() == 10053)
        << TCPLastError();

    // Nobody listens any more: connection refused.
    EXPECT_EQ(TCPCloseSocket(server), 0);
    EXPECT_EQ(TCPCloseSocket(client), 0);
    const TCPSocketHandle late = TCPSocket();
    EXPECT_EQ(TCPConnect(late, reinterpret_cast<sockaddr*>(&a), sizeof a), TCP_SOCKET_ERROR);
    EXPECT_EQ(TCPLastError(), 10061);
    EXPECT_EQ(TCPCloseSocket(late), 0);
    EXPECT_EQ(TCPCloseSocket(TCP_INVALID_SOCKET), TCP_SOCKET_ERROR);
    EXPECT_EQ(TCPLastError(), 10009);
}

} // namespace
