// The dual-port-RAM back-end of the SScan API (letters A, C, V): its row.
#pragma once
#include "legacysscan/sscan_objects.h"

const SScanLinkRow* SScanDprRow();
