#include "tkserver/channel_list.h"

#include <cstddef>
#include <new>

namespace tk {

CChannel::CChannel() = default;
CChannel::~CChannel() = default;

bool CChannel::Lock(const char*) {
    return true;
}

void CChannel::Unlock() {}

void CChannel::SelectDevice(CDevice* device, bool autoselected) {
    (autoselected ? autoselected_ : selected_) = device;
}

void CChannel::DeselectDevice(bool autoselected) {
    (autoselected ? autoselected_ : selected_) = nullptr;
}

CDevice* CChannel::GetSelectedDevice(bool autoselected) {
    return autoselected && autoselected_ ? autoselected_ : selected_;
}

bool CChannel::HasAutoselection() const {
    return autoselected_ != nullptr;
}

bool CChannel::HasSelectedDevice() const {
    return selected_ != nullptr;
}

void CChannel::AbortConnection(bool) {
    clientProcessId_ = 0;
}

void CChannel::Connection(uint32_t processId, bool, bool) {
    clientProcessId_ = processId;
}

bool CChannel::IsClientProcessAlive() {
    return false;
}

bool CChannel::IsClientProcessDead() {
    return false;
}

bool CChannel::HasClient() const {
    return clientProcessId_ != 0;
}

bool CChannel::IsConnected() const {
    return clientProcessId_ != 0;
}

uint32_t CChannel::GetClientProcessId() const {
    return clientProcessId_;
}

void CChannel::StartKeepalive() {}
void CChannel::StopKeepalive() {}
void CChannel::TriggerKeepalive() {}

void CChannel::SetChannelNumber(int32_t n) {
    number_ = n;
}

CChannelList::CChannelList(int32_t count) {
    if (count < 1 || count > 99) return;
    channels_ = new (std::nothrow) CChannel[size_t(count)];
    if (!channels_) return;
    count_ = count;
    for (int32_t i = 0; i < count_; ++i)
        channels_[i].SetChannelNumber(i);
}

CChannelList::~CChannelList() {
    delete[] channels_;
}

CChannel* CChannelList::GetChannel(int32_t n) {
    return n >= 0 && n < count_ ? &channels_[n] : nullptr;
}

void CChannelList::SetAutoselection(int32_t, int32_t, int32_t) {}
void CChannelList::ResetAutoselection() {}

bool CChannelList::CheckAutoselection() {
    return false;
}

void CChannelList::RemoveDevice(CDevice*) {}

bool CChannelList::StartProcessCheck() {
    return true;
}

void CChannelList::StopProcessCheck() {}

} // namespace tk
