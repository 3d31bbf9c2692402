/*
 * Faults and fenced pages on Windows: an unhandled-exception filter, VirtualAlloc and
 * VirtualProtect, and the loaded image's size from its headers. Exceptions are named by the
 * signals the native build reports for the same faults, so both builds print the same.
 */
#include "fault.h"

#include <windows.h>

#include <cstdio>

namespace platform {

namespace {

FaultReporter reporter = nullptr;
int exit_status = 0;
LPTOP_LEVEL_EXCEPTION_FILTER previous = nullptr;
char report[2048];

const char* signal_name(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "SIGSEGV";
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "SIGBUS";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION: return "SIGILL";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK: return "SIGFPE";
    }
    return nullptr;
}

/* An exception it does not report goes to the filter that was there before, else on as unhandled. */
LONG WINAPI on_exception(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    const char* signal = signal_name(record->ExceptionCode);
    const bool access = record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
                        record->ExceptionCode == EXCEPTION_IN_PAGE_ERROR;
    if (signal) {
        const Fault fault{
            .signal = signal,
            .instruction = reinterpret_cast<uintptr_t>(record->ExceptionAddress),
            .address =
                access && record->NumberParameters >= 2 ? uintptr_t(record->ExceptionInformation[1]) : 0,
        };
        if (const size_t length = reporter(fault, report, sizeof report); length > 0) {
            DWORD wrote = 0;
            WriteFile(GetStdHandle(STD_ERROR_HANDLE), report, DWORD(length), &wrote, nullptr);
            TerminateProcess(GetCurrentProcess(), UINT(exit_status));
        }
    }
    return previous ? previous(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

void catch_faults(FaultReporter report_with, int status)
{
    reporter = report_with;
    exit_status = status;
    previous = SetUnhandledExceptionFilter(on_exception);
}

/* The C library here has no line buffering (it takes _IOLBF for full buffering), so no buffering. */
void line_buffered_stdout()
{
    setvbuf(stdout, nullptr, _IONBF, 0);
}

size_t page_size()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

/* One allocation of the whole run: the system hands out address space 64 KiB at a time. */
void* map_pages(size_t count)
{
    return VirtualAlloc(nullptr, count * page_size(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

bool fence_page(void* page)
{
    DWORD was = 0;
    return VirtualProtect(page, page_size(), PAGE_NOACCESS, &was) != 0;
}

void unmap_pages(void* pages, size_t)
{
    VirtualFree(pages, 0, MEM_RELEASE);
}

bool library_span(void* library, const void*, uintptr_t& begin, uintptr_t& end)
{
    const auto* base = static_cast<const uint8_t*>(library);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    begin = reinterpret_cast<uintptr_t>(base);
    end = begin + nt->OptionalHeader.SizeOfImage;
    return true;
}

} // namespace platform
