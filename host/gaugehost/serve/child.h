/*
 * The panel's worker process as the server sees it: a program started with its standard input,
 * output and error on pipes of the server's own, read and written a byte string at a time. One
 * file per platform: posix_spawn natively, CreateProcess with inherited pipe handles on Windows.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace serve {

/* A pipe's end: a file descriptor natively, a HANDLE on Windows; -1 when closed. */
using PipeEnd = intptr_t;
constexpr PipeEnd no_pipe = -1;

struct Child {
    intptr_t process = -1;    /* the pid natively, the process HANDLE on Windows */
    PipeEnd input = no_pipe;  /* its standard input, written by us */
    PipeEnd output = no_pipe; /* its standard output, read by us */
    PipeEnd errors = no_pipe; /* its standard error, read by us */
};

/*
 * Starts `program` with the one argument `word`, in the current folder, in a process group of its
 * own, so that a Ctrl-C at the terminal reaches the server alone; false with the reason.
 */
bool start_child(const std::string& program, const std::string& word, Child& child, std::string& error);

/* Bytes read into `into`, at most `size`; 0 at the end of the pipe or on an error. Blocks. */
size_t read_pipe(PipeEnd end, char* into, size_t size);
/* Writes all of it; false when the reader is gone. */
bool write_pipe(PipeEnd end, const char* bytes, size_t size);
void close_pipe(PipeEnd& end);

/* Ends the child at once, if it still runs. */
void kill_child(const Child& child);
/* Waits for the child to end and says how: "status 3", "signal 11" or the exception's code. */
int wait_child(Child& child, std::string& how);

/* In the worker: its standard input and output, the pipes of the server. */
PipeEnd own_input();
PipeEnd own_output();

} // namespace serve
