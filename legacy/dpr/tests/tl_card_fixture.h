// A TL-mode card over a guarded window of the test's own: the back-end's rows installed, the
// card context made by the layer's resource allocation (its PC-side rings included, no poll
// thread), the local-slave flag set. The test plays the slave by writing the window.
#pragma once
#include "guarded_window.h"

#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_backend_rows.h"

#include "legacydrv/tl_process_state.h"
#include "legacydrv/tl_resources.h"

#include <gtest/gtest.h>
#include <memory>

namespace dprtest {

class TlCardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TLResetProcessState();
        DPRInstallBackendRows();
    }
    void TearDown() override {
        TLReleaseResources(device_.get());
        TLResetProcessState();
    }

    // A card of `letter` with `channels` channel areas; false when the layer refused it.
    bool makeCard(uint16_t letter, uint16_t channels) {
        device_->letter = letter;
        device_->dprWindow = window_.window();
        TLCardContext* card = nullptr;
        if (TLAllocateResources(device_.get(), 0, channels, &card) != 0) return false;
        device_->cardDpr = card;
        device_->localSlave = 1;
        return true;
    }
    TLDeviceContext* dev() { return device_.get(); }
    TLCardContext* card() { return device_->cardDpr; }
    uint8_t* window() { return window_.window(); }

    GuardedWindow window_;
    std::unique_ptr<TLDeviceContext> device_ = std::make_unique<TLDeviceContext>();
};

} // namespace dprtest
