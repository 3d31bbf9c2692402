/*
 * What the server's connections need of the system's sockets, beside what the HTTP library does:
 * non-blocking reads and writes, a poll over many sockets, a socket that wakes the poll, the
 * listening socket's options (a port is never shared) and what a failed bind ran into. One file
 * per platform.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace serve::net {

/* A socket as the library's socket_t holds it: an int natively, a SOCKET on Windows. */
using Socket = uintptr_t;

struct PollEntry {
    Socket socket;
    bool write = false; /* wait until it takes more, instead of until it has some */
    bool ready = false; /* out: readable (or writable), or closed or failed */
};

/* Before the first call: natively nothing; on Windows the socket library, which the HTTP library
 * started already. */
bool set_nonblocking(Socket socket);
/* Waits at most `timeout_ms` for any of `entries`; false when the poll failed. */
bool poll_sockets(std::vector<PollEntry>& entries, int timeout_ms);
/* Bytes read (> 0), 0 at the end, -1 for none now, -2 on an error. */
long receive(Socket socket, char* into, size_t size);
/* Bytes written (>= 0; 0 for none now), or -1 on an error. */
long send_some(Socket socket, const char* from, size_t size);
/* Ends both directions at once, so a thread blocked on it returns. */
void shut(Socket socket);
/* Ends this side's writing: the client reads the answer, then its end. */
void shut_write(Socket socket);
void close_socket(Socket socket);

/* A datagram socket on 127.0.0.1 that sends to itself: a byte sent wakes a poll on it. */
bool make_waker(Socket& socket);
void wake(Socket waker);
void drain(Socket waker);

/* The listening socket's options: natively SO_REUSEADDR alone, which lets a port in TIME_WAIT be
 * bound again but never two listeners share it; on Windows SO_EXCLUSIVEADDRUSE. */
void exclusive_listener(Socket socket);
/* A connection to a port of 127.0.0.1, blocking, for the tests' and the benchmark's own clients. */
bool connect_loopback(int port, Socket& socket);

/* Whether a bind of this address and port fails because it is in use. */
bool address_in_use(const std::string& address, int port);

} // namespace serve::net
