/*
 * The probe on Windows: the thread suspended for a moment and its context read.
 */
#include "thread_probe.h"

#include <windows.h>

namespace platform {

ThreadProbe probe_this_thread()
{
    // GetCurrentThread's pseudo-handle would mean whichever thread uses it, so a real handle is
    // opened by id; a failure leaves 0.
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, GetCurrentThreadId());
    return { .handle = reinterpret_cast<uintptr_t>(thread) };
}

uintptr_t instruction_now(const ThreadProbe& probe)
{
    const auto thread = reinterpret_cast<HANDLE>(probe.handle);
    // A thread probing itself would stop here and never reach its own ResumeThread.
    if (!thread || SuspendThread(thread) == DWORD(-1))
        return 0;
    CONTEXT context{};
    // GetThreadContext fills only the parts asked for here; the control part holds the instruction
    // pointer.
    context.ContextFlags = CONTEXT_CONTROL;
    uintptr_t instruction = 0;
    if (GetThreadContext(thread, &context)) {
#if defined(_WIN64)
        instruction = uintptr_t(context.Rip);
#else
        instruction = uintptr_t(context.Eip);
#endif
    }
    ResumeThread(thread);
    return instruction;
}

void release_probe(ThreadProbe& probe)
{
    if (probe.handle)
        CloseHandle(reinterpret_cast<HANDLE>(probe.handle));
    // A second release then closes nothing, and instruction_now answers 0.
    probe.handle = 0;
}

} // namespace platform
