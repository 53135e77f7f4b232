/*
 * Translates errno values into the platform's socket error numbers by a linear search of a single
 * table, keeps the last error per thread, and gives system text for a socket error through the
 * first errno mapped to it.
 */
#include "platform/SocketErrors.h"

#include <cerrno>
#include <cstring>

namespace {
// thread_local, so each thread sees only its own last error.
thread_local int lastSocketError = 0;

struct ErrnoMapping {
  int errnoValue;
  int socketError;
};

// Several errno values share one socket error; reverse lookups take the first row, so WSAEACCES
// reads as EACCES text.
constexpr ErrnoMapping kMappings[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEWOULDBLOCK},  // a connect in progress is would-block on the platform
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EMSGSIZE, WSAEMSGSIZE},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {EHOSTDOWN, WSAEHOSTUNREACH},
};
}  // namespace

int socketErrorFromErrno(int errnoValue) {
  if (errnoValue == 0) return 0;
  for (const ErrnoMapping& mapping : kMappings) {
    if (mapping.errnoValue == errnoValue) return mapping.socketError;
  }
  // Any errno not in the table becomes WSAEINVAL.
  return WSAEINVAL;
}

int WSAGetLastError() { return lastSocketError; }

void WSASetLastError(int error) { lastSocketError = error; }

const char* socketErrorText(int error) {
  for (const ErrnoMapping& mapping : kMappings) {
    if (mapping.socketError == error) return std::strerror(mapping.errnoValue);
  }
  // A socket error with no table row, such as WSAEINPROGRESS, gives "unknown error".
  return error == 0 ? "no error" : "unknown error";
}
