/*
 * Interrupts on Windows: a console control handler, which the system calls on a thread of its
 * own. It ends the children itself, under a lock so that the handle is not closed meanwhile, and sets
 * an event for a waiting watch. When the console closes, the system ends the program once the
 * handler returns, so the handler waits a little for the program to clean up.
 */
#include "interrupt.h"

#include <windows.h>

namespace platform {

namespace {

constexpr int interrupt_status = 130;
constexpr DWORD close_wait_ms = 4000;

volatile LONG noted = 0;
HANDLE wake = nullptr;
HANDLE cleaned = nullptr;
HANDLE children[max_interrupted_children] = {};
CRITICAL_SECTION child_lock;
bool catching = false;

BOOL WINAPI on_control(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    InterlockedExchange(&noted, 1);
    EnterCriticalSection(&child_lock);
    for (HANDLE child : children)
        if (child)
            TerminateProcess(child, interrupt_status);
    LeaveCriticalSection(&child_lock);
    SetEvent(wake);
    if (event == CTRL_CLOSE_EVENT)
        WaitForSingleObject(cleaned, close_wait_ms);
    return TRUE;
}

BOOL WINAPI fail(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    ExitProcess(interrupt_status);
}

} // namespace

void catch_interrupts()
{
    if (!wake) {
        InitializeCriticalSection(&child_lock);
        wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        cleaned = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    InterlockedExchange(&noted, 0);
    ResetEvent(wake);
    ResetEvent(cleaned);
    SetConsoleCtrlHandler(on_control, TRUE);
    catching = true;
}

void release_interrupts()
{
    if (!catching)
        return;
    SetConsoleCtrlHandler(on_control, FALSE);
    SetEvent(cleaned);
    catching = false;
}

int interrupted()
{
    return noted ? interrupt_status : 0;
}

void interrupt_ends(intptr_t process)
{
    if (!wake || !process)
        return;
    EnterCriticalSection(&child_lock);
    for (HANDLE& child : children)
        if (!child) {
            child = reinterpret_cast<HANDLE>(process);
            break;
        }
    if (noted)
        TerminateProcess(reinterpret_cast<HANDLE>(process), interrupt_status);
    LeaveCriticalSection(&child_lock);
}

void interrupt_spares(intptr_t process)
{
    if (!wake)
        return;
    EnterCriticalSection(&child_lock);
    for (HANDLE& child : children)
        if (child == reinterpret_cast<HANDLE>(process))
            child = nullptr;
    LeaveCriticalSection(&child_lock);
}

intptr_t interrupt_wake()
{
    return catching ? reinterpret_cast<intptr_t>(wake) : 0;
}

void fail_on_interrupt()
{
    SetConsoleCtrlHandler(fail, TRUE);
}

} // namespace platform
