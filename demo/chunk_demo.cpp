// Demo of the engine link on loopback: a stand-in engine answers a version IOCTL over the
// chunk channel, and the PC side prints what it decoded.
#include "qclComm.h"
#include "vci_msg.h"

#include <cstdio>
#include <thread>

int main() {
    CSocket_SetPrinter(nullptr);
    CSocket server{}, engine{}, pc{};
    if (qclServerOpen(&server, 0, 1, "127.0.0.1") != QCL_OK) {
        fprintf(stderr, "cannot open a loopback server\n");
        return 1;
    }
    // The server was opened without a fixed port, so the number in use is read back here for the
    // client's connect below.
    uint16_t port = CSocket_LocalPort(&server);

    std::thread engineThread([&] {
        if (qclServerWaitForNewChannel(&server, &engine) != QCL_OK)
            return;
        QclChunkRecord* rec = nullptr;
        int r = 0;
        // A receive may return 0 without a record; it is repeated up to ten times, while a record
        // or any nonzero result ends the loop.
        for (int i = 0; i < 10 && r == 0 && !rec; ++i)
            r = qclRecvChunk(&engine, &rec, QCL_MODE_WAIT);
        VCI_tPcMsg msg{};
        // rec is still null when no chunk came, so it is tested before its payload is decoded.
        // Anything but a version IOCTL gets no answer, and main then keeps rc at 1.
        if (rec && VCI_eDecodePcMsg(rec->payload, rec->length, &msg) == VCI_DEC_OK &&
            msg.cmd == VCI_CMD_IOCTL && msg.ioctl.code == VCI_IOCTL_VERSION) {
            uint8_t out[VCI_LEN_IOR];
            size_t n = VCI_uiEncodeIor(out, sizeof out,
                                       VCI_tIor{msg.ioctl.link, msg.ioctl.code, QCL_VERSION,
                                                0x2C050600});
            qclSendDataChunk(&engine, uint32_t(n), out);
        }
        qclFreeChunkRecord(rec);
    });

    int rc = 1;
    if (qclOpenChannel(&pc, 0, port, "127.0.0.1") == QCL_OK) {
        uint8_t req[VCI_LEN_IOCTL];
        size_t n = VCI_uiEncodeIoctl(req, sizeof req,
                                     VCI_tIoctl{VCI_LINK_ENGINE, VCI_IOCTL_VERSION, 0, 0});
        qclSendDataChunk(&pc, uint32_t(n), req);
        uint8_t* answer = nullptr;
        int len = 0;
        for (int i = 0; i < 10 && len == 0; ++i)
            len = qclRecvDataChunk(&pc, &answer, QCL_MODE_WAIT);
        VCI_tEngineMsg m{};
        if (len > 0 && VCI_eDecodeEngineMsg(answer, size_t(len), &m) == VCI_DEC_OK &&
            m.type == VCI_CMD_IOR) {
            printf("engine link on 127.0.0.1:%u: version 0x%08X, date word 0x%08X\n", port,
                   m.ior.result1, m.ior.result2);
            // Success needs the same QCL_VERSION that the engine thread put into result1, so the
            // value has crossed the link and both codecs.
            rc = m.ior.result1 == QCL_VERSION ? 0 : 1;
        }
        qclReleaseDataChunk(answer);
    }
    // The thread works on server and engine by reference, so it must end before they are closed;
    // destroying a thread still joinable would also terminate the program.
    engineThread.join();
    qclCloseChannel(&pc);
    qclCloseChannel(&engine);
    qclServerClose(&server);
    return rc;
}
