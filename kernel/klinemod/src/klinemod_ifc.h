/* The device interface of the K-Line module: open, release and the ioctl dispatcher, shared by
 * the kernel shell and the user-space port. The caller serialises ioctls (one mutex). */
#ifndef KLINEMOD_IFC_H
#define KLINEMOD_IFC_H

#include "klinemod_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the line of a device (0 or 1); *ppstLine is the open file's line. 0 or an error. */
int ifc_open(unsigned int line, kl_line** ppstLine);
/* Closes the line; 0 in every case. */
int ifc_release(kl_line* pstLine);
/* One ioctl; arg is the caller's address (or value). 0, -1 or -14; unknown numbers 0. */
long ifc_ioctl(kl_line* pstLine, unsigned int cmd, uintptr_t arg);

#ifdef __cplusplus
}
#endif

#endif /* KLINEMOD_IFC_H */
