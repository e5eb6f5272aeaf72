/*
 * Starts and ends a worker thread through a caller's slot, which afterwards either owns one
 * started thread or is null.
 */
#include "velt/kav_veltworker.h"

#include <new>

#include "kav_error.h"

namespace kav {
namespace veltworker {

int Start(kavOsThread** slot, kavOsThreadProcedure procedure, void* userData, uint32_t stackSize,
          const StartTexts& texts)
{
    *slot = new (std::nothrow) kavOsThread(procedure, userData, false);
    if (*slot == nullptr)
        return kavErrorReport(kavErrorCreate(6, texts.noThread, texts.sourceFile, texts.function, __LINE__));
    if (!(*slot)->Start(stackSize)) {
        // A thread that did not start is deleted without a Stop, and the slot is emptied so that a
        // later Stop finds nothing to do.
        delete *slot;
        *slot = nullptr;
        return kavErrorReport(kavErrorCreate(2, texts.notStarted, texts.sourceFile, texts.function, __LINE__));
    }
    return 0;
}

void Stop(kavOsThread** slot)
{
    if (*slot == nullptr)
        return;
    (*slot)->Stop();
    delete *slot;
    *slot = nullptr;
}

} // namespace veltworker
} // namespace kav
