/*
 * The server's sockets natively: poll(2), MSG_NOSIGNAL writes, fcntl for non-blocking mode.
 */
#include "net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace serve::net {

// These functions put the serve::net calls on POSIX sockets, casting the opaque Socket back to an
// int descriptor. A connection is made non-blocking, waited on through poll_sockets, then read
// with receive or written with send_some, whose return codes fold errno into "none now" and
// "error". The waker is a socket placed among the polled ones: wake makes it readable from another
// thread, and drain empties it so that the next poll can block again. No state is kept between
// calls. Setting O_NONBLOCK reads the flags first so that the others survive.
bool set_nonblocking(Socket socket)
{
    const int flags = fcntl(int(socket), F_GETFL, 0);
    return flags >= 0 && fcntl(int(socket), F_SETFL, flags | O_NONBLOCK) == 0;
}

bool poll_sockets(std::vector<PollEntry>& entries, int timeout_ms)
{
    std::vector<pollfd> fds(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        fds[i] = { .fd = int(entries[i].socket),
                   .events = short(entries[i].write ? POLLOUT : POLLIN),
                   .revents = 0 };
    const int count = poll(fds.data(), nfds_t(fds.size()), timeout_ms);
    // A signal that interrupts the wait is no failure: the call returns true early, without
    // writing the ready flags.
    if (count < 0)
        return errno == EINTR;
    // Hang-up and error bits are reported even when not asked for, so any bit counts as ready and
    // the next read or write finds out which it was.
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i].ready = fds[i].revents != 0;
    return true;
}

long receive(Socket socket, char* into, size_t size)
{
    const ssize_t got = recv(int(socket), into, size, 0);
    if (got >= 0)
        return long(got);
    // A signal counts as "none now", so the caller tries again later instead of dropping the
    // connection; 0 stays reserved for the peer's end of stream.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : -2;
}

long send_some(Socket socket, const char* from, size_t size)
{
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed raises SIGPIPE, which by
    // default ends the process.
    const ssize_t sent = send(int(socket), from, size, MSG_NOSIGNAL);
    if (sent >= 0)
        return long(sent);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

void shut(Socket socket)
{
    // The descriptor stays open and still needs close_socket.
    shutdown(int(socket), SHUT_RDWR);
}

void shut_write(Socket socket)
{
    shutdown(int(socket), SHUT_WR);
}

void close_socket(Socket socket)
{
    close(int(socket));
}

bool make_waker(Socket& socket)
{
    const int made = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (made < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The order matters: bind with port 0 lets the system pick a free port, getsockname writes
    // that port into address, and connect then aims the socket at itself.
    if (bind(made, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(made, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        connect(made, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(made);
        return false;
    }
    socket = Socket(made);
    // drain depends on this: its loop ends when a read would block.
    return set_nonblocking(socket);
}

void wake(Socket waker)
{
    const char byte = 1;
    // The result may be ignored: a send that finds the buffer full means unread bytes are already
    // there to wake the poll.
    [[maybe_unused]] const ssize_t sent = send(int(waker), &byte, 1, MSG_NOSIGNAL);
}

void drain(Socket waker)
{
    char bytes[64];
    while (recv(int(waker), bytes, sizeof bytes, 0) > 0) {}
}

void exclusive_listener(Socket socket)
{
    const int yes = 1;
    setsockopt(int(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

bool connect_loopback(int port, Socket& socket)
{
    const int made = ::socket(AF_INET, SOCK_STREAM, 0);
    if (made < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    if (connect(made, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(made);
        return false;
    }
    socket = Socket(made);
    return true;
}

bool address_in_use(const std::string& address, int port)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        length = sizeof *v6;
    } else {
        return false;
    }
    const int probe = ::socket(storage.ss_family, SOCK_STREAM, 0);
    if (probe < 0)
        return false;
    // The probe takes the same option as the real listener, so a port merely in TIME_WAIT is not
    // reported as in use.
    exclusive_listener(Socket(probe));
    // errno is read before close can change it. Another failure, such as a port that needs
    // privileges, gives false.
    const bool in_use =
        bind(probe, reinterpret_cast<sockaddr*>(&storage), length) != 0 && errno == EADDRINUSE;
    close(probe);
    return in_use;
}

} // namespace serve::net
