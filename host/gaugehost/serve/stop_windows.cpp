/*
 * Stopping on Windows: the system calls a console control handler on a thread of its own for
 * Ctrl-C, Ctrl-Break and the console closing.
 */
#include "stop.h"

#include <windows.h>

namespace serve {

namespace {

std::function<void()> on_stop;

BOOL WINAPI note_control(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    on_stop();
    return TRUE;
}

} // namespace

StopSignal::StopSignal(std::function<void()> stop)
{
    on_stop = std::move(stop);
    SetConsoleCtrlHandler(note_control, TRUE);
}

StopSignal::~StopSignal()
{
    SetConsoleCtrlHandler(note_control, FALSE);
}

} // namespace serve
