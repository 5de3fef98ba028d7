#include "Participant.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace canbus {

AParticipant::~AParticipant() {
    if (fd_ >= 0) ::close(fd_);
}

void AParticipant::peerGone() {
    // Nothing can reach the peer any more: whatever waits for it is discarded.
    inputEnded_ = true;
    outputBroken_ = true;
    queue_.clear();
    framesQueued_ = 0;
    queuedBytes_ = 0;
    dropsUnreported_ = false;
    outBuf_.clear();
    outPos_ = 0;
    onPeerGone();
}

void AParticipant::onReadable() {
    if (dead_ || inputEnded_) return;
    uint8_t buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n < 0) {
        peerGone();
        return;
    }
    if (n == 0) {
        inputEnded_ = true;
        onEndOfInput();
        return;
    }
    if (!closing_) onBytes(buf, size_t(n));
}

void AParticipant::hangUp() {
    // Data sent before the hang-up is still read; after the end of input nobody is left.
    if (inputEnded_ || closing_)
        peerGone();
    else
        onReadable();
}

bool AParticipant::wantsOutput() const {
    return !dead_ && !outputBroken_ &&
           (outPos_ < outBuf_.size() || !queue_.empty() || dropsUnreported_);
}

void AParticipant::queueFrame(const CanFrame& f) {
    if (dead_ || closing_ || outputBroken_) return;
    if (framesQueued_ >= hub_.options().rxQueue) {
        ++dropped_;
        dropsUnreported_ = true;
        return;
    }
    OutItem item;
    item.kind = OutItem::Kind::Frame;
    item.frame = f;
    push(std::move(item));
    ++framesQueued_;
}

void AParticipant::queueTxDone(uint32_t tag, CanResult status, const CanFrame& f) {
    // Never dropped: a sender counts on one answer per frame, and the tx window bounds them.
    if (dead_ || outputBroken_) return;
    OutItem item;
    item.kind = OutItem::Kind::TxDone;
    item.frame = f;
    item.tag = tag;
    item.status = status;
    push(std::move(item));
}

void AParticipant::queueRaw(std::string bytes) {
    if (dead_ || outputBroken_) return;
    OutItem item;
    item.kind = OutItem::Kind::Raw;
    item.raw = std::move(bytes);
    push(std::move(item));
}

void AParticipant::push(OutItem item) {
    queuedBytes_ += bytesOf(item);
    queue_.push_back(std::move(item));
}

void AParticipant::flush() {
    while (!dead_ && !outputBroken_) {
        if (outPos_ == outBuf_.size()) {
            outBuf_.clear();
            outPos_ = 0;
            while (!queue_.empty() && outBuf_.size() < kChunkBytes) {
                const OutItem& item = queue_.front();
                if (item.kind == OutItem::Kind::Frame) --framesQueued_;
                encode(item, outBuf_);
                queuedBytes_ -= bytesOf(item);
                queue_.pop_front();
            }
            // Drops are reported once the reader has caught up to half the queue.
            if (dropsUnreported_ && framesQueued_ <= hub_.options().rxQueue / 2) {
                encodeOverrun(dropped_, outBuf_);
                dropsUnreported_ = false;
            }
            if (outBuf_.empty()) break;
        }
        const ssize_t w = ::send(fd_, outBuf_.data() + outPos_, outBuf_.size() - outPos_,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (w <= 0) {
            peerGone();
            break;
        }
        outPos_ += size_t(w);
    }
    // One attempt only: a peer that broke the protocol gets no time to hold the daemon up.
    if (closing_) dead_ = true;
}

} // namespace canbus
