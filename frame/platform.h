/*
 * The two platform macros of the contract: the calling convention of every routine that crosses
 * between host and module, and the mark on the module's two exported records.
 */
#pragma once

/* The host calls gauge code, and gauge code calls the host, with stdcall on 32-bit Windows. */
#if defined(_WIN32) && defined(__i386__)
#define GAUGE_CALL __stdcall
#else
#define GAUGE_CALL
#endif

/*
 * On Windows the module's .def file lists the exports by ordinal, so the records need no mark;
 * natively everything is hidden by -fvisibility=hidden and the version script but these two.
 */
#if defined(_WIN32)
#define MODULE_EXPORT
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif
