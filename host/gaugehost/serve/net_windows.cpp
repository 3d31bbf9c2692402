/*
 * The server's sockets on Windows: WSAPoll, ioctlsocket for non-blocking mode, and
 * SO_EXCLUSIVEADDRUSE for the listening socket.
 */
#include "net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace serve::net {

// The serve::net calls on Winsock, where a Socket is cast back to a SOCKET, failures show as
// SOCKET_ERROR or INVALID_SOCKET, and the reason comes from WSAGetLastError instead of errno.
// Connections are switched to non-blocking, polled, then read or written until WSAEWOULDBLOCK,
// which receive and send_some turn into their "none now" values. A self-connected datagram socket
// lets one thread interrupt another's poll through wake, and the woken side calls drain. Winsock
// has to be started before any of this runs.
bool set_nonblocking(Socket socket)
{
    u_long on = 1;
    return ioctlsocket(SOCKET(socket), FIONBIO, &on) == 0;
}

bool poll_sockets(std::vector<PollEntry>& entries, int timeout_ms)
{
    std::vector<WSAPOLLFD> fds(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        fds[i] = { .fd = SOCKET(entries[i].socket),
                   .events = short(entries[i].write ? POLLWRNORM : POLLRDNORM),
                   .revents = 0 };
    // On failure the entries keep the ready values they came with, so they mean nothing after a
    // false.
    if (WSAPoll(fds.data(), ULONG(fds.size()), timeout_ms) == SOCKET_ERROR)
        return false;
    // Winsock sets POLLHUP, POLLERR or POLLNVAL unasked, so a closed or failed socket also comes
    // back ready and its owner gets to see the error.
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i].ready = fds[i].revents != 0;
    return true;
}

long receive(Socket socket, char* into, size_t size)
{
    const int got = recv(SOCKET(socket), into, int(size), 0);
    if (got >= 0)
        return long(got);
    // WSAGetLastError holds the thread's last Winsock error, so it is asked before another socket
    // call can replace it.
    return WSAGetLastError() == WSAEWOULDBLOCK ? -1 : -2;
}

long send_some(Socket socket, const char* from, size_t size)
{
    const int sent = send(SOCKET(socket), from, int(size), 0);
    if (sent >= 0)
        return long(sent);
    // A full send buffer gives 0, so the caller keeps its bytes and waits for writability; -1
    // means the connection is lost.
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

void shut(Socket socket)
{
    shutdown(SOCKET(socket), SD_BOTH);
}

void shut_write(Socket socket)
{
    shutdown(SOCKET(socket), SD_SEND);
}

void close_socket(Socket socket)
{
    closesocket(SOCKET(socket));
}

bool make_waker(Socket& socket)
{
    const SOCKET made = ::socket(AF_INET, SOCK_DGRAM, 0);
    // SOCKET is unsigned, so a test for a negative value would never be true.
    if (made == INVALID_SOCKET)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(made, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(made, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        connect(made, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(made);
        return false;
    }
    socket = Socket(made);
    return set_nonblocking(socket);
}

void wake(Socket waker)
{
    const char byte = 1;
    send(SOCKET(waker), &byte, 1, 0);
}

void drain(Socket waker)
{
    char bytes[64];
    // Each wake is a datagram of its own, so several wakes take several reads; the loop ends when
    // none is left and the non-blocking read fails.
    while (recv(SOCKET(waker), bytes, sizeof bytes, 0) > 0) {}
}

void exclusive_listener(Socket socket)
{
    const BOOL yes = TRUE;
    // This has to come before bind to have effect. SO_REUSEADDR would not do here: on Windows it
    // lets a second socket bind a port that is already in use.
    setsockopt(SOCKET(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}

bool connect_loopback(int port, Socket& socket)
{
    const SOCKET made = ::socket(AF_INET, SOCK_STREAM, 0);
    if (made == INVALID_SOCKET)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(u_short(port));
    if (connect(made, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(made);
        return false;
    }
    socket = Socket(made);
    return true;
}

bool address_in_use(const std::string& address, int port)
{
    sockaddr_storage storage{};
    int length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // The text is tried as IPv4, then as IPv6. A host name parses as neither and gives false,
    // since nothing is looked up.
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(u_short(port));
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(u_short(port));
        length = sizeof *v6;
    } else {
        return false;
    }
    const SOCKET probe = ::socket(storage.ss_family, SOCK_STREAM, 0);
    if (probe == INVALID_SOCKET)
        return false;
    exclusive_listener(Socket(probe));
    // The probe is bound but never listens, and closing it frees the port for the real listener.
    // The error is read before closesocket.
    const bool in_use =
        bind(probe, reinterpret_cast<sockaddr*>(&storage), length) != 0 && WSAGetLastError() == WSAEADDRINUSE;
    closesocket(probe);
    return in_use;
}

} // namespace serve::net
