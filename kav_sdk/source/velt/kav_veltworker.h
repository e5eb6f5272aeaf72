// Private to the kit: how the Velt server and both ends of a connection start
// and end their worker threads. Not public API.
#ifndef KAV_VELTWORKER_H
#define KAV_VELTWORKER_H

#include <cstdint>

#include "kav_osthread.h"

namespace kav {
namespace veltworker {

// Where a worker's reports say they come from, and what they say.
struct StartTexts {
    const char* sourceFile;
    const char* function;
    const char* noThread;   // code 6: the thread object cannot be made
    const char* notStarted; // code 2: the thread does not start
};

// Makes a thread that is not deleted on its own and starts it with the
// stack size given, into *slot. 0 on success; otherwise the failure is
// reported, *slot is left null and the report's code returned.
int Start(kavOsThread** slot, kavOsThreadProcedure procedure, void* userData, uint32_t stackSize,
          const StartTexts& texts);

// Stops and joins the worker in *slot, if any, deletes it and empties the
// slot.
void Stop(kavOsThread** slot);

} // namespace veltworker
} // namespace kav

#endif // KAV_VELTWORKER_H
