// The rows of the serial and slave-link back-ends of the SScan API.
#pragma once
#include "legacysscan/sscan_objects.h"

extern const SScanLinkRow kSScanSioRow;
extern const SScanLinkRow kSScanFSRow;
