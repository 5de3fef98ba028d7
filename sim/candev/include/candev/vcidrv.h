// The VCI's CAN driver in user space. "/dev/can/0" and "/dev/can/1" are reached through
// functions that mirror open, ioctl and close; each open device is a participant of one bus of
// canbusd (buses "can0" and "can1", or the names in VCI_CAN0_BUS / VCI_CAN1_BUS; the daemon's
// socket is "$VCI_SIM_DIR/canbusd.sock").
//
// The device keeps the driver's behaviour as the engine relies on it:
// - TRANSMIT queues the records on the bus; each comes back through RECEIVE as its
//   confirmation (the record as sent, txStatus and timestamp filled in, direction 0) once the
//   bus has carried it. A full transmit window refuses with EAGAIN.
// - RECEIVE hands out one record per call: a confirmation or a received frame (direction 1);
//   nothing waiting is -1 with EAGAIN.
// - Timestamps are microseconds of the time of day since the zero time (SET_ZERO_TIME, in
//   seconds; 0 until set), wrapping at 32 bits; frames keep the time they completed on the bus.
// - SET_BUSPARAMS records the values and applies them as given: the bus runs at the bit rate
//   canbusd was started with. SET_MODE and SET_OPTION are recorded.
// - CLEAR_TX forgets the frames not yet confirmed: frames already on the simulated bus still
//   complete, but their confirmations are not handed out.
// - When the daemon goes away TRANSMIT and RECEIVE fail with EIO and the bus state is bus-off,
//   until the device joins the restarted daemon again (tried at the next TRANSMIT or RECEIVE).
#pragma once
#include "outside/can_driver.h"

#include <cstdint>

// -1 with errno (ENODEV unknown device, EBUSY already open, ENXIO no bus to join), else a
// descriptor for vcidrv_ioctl / vcidrv_close.
int vcidrv_open(const char* path, int flags);
// 0, or -1 with errno (EBADF, ENOTTY unknown request, EFAULT missing argument, EINVAL bad
// argument, EAGAIN nothing to receive / transmit window full, EIO bus gone).
int vcidrv_ioctl(int fd, unsigned long request, void* arg);
int vcidrv_close(int fd);
// The socket to wait on for the device's next record (readable when a frame or confirmation
// may be there), or -1 when it has none.
int vcidrv_pollFd(int fd);
// Whether a record is there already without the socket becoming readable.
bool vcidrv_hasRecord(int fd);
// Microseconds until a record read already can be received (its frame ends on the bus then:
// the device joins with early delivery, so confirmations and frames come at their end on the
// device's own clock, not at the daemon's next wake-up): 0 when one can be now, UINT64_MAX
// when none is read already.
uint64_t vcidrv_nextRecordInUs(int fd);

// Test controls, by controller number (0 = "/dev/can/0", 1 = "/dev/can/1").
namespace candev {

struct ControllerView {
    bool open = false;
    bool busParamsSet = false;
    CanBusParamsArg busParams{};
    uint32_t busParamsCalls = 0;
    uint8_t mode = CAN_MODE_NORMAL;
    uint32_t optionCalls = 0;
    uint32_t clearTxCalls = 0;
    uint32_t zeroTimeS = 0;
    uint32_t txFrames = 0; // records handed to the bus
};

ControllerView controller(int c);
// The version GET_VERSION reports (CAN_DRV_VERSION unless set).
void setDriverVersion(uint32_t version);
// The bus state GET_BUS_STATE reports while the bus is there (0 unless set).
void setBusState(int c, uint8_t state);
// The next n frames handed to TRANSMIT are not sent; each comes back as a failed confirmation.
void failNextTransmits(int c, int n);
// While set, TRANSMIT refuses with EAGAIN.
void refuseTransmits(int c, bool refuse);
// Back to the start values (devices stay as they are).
void resetControls();

} // namespace candev
