// The TCP contract of the platform layer: one I/O thread runs every connection's resolve, connect, send,
// receive and close; results reach the owner through a listener called on that thread. The Asio back end
// lives in net/asio/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine::net
{

// Socket errors by this platform's names (TcpErrorName gives the text written to logs).
enum class ETcpError
{
    Success = 0,
    OperationAborted,
    ConnectionRefused,
    ConnectionReset,
    ConnectionAborted,
    TimedOut,
    HostNotFound,
    TryAgain,
    NoData,
    HostUnreachable,
    NetworkUnreachable,
    NetworkDown,
    NotConnected,
    Shutdown,
    WouldBlock,
    AddressNotAvailable,
    AddressFamilyNotSupported,
    AccessDenied,
    InvalidArgument,
    MessageSize,
    NoBufferSpace,
    Interrupted,
    IsConnected,
    SocketError, // anything else; the native code tells which
    Count,
};

// "ConnectionRefused", "OperationAborted", ...; "SocketError" for values out of range.
std::string_view TcpErrorName(ETcpError a_eError);
// The error of a native errno value (EAGAIN and EWOULDBLOCK are both WouldBlock).
ETcpError TcpErrorFromErrno(int a_nErrno);

// Where in a connection's life an error arose.
enum class ETcpStage
{
    Resolve,  // the host name gave no address
    SetUp,    // the socket could not be created or configured, or the address is malformed
    Connect,  // the connection attempt failed
    Transfer, // a send or receive failed
};

struct TcpStatus
{
    ETcpError error = ETcpError::Success;
    ETcpStage stage = ETcpStage::Transfer;
    int nativeCode = 0;  // errno, or the resolver's code; 0 on success
    std::string message; // the platform's text of the error; empty on success

    bool Ok() const { return error == ETcpError::Success; }
};

struct TcpEndpoint
{
    std::string host; // a host name, or a literal IPv4 (or IPv6) address
    bool isDomain = false;
    int port = 0;
};

// What the receive handler asks for next.
enum class EReceiveNext
{
    Continue,     // start the next receive
    Stop,         // stop receiving; the connection stays open
    StopAndClose, // stop and close the connection (bad input); the generation stays the same
};

// The owner of a connection. Every call runs on the I/O thread, one at a time, and only for the connection's
// current generation: completions of an older generation are dropped before they get here.
class ITcpListener
{
public:
    virtual ~ITcpListener() = default;
    // The connection attempt of generation a_nGeneration ended; a_strRemote is "address:port" on success.
    // Receiving starts after this returns when the attempt succeeded.
    virtual void OnTcpConnected(std::uint64_t a_nGeneration, const TcpStatus& a_status,
                                std::string_view a_strRemote) = 0;
    // One queued frame was written whole (or failed). a_frame is the frame as queued.
    virtual void OnTcpSent(std::uint64_t a_nGeneration, const TcpStatus& a_status,
                           std::span<const std::uint8_t> a_frame) = 0;
    // Bytes arrived. An empty a_bytes with a good status: the peer closed the connection.
    virtual EReceiveNext OnTcpReceived(std::uint64_t a_nGeneration, const TcpStatus& a_status,
                                       std::span<const std::uint8_t> a_bytes) = 0;
};

// The outcome of the zero-byte probe send.
enum class EProbe
{
    Ok,         // the send succeeded
    WouldBlock, // EAGAIN / EWOULDBLOCK: counted as connected
    Error,      // another socket error (nativeCode says which)
    NoSocket,   // nothing opened yet (resolving, or never opened)
    Closed,     // the native socket was closed
};

struct TcpProbe
{
    EProbe result = EProbe::NoSocket;
    int nativeCode = 0;
    std::string text;
};

// One connection slot, reused across connections. Each Open starts a new generation; Close ends it. All the
// work is posted to the I/O thread, so every method may be called from any thread (in practice the main
// thread). A connection keeps a weak reference to its listener: the owner may go away at any time.
class TcpConnection
{
public:
    virtual ~TcpConnection() = default;
    // Ends any earlier connection and starts a new one: resolve (a host name), create the socket with
    // keep-alive, connect asynchronously; after success receives run one at a time into a buffer of
    // a_nReceiveBuffer bytes. Returns the new generation (never 0). Failures arrive in OnTcpConnected.
    virtual std::uint64_t Open(const TcpEndpoint& a_endpoint, int a_nReceiveBuffer) = 0;
    // Queues one frame (a_head then a_body, copied now); frames are written whole and in order. Without an
    // open connection the frame fails with NotConnected through OnTcpSent.
    virtual void Send(std::span<const std::uint8_t> a_head, std::span<const std::uint8_t> a_body) = 0;
    // Ends the current generation (nothing of it reaches the listener afterwards) and closes the socket.
    virtual void Close() = 0;
    // The zero-byte non-blocking send, run on the I/O thread (the caller waits for it); the socket's mode
    // is not changed. Must not be called from a listener with a lock the I/O thread needs.
    virtual TcpProbe Probe() = 0;
    // The latest generation handed out (0 before the first Open). Any thread.
    virtual std::uint64_t Generation() const = 0;
};

// Resolves a host name to literal addresses, or fails with a status. Runs on the I/O thread.
using TcpResolver =
    std::function<TcpStatus(std::string_view a_strHost, int a_nPort, std::vector<std::string>& a_addresses)>;

// The I/O thread and the connections it runs. Destroying the service closes every connection still open and
// joins the thread; connections that outlive it do nothing more.
class TcpService
{
public:
    virtual ~TcpService() = default;
    virtual std::shared_ptr<TcpConnection> CreateConnection(std::weak_ptr<ITcpListener> a_listener) = 0;
    // Replaces host-name resolution (a test seam); null restores the system resolver. Any thread.
    virtual void SetResolver(TcpResolver a_resolver) = 0;
    // True on the service's I/O thread.
    virtual bool IsIoThread() const = 0;
};

// A new service with its own I/O thread (Asio on this platform). SIGPIPE is ignored from then on.
std::unique_ptr<TcpService> CreateTcpService();
// The process-wide service, created on first use. Any thread.
TcpService& GetTcpService();

} // namespace engine::net
