/* The SAE J2534 02.02 functions: no open or close, no baud rate at connect, no device id. The
 * records and result codes are those of the 04.04 header. */
#ifndef J2534_J2534_0202_H
#define J2534_J2534_0202_H

#define J2534_OMIT_0404_PROTOTYPES
#include "j2534/j2534.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The five 04.04 functions of a device are three here; the other nine come from j2534.h. */
uint32_t PassThruConnect(uint32_t ProtocolID, uint32_t Flags, uint32_t* pChannelID) J2534_NOEXCEPT;
uint32_t PassThruSetProgrammingVoltage(uint32_t PinNumber, uint32_t Voltage) J2534_NOEXCEPT;
uint32_t PassThruReadVersion(char* pFirmwareVersion, char* pDllVersion,
                             char* pApiVersion) J2534_NOEXCEPT;

/* Pointer types of the functions whose arguments differ from 04.04; the others keep theirs. */
typedef uint32_t (*PTCONNECT0202)(uint32_t, uint32_t, uint32_t*);
typedef uint32_t (*PTSETPROGRAMMINGVOLTAGE0202)(uint32_t, uint32_t);
typedef uint32_t (*PTREADVERSION0202)(char*, char*, char*);

#ifdef __cplusplus
}
#endif

#endif
