/*
 * What naming a fault in module code and fencing the host's text buffers need of the system: a
 * fault handler that reports and ends the process, standard output written out line by line, and
 * pages of memory of which one can be made no-access. One file per platform implements it.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

/* A fault as the handler sees it. */
struct Fault {
    const char* signal;    /* "SIGSEGV", "SIGBUS", "SIGILL" or "SIGFPE", the same names in both builds */
    uintptr_t instruction; /* the address of the faulting instruction */
    uintptr_t address;     /* the address an access fault touched; 0 where the system gives none */
};

/*
 * Called inside the fault handler, so it may use only async-signal-safe calls: writes the report
 * into `out` (at most `size` bytes) and returns its length, or 0 for a fault it does not report,
 * which then goes on as it would have without the handler.
 */
using FaultReporter = size_t (*)(const Fault& fault, char* out, size_t size);

/*
 * Installs the handler for the process: natively for SIGSEGV, SIGBUS, SIGILL and SIGFPE on an
 * alternate stack, on Windows for the matching exceptions. A reported fault writes its report to
 * standard error and ends the process with `status`.
 */
void catch_faults(FaultReporter reporter, int status);

/* Standard output written out at every line (at every write where the C library cannot do lines). */
void line_buffered_stdout();

/* The size of a page as memory protection counts it. */
size_t page_size();

/* `count` pages of zero-filled read-write memory, or null. */
void* map_pages(size_t count);

/* Makes one page of map_pages' memory no-access; false when the system refuses. */
bool fence_page(void* page);

void unmap_pages(void* pages, size_t count);

/* The memory a loaded library occupies, [begin, end); `inside` is one of its records. */
bool library_span(void* library, const void* inside, uintptr_t& begin, uintptr_t& end);

} // namespace platform
