/*
 * Creates and frees the engine-board state attached to a device and installs the hook that fetches
 * debug data. Other code gets the board through a lookup that yields null unless the device also
 * has an IP link.
 */
#include "legacysl/sivci_link.h"

#include "legacysl/sivci_monitoring.h"
#include "legacysl/toolkit_client.h"

#include "legacyfw/tcp_wrappers.h"

namespace {

void fetchHook(SIFSDevice* device) {
    FetchDebugData(device);
}

} // namespace

SIVCIBoard* SIVCIBoardOf(SIFSDevice* device) {
    return device && device->ipLink ? device->board : nullptr;
}

SIStatus SIVCINewBoard(SIFSDevice* device) {
    if (!device) return SI_INVALID_PARAMETER;
    SIVCIBoard* board = OSNew<SIVCIBoard>();
    // Attached before the lock is made, so SIVCIFreeBoard can still release the board after
    // SI_NO_MEMORY.
    device->board = board;
    if (!board) return SI_NO_MEMORY;
    board->linkLock = OSCreateLock();
    if (!board->linkLock) return SI_NO_MEMORY;
    board->receiveTimeoutMs = SIVCI_DEFAULT_RECEIVE_TIMEOUT_MS;
    SIVCIEngineBoardPorts(nullptr, &board->debugPort);
    device->fetchDebugData.store(fetchHook);
    return SI_OK;
}

void SIVCIFreeBoard(SIFSDevice* device) {
    if (!device || !device->board) return;
    SIVCIBoard* board = device->board;
    ToolkitStop(device);
    OSTerminateThread(&board->debugThread);
    OSCloseHandleRef(&board->monitoringThread);
    OSCloseEvent(board->monitoringEvent);
    OSDeleteLock(board->linkLock);
    OSFree(board->flashDirectory);
    OSFree(board->restartFile);
    OSFree(board->restartImage);
    delete board;
    device->board = nullptr;
}
