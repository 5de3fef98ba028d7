// The frame of the driver stand-in's tests: a private simulation folder, device markers, boards
// made in the test process (the test plays the card's side through the board file) and short
// forms of the requests.
#pragma once
#include "windrv/windrv.h"

#include "dprsim/board_file.h"
#include "outside/win_device.h"
#include "testkit/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace windrvtest {

// Gives each test a new folder and points VCI_SIM_DIR at it, so that markers, boards and logs of
// one test do not reach another. A test usually writes its markers and boards first, then opens a
// device and sends requests; writePort() goes through transfer(), and that through control().
// TearDown closes the handles while the boards and the folder still exist, as members are
// destroyed after it.
class WindrvTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        setenv("VCI_SIM_DIR", dir_.path().c_str(), 1);
        // The journal outlives a single test, and one test judges its whole content.
        windrv::clearJournal();
    }
    void TearDown() override {
        for (int32_t h : handles_)
            windev_close(h);
        unsetenv("VCI_SIM_DIR");
    }

    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next call. An existing marker is overwritten.
    void marker(const std::string& name, const std::string& text = "") {
        std::ofstream(dir_.file(name)) << text;
    }
    dprsim::BoardFile& board(unsigned number, unsigned pages, uint16_t config = 0) {
        dprsim::BoardSpec spec;
        spec.board = number;
        spec.pages = pages;
        spec.config = config;
        // The number goes into both addresses, so board 1 reports 0xE001 and 0xFEB00001.
        spec.ioBase = 0xE000 + number;
        spec.memoryAddress = 0xFEB00000u + number;
        auto b = dprsim::BoardFile::createAside(dprsim::boardFilePath(dir_.path(), number), spec);
        EXPECT_TRUE(b && b->publish());
        boards_.push_back(std::move(b));
        // The reference stays valid when more boards are added, because the vector moves pointers
        // and not the boards.
        return *boards_.back();
    }
    int32_t open(const char* name) {
        const int32_t h = windev_open(name);
        if (h >= 0) handles_.push_back(h);
        return h;
    }
    static bool control(int32_t h, uint32_t code, const void* in, uint32_t inSize, void* out,
                        uint32_t outSize) {
        uint32_t returned = 0;
        return windev_control(h, code, in, inSize, out, outSize, &returned) == 1;
    }
    // The count is in units of the request, bytes or words. Reads fill the buffer behind data
    // although it is const here.
    static WinDprTransfer record(uint32_t offset, const void* data, uint32_t count) {
        return WinDprTransfer{offset, WinDevAddr(uintptr_t(data)), count};
    }
    static bool transfer(int32_t h, uint32_t code, uint32_t offset, const void* data,
                         uint32_t count) {
        const WinDprTransfer t = record(offset, data, count);
        return control(h, code, &t, sizeof t, nullptr, 0);
    }
    // The board counts from 0 here and in map(), but from 1 in board().
    static bool writePort(int32_t h, uint32_t port, uint16_t value, unsigned board = 0) {
        return transfer(h, WIN_DPR_PORT_WRITE + board * WIN_DPR_BOARD2, port, &value, 1);
    }
    static uint8_t* map(int32_t h, unsigned board = 0) {
        WinDevAddr a = 0;
        if (!control(h, WIN_DPR_MAP_WINDOW + board * WIN_DPR_BOARD2, nullptr, 0, &a, sizeof a))
            return nullptr;
        return reinterpret_cast<uint8_t*>(uintptr_t(a));
    }
    // A missing file reads as an empty string.
    std::string file(const std::string& name) const {
        std::ifstream in(dir_.file(name), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Declared before the boards, so the folder is destroyed after them.
    testkit::CTempDir dir_{"windrv_"};
    std::vector<std::unique_ptr<dprsim::BoardFile>> boards_;
    std::vector<int32_t> handles_;
};

} // namespace windrvtest
