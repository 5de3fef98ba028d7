/* The version word of the engine link. The engine, its CAN driver and the PC library each
 * report it, and both ends of the link refuse a peer whose word differs. Plain C, so the
 * driver's header and the kernel module can use it too. */
#ifndef VERSION_VERSION_H
#define VERSION_VERSION_H

#define VCI_VERSION_WORD 0x01081000u

#endif
