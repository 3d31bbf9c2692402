/*
 * Interrupts for a program that must clean up before it ends (gaugehost test, with its host
 * processes and scratch folder): SIGINT, SIGTERM and SIGHUP natively, Ctrl-C, Ctrl-Break and the
 * console closing on Windows. While they are caught, one is noted, wakes a waiting watch and ends
 * the child processes named, and the program ends itself when it has cleaned up. One file per
 * platform.
 */
#pragma once

#include <cstdint>

namespace platform {

/* From here on interrupts are noted instead of ending the program; the note starts cleared. */
void catch_interrupts();

/* Interrupts act as before catch_interrupts again; the note stays. */
void release_interrupts();

/* 0 while none came; else the exit status to end with: 128 + the signal natively, 130 on Windows. */
int interrupted();

/* The most child processes an interrupt ends at once, for a run of that many in parallel. */
constexpr int max_interrupted_children = 256;

/*
 * A child process an interrupt also ends (natively its process id, on Windows its handle), until
 * interrupt_spares names it; any thread may name one. One named after an interrupt came is ended at
 * once.
 */
void interrupt_ends(intptr_t process);
void interrupt_spares(intptr_t process);

/*
 * What becomes ready when an interrupt comes, for a wait on it beside other things: natively the
 * read end of a pipe, on Windows an event. -1 natively, null on Windows, when not caught.
 */
intptr_t interrupt_wake();

/*
 * For a program that has nothing to clean up: an interrupt ends it with status 130, as the default
 * action does natively (where this does nothing); Windows' default handler would exit with 0.
 */
void fail_on_interrupt();

} // namespace platform
