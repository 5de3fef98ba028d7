#include "EngineClient.h"

#include "platform/net.h"

#include <ctime>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vtest {

namespace {
// Real time for the client's own waits: tests may drive the platform clock virtually.
uint64_t realMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}
void realSleepMs(unsigned ms) { usleep(ms * 1000u); }
} // namespace

uint16_t freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

std::string binPath(const std::string& name) {
    char self[PATH_MAX] = {0};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string();
    dir = dir.substr(0, dir.find_last_of('/'));
    return dir + "/" + name;
}

CChildProcess::~CChildProcess() {
    if (running())
        stop(SIGKILL, 2000);
}

bool CChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          const std::string& logFile) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        std::string key = kv.substr(0, kv.find('='));
        if (!env.count(key))
            envStrings.push_back(kv);
    }
    for (const auto& [k, v] : env)
        envStrings.push_back(k + "=" + v);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!logFile.empty()) {
        posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
    }
    log_ = logFile;
    int r = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (r != 0)
        pid_ = -1;
    return r == 0;
}

bool CChildProcess::waitForLog(const std::string& text, int timeoutMs) {
    uint64_t until = realMs() + uint64_t(timeoutMs);
    while (realMs() < until) {
        std::ifstream f(log_);
        std::stringstream ss;
        ss << f.rdbuf();
        if (ss.str().find(text) != std::string::npos)
            return true;
        if (!running())
            return false;
        realSleepMs(10);
    }
    return false;
}

int CChildProcess::wait(int timeoutMs) {
    if (pid_ < 0)
        return status_;
    uint64_t until = realMs() + uint64_t(timeoutMs);
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        if (realMs() > until)
            return -1;
        realSleepMs(10);
    }
}

int CChildProcess::stop(int sig, int timeoutMs) {
    if (pid_ < 0)
        return status_;
    kill(pid_, sig);
    int r = wait(timeoutMs);
    if (r == -1 && pid_ > 0) {
        kill(pid_, SIGKILL);
        r = wait(2000);
    }
    return r;
}

bool CChildProcess::running() {
    if (pid_ < 0)
        return false;
    return wait(0) == -1;
}

CEngineClient::~CEngineClient() { close(); }

bool CEngineClient::connect(uint16_t port, int timeoutMs) {
    CSocket_SetPrinter(nullptr);
    uint64_t until = realMs() + uint64_t(timeoutMs);
    while (realMs() < until) {
        if (qclOpenChannel(&ch_, 0, port, "127.0.0.1") == QCL_OK) {
            connected_ = true;
            return true;
        }
        qclCloseChannel(&ch_);
        realSleepMs(20);
    }
    return false;
}

void CEngineClient::close() {
    if (connected_)
        qclCloseChannel(&ch_);
    connected_ = false;
}

bool CEngineClient::send(const Bytes& msg) { return sendRaw(msg.data(), msg.size()); }

bool CEngineClient::sendRaw(const uint8_t* p, size_t n) {
    return qclSendDataChunk(&ch_, uint32_t(n), p) == QCL_OK;
}

bool CEngineClient::next(EngineMsg* out, int timeoutMs, bool keepInfo) {
    uint64_t until = realMs() + uint64_t(timeoutMs);
    for (;;) {
        uint8_t* buf = nullptr;
        int n = qclRecvDataChunk(&ch_, &buf, 0);
        if (n < 0)
            return false;
        if (buf) {
            EngineMsg m(Bytes(buf, buf + n));
            qclReleaseDataChunk(buf);
            if (!m.decode())
                continue;
            if (m.m.type == VCI_CMD_INFO && !keepInfo)
                continue;
            *out = m;
            return true;
        }
        if (timeoutMs <= 0 || realMs() > until)
            return false;
        plat::waitReadable(ch_.hSocket, 5);
    }
}

std::vector<EngineMsg> CEngineClient::collect(const std::function<bool(const EngineMsg&)>& done,
                                              int timeoutMs, bool keepInfo) {
    std::vector<EngineMsg> all;
    uint64_t until = realMs() + uint64_t(timeoutMs);
    EngineMsg m;
    while (realMs() < until) {
        int left = int(until - realMs());
        if (!next(&m, left > 0 ? left : 1, keepInfo))
            break;
        all.push_back(m);
        if (done(m))
            break;
    }
    return all;
}

bool CEngineClient::silent(int timeoutMs, bool keepInfo) {
    EngineMsg m;
    return !next(&m, timeoutMs, keepInfo);
}

bool CEngineClient::ioctl(uint8_t link, uint8_t code, uint32_t in1, uint32_t in2, VCI_tIor* out) {
    if (!send(ioctlMsg(link, code, in1, in2)))
        return false;
    EngineMsg m;
    while (next(&m)) {
        if (m.m.type == VCI_CMD_IOR && m.m.ior.code == code) {
            *out = m.m.ior;
            return true;
        }
    }
    return false;
}

namespace {
int linkAnswer(CEngineClient& c, uint8_t link) {
    EngineMsg m;
    while (c.next(&m))
        if (m.m.type == VCI_CMD_ERR && m.m.err.link == link && m.m.err.hCoP == VCI_HCOP_NONE)
            return m.m.err.code;
    return -1;
}
} // namespace

int CEngineClient::open(uint8_t link, uint8_t flags, uint8_t controller) {
    return send(openMsg(link, flags, controller)) ? linkAnswer(*this, link) : -1;
}

int CEngineClient::close(uint8_t link) { return send(closeMsg(link)) ? linkAnswer(*this, link) : -1; }

Bytes openMsg(uint8_t link, uint8_t flags, uint8_t controller) {
    uint8_t b[VCI_LEN_OPEN];
    VCI_uiEncodeOpen(b, sizeof b, VCI_tOpen{link, 6, 14, flags, controller});
    return Bytes(b, b + sizeof b);
}

Bytes closeMsg(uint8_t link) { return Bytes{VCI_CMD_CLOSE, link}; }

Bytes ioctlMsg(uint8_t link, uint8_t code, uint32_t in1, uint32_t in2) {
    uint8_t b[VCI_LEN_IOCTL];
    VCI_uiEncodeIoctl(b, sizeof b, VCI_tIoctl{link, code, in1, in2});
    return Bytes(b, b + sizeof b);
}

Bytes copMsg(const CopRequest& s) {
    std::vector<VCI_tExpResp> exp;
    std::vector<Bytes> ids(s.expected.size());
    for (size_t i = 0; i < s.expected.size(); ++i) {
        const CopRequest::Exp& e = s.expected[i];
        for (uint32_t id : e.uniqueIds) {
            uint8_t b[4];
            VCI_vPutBe32(b, id);
            ids[i].insert(ids[i].end(), b, b + 4);
        }
        exp.push_back(VCI_tExpResp{e.type, e.acceptanceId, uint32_t(e.pairs.size() / 2),
                                   uint32_t(e.uniqueIds.size()), e.pairs.data(), ids[i].data()});
    }
    VCI_tCop c{};
    c.link = s.link;
    c.hCoP = s.hCoP;
    c.delay = s.delay;
    c.numSendCycles = s.sendCycles;
    c.numRecvCycles = s.recvCycles;
    c.txFlags = s.txFlags;
    c.copType = s.copType;
    c.request = s.request.data();
    c.requestLen = uint32_t(s.request.size());
    c.tempParams = s.tempParams.data();
    c.tempParamsLen = uint32_t(s.tempParams.size());
    c.numExpResp = uint8_t(exp.size());
    Bytes out(VCI_uiSizeCop(c, exp.data()));
    VCI_uiEncodeCop(out.data(), out.size(), c, exp.data());
    return out;
}

Bytes paramMsg(uint8_t link, uint32_t hCoP, uint8_t type, const Bytes& data, uint32_t numUrid) {
    Bytes out(VCI_LEN_PARAM_HEADER + data.size());
    VCI_uiEncodeParam(out.data(), out.size(),
                      VCI_tParam{link, hCoP, type, uint32_t(data.size()), numUrid, data.data()});
    return out;
}

Bytes filterMsg(uint8_t link, const Bytes& records, uint8_t selector) {
    Bytes out{VCI_CMD_FILTER, link, selector, 0, 0, 0, 0};
    VCI_vPutBe32(out.data() + 3, uint32_t(records.size()));
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

} // namespace vtest
