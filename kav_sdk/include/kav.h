#ifndef KAV_H
#define KAV_H

// Every public header of the kit.
#include "kav_flags.h"

#endif
