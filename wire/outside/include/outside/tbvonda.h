/* The VCI's board library: transceivers, multiplexer, K-Line pins and pull-ups, programming
 * voltage, Ethernet switch and the resource locks shared between the board's processes.
 * Every operation returns 1 on success, any other value is a failure. */
#ifndef VCI_TBVONDA_H
#define VCI_TBVONDA_H

#ifdef __cplusplus
extern "C" {
#endif

/* Resources of LockResource / UnlockResource. */
#define TBV_RES_KLINE1 0
#define TBV_RES_KLINE2 1
#define TBV_RES_CAN1 2
#define TBV_RES_CAN2 3

int LockResource(int resource);
int UnlockResource(int resource);
int LockResourceOBDPin(int pin);
int UnlockResourceOBDPin(int pin);
int InitMux(void);
int CAN1TranceiverCtrl(int on);
int CAN2TranceiverCtrl(int on);
int CAN2LSTranceiverCtrl(int on);
int CAN2MuxCtrl(int setup);
int EnableCAN(int on);
int EnableCAN2(int mode); /* 1 high speed, 2 low speed, 0 off */
int SetKLine1Pin(int pin);
int SetKLine2Pin(int pin);
int SetKLine1Pullup(int on);
int SetKLine2Pullup(int on);
int SetupVProg(int level); /* 0 off, 1 16000 mV, 2 20000 mV */
int EnableVProgKLine1(int on);
int EnableVProgKLine2(int on);
int SetAuxValueResetCPLD06(int value);
int EnableEthernet(int on);

#ifdef __cplusplus
}
#endif

#endif
