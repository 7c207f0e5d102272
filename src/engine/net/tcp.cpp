// The TCP contract's platform-neutral half: the error-name table, errno mapping and the process-wide service.
#include "engine/net/tcp.h"

#include <array>
#include <cerrno>
#include <mutex>

namespace engine::net
{

namespace
{

// Gives the TCP code one error vocabulary and one shared service. An errno value goes through
// TcpErrorFromErrno to an ETcpError, which TcpErrorName then uses as an index into this table. The
// names must therefore keep the enum's order, with SocketError last because it doubles as the
// fallback text. GetTcpService stands apart and creates its service on the first call.
constexpr std::array<std::string_view, static_cast<size_t>(ETcpError::Count)> kErrorNames = {
    "Success",
    "OperationAborted",
    "ConnectionRefused",
    "ConnectionReset",
    "ConnectionAborted",
    "TimedOut",
    "HostNotFound",
    "TryAgain",
    "NoData",
    "HostUnreachable",
    "NetworkUnreachable",
    "NetworkDown",
    "NotConnected",
    "Shutdown",
    "WouldBlock",
    "AddressNotAvailable",
    "AddressFamilyNotSupported",
    "AccessDenied",
    "InvalidArgument",
    "MessageSize",
    "NoBufferSpace",
    "Interrupted",
    "IsConnected",
    "SocketError",
};

} // namespace

std::string_view TcpErrorName(ETcpError a_eError)
{
    // A negative value wraps to a huge size_t, so the one comparison below rejects both ends of
    // the range.
    const auto i = static_cast<size_t>(a_eError);
    return i < kErrorNames.size() ? kErrorNames[i] : kErrorNames.back();
}

// HostNotFound, TryAgain and NoData are never returned here.
ETcpError TcpErrorFromErrno(int a_nErrno)
{
    switch (a_nErrno)
    {
    case 0:
        return ETcpError::Success;
    case ECANCELED:
        return ETcpError::OperationAborted;
    case ECONNREFUSED:
        return ETcpError::ConnectionRefused;
    case ECONNRESET:
        return ETcpError::ConnectionReset;
    case ECONNABORTED:
        return ETcpError::ConnectionAborted;
    case ETIMEDOUT:
        return ETcpError::TimedOut;
    case EHOSTUNREACH:
        return ETcpError::HostUnreachable;
    case ENETUNREACH:
        return ETcpError::NetworkUnreachable;
    case ENETDOWN:
        return ETcpError::NetworkDown;
    case ENOTCONN:
        return ETcpError::NotConnected;
    case EPIPE:
    case ESHUTDOWN:
        return ETcpError::Shutdown;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both constants are equal, this label would be a duplicate case and fail to compile.
    case EWOULDBLOCK:
#endif
    // A non-blocking connect still under way counts as WouldBlock, not as a failure.
    case EINPROGRESS:
    case EALREADY:
        return ETcpError::WouldBlock;
    case EADDRNOTAVAIL:
        return ETcpError::AddressNotAvailable;
    case EAFNOSUPPORT:
        return ETcpError::AddressFamilyNotSupported;
    case EACCES:
    case EPERM:
        return ETcpError::AccessDenied;
    case EINVAL:
    case EBADF:
    case ENOTSOCK:
        return ETcpError::InvalidArgument;
    case EMSGSIZE:
        return ETcpError::MessageSize;
    case ENOBUFS:
    case ENOMEM:
        return ETcpError::NoBufferSpace;
    case EINTR:
        return ETcpError::Interrupted;
    case EISCONN:
        return ETcpError::IsConnected;
    default:
        return ETcpError::SocketError;
    }
}

// Initialization of a function-local static is thread-safe, so concurrent first callers get the
// same service.
TcpService& GetTcpService()
{
    // Lives until static destruction, which closes what is left and joins the I/O thread.
    static std::unique_ptr<TcpService> s_service = CreateTcpService();
    return *s_service;
}

} // namespace engine::net
