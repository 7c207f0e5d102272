// The TCP back end on standalone Asio: one io_context run by one I/O thread for every connection. All the
// state of a connection is touched only on that thread; the caller-facing methods post work to it.
#include "engine/net/tcp.h"

#include <asio.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <sys/socket.h>
#include <thread>

namespace engine::net
{

namespace
{

using asio::ip::tcp;

// What the connections of one service share; it outlives the service while connections hold it.
struct IoCore
{
    asio::io_context io;
    // Holds the default id, which matches no running thread, until the I/O thread stores its own.
    std::atomic<std::thread::id> ioThread{};
    std::atomic<bool> stopped{false};
    // Guards resolver, which SetResolver writes from the caller's thread and _Open reads on the
    // I/O thread.
    std::mutex resolverMutex;
    TcpResolver resolver;
};

// One shared success value, so reporting success does not build a new status with its strings each
// time.
const TcpStatus& OkStatus()
{
    static const TcpStatus s_ok;
    return s_ok;
}

TcpStatus StatusOf(const asio::error_code& a_ec, ETcpStage a_eStage)
{
    TcpStatus s;
    s.stage = a_eStage;
    if (!a_ec)
        return s;
    s.nativeCode = a_ec.value();
    s.message = a_ec.message();
    // Tested before the category because operation_aborted is itself a system error (ECANCELED)
    // and would otherwise go through the errno table. The resolver codes and eof belong to other
    // categories, so they are compared one by one.
    if (a_ec == asio::error::operation_aborted)
        s.error = ETcpError::OperationAborted;
    else if (a_ec.category() == asio::system_category())
        s.error = TcpErrorFromErrno(a_ec.value());
    else if (a_ec == asio::error::host_not_found)
        s.error = ETcpError::HostNotFound;
    else if (a_ec == asio::error::host_not_found_try_again)
        s.error = ETcpError::TryAgain;
    else if (a_ec == asio::error::no_data)
        s.error = ETcpError::NoData;
    else if (a_ec == asio::error::eof)
        s.error = ETcpError::Shutdown;
    else
        s.error = ETcpError::SocketError;
    return s;
}

TcpStatus Failure(ETcpError a_eError, ETcpStage a_eStage, int a_nNative, std::string a_strMessage)
{
    TcpStatus s;
    s.error = a_eError;
    s.stage = a_eStage;
    s.nativeCode = a_nNative;
    s.message = std::move(a_strMessage);
    return s;
}

// Caller-facing methods post lambdas that hold a shared_ptr to the connection, so it must be
// created by make_shared and stays alive until its pending work has run. A generation number ties
// each callback to the Open it came from.
class AsioConnection final : public TcpConnection, public std::enable_shared_from_this<AsioConnection>
{
public:
    AsioConnection(std::shared_ptr<IoCore> a_core, std::weak_ptr<ITcpListener> a_listener)
        : m_core(std::move(a_core)), m_listener(std::move(a_listener))
    {
    }

    std::uint64_t Open(const TcpEndpoint& a_endpoint, int a_nReceiveBuffer) override
    {
        // Every Open and Close raises the number at once, on the caller's thread. Open, Close,
        // Open gives 1, 2, 3, and when the work for 1 finally runs it sees 3 and does nothing. 0
        // is left to mean no connection.
        const std::uint64_t gen = m_nGeneration.fetch_add(1, std::memory_order_acq_rel) + 1;
        _Post([self = shared_from_this(), gen, ep = a_endpoint, n = a_nReceiveBuffer]
              { self->_Open(gen, ep, n); });
        return gen;
    }

    void Send(std::span<const std::uint8_t> a_head, std::span<const std::uint8_t> a_body) override
    {
        // Head and body are copied into one frame, so the caller may reuse its memory as soon as
        // Send returns and both parts go out together, with no other frame between them.
        std::vector<std::uint8_t> frame = _TakeBuffer();
        frame.reserve(a_head.size() + a_body.size());
        frame.insert(frame.end(), a_head.begin(), a_head.end());
        frame.insert(frame.end(), a_body.begin(), a_body.end());
        _Post([self = shared_from_this(), f = std::move(frame)]() mutable { self->_Send(std::move(f)); });
    }

    void Close() override
    {
        // Raised before the teardown is posted: from this moment _Current fails for the old
        // generation, so handlers that have yet to check it stay silent.
        m_nGeneration.fetch_add(1, std::memory_order_acq_rel);
        _Post([self = shared_from_this()] { self->_Teardown(); });
    }

    TcpProbe Probe() override
    {
        // On the I/O thread the answer is computed directly; waiting for a posted task there would
        // block the very thread that has to run it.
        if (m_core->ioThread.load() == std::this_thread::get_id())
            return _Probe();
        if (m_core->stopped.load())
            return {EProbe::Closed, 0, "the I/O service has stopped"};
        // Shared with the task because the wait may give up after two seconds; a late answer then
        // still has a live promise to write to.
        auto promise = std::make_shared<std::promise<TcpProbe>>();
        std::future<TcpProbe> result = promise->get_future();
        _Post([self = shared_from_this(), promise] { promise->set_value(self->_Probe()); });
        if (result.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
            return {EProbe::Error, ETIMEDOUT, "the I/O thread did not answer the probe"};
        return result.get();
    }

    std::uint64_t Generation() const override { return m_nGeneration.load(std::memory_order_acquire); }

    // Ends the connection for good (the service is going away). I/O thread.
    void Shutdown()
    {
        m_nGeneration.fetch_add(1, std::memory_order_acq_rel);
        _Teardown();
    }

private:
    template <class F>
    void _Post(F&& a_f)
    {
        // Once the service has stopped nothing runs the io_context, so the work is dropped here.
        if (!m_core->stopped.load(std::memory_order_acquire))
            asio::post(m_core->io, std::forward<F>(a_f));
    }

    // A generation is current while no later Open or Close was asked for.
    bool _Current(std::uint64_t a_nGen) const
    {
        // The first test ties the handler to the connection set up on the I/O thread, the second
        // to the latest request of the caller. They differ between a Close or Open call and the
        // moment its posted work runs.
        return a_nGen == m_nIoGen && a_nGen == m_nGeneration.load(std::memory_order_acquire);
    }

    std::vector<std::uint8_t> _TakeBuffer()
    {
        std::lock_guard lock(m_freeMutex);
        if (m_free.empty())
            return {};
        std::vector<std::uint8_t> b = std::move(m_free.back());
        m_free.pop_back();
        // clear keeps the capacity, which is the point of recycling the buffers.
        b.clear();
        return b;
    }
    void _GiveBuffer(std::vector<std::uint8_t>&& a_buf)
    {
        std::lock_guard lock(m_freeMutex);
        // At most 8 buffers are kept; a further one is left with its owner and freed there.
        if (m_free.size() < 8)
            m_free.push_back(std::move(a_buf));
    }

    void _NotifyConnected(std::uint64_t a_nGen, const TcpStatus& a_status, std::string_view a_strRemote)
    {
        if (!_Current(a_nGen))
            return;
        if (auto l = m_listener.lock())
            l->OnTcpConnected(a_nGen, a_status, a_strRemote);
    }

    void _Open(std::uint64_t a_nGen, const TcpEndpoint& a_ep, int a_nReceiveBuffer)
    {
        if (a_nGen != m_nGeneration.load(std::memory_order_acquire))
            return; // superseded before it ran
        // Ends the previous connection and sets m_nIoGen to 0, so the new generation must be
        // stored after it. It must also be stored before the first _NotifyConnected, which would
        // drop the report otherwise.
        _Teardown();
        m_nIoGen = a_nGen;
        m_bClosed = false;
        // Sized once per connection; a size of 0 or less falls back to 1024 bytes.
        m_receive.resize(static_cast<size_t>(a_nReceiveBuffer > 0 ? a_nReceiveBuffer : 1024));
        if (a_ep.port <= 0 || a_ep.port > 65535)
        {
            _NotifyConnected(a_nGen,
                             Failure(ETcpError::InvalidArgument, ETcpStage::SetUp, EINVAL,
                                     "port " + std::to_string(a_ep.port) + " is outside 1..65535"),
                             {});
            return;
        }
        if (!a_ep.isDomain)
        {
            _ConnectTo(a_nGen, a_ep.host, a_ep.port);
            return;
        }
        // The resolver is copied under the lock and called outside it, so a slow lookup does not
        // hold up SetResolver. The call runs on the I/O thread, and all other connections wait
        // until it returns.
        TcpResolver seam;
        {
            std::lock_guard lock(m_core->resolverMutex);
            seam = m_core->resolver;
        }
        if (seam)
        {
            std::vector<std::string> addresses;
            TcpStatus st = seam(a_ep.host, a_ep.port, addresses);
            st.stage = ETcpStage::Resolve;
            if (st.Ok() && addresses.empty())
                st = Failure(ETcpError::HostNotFound, ETcpStage::Resolve, 0, "no address for " + a_ep.host);
            if (!st.Ok())
            {
                _NotifyConnected(a_nGen, st, {});
                return;
            }
            // The first address is the one tried, and it must be a numeric IP address because
            // _ConnectTo does no name lookup.
            _ConnectTo(a_nGen, addresses.front(), a_ep.port);
            return;
        }
        // Kept as a member so that _Teardown can cancel a lookup in progress.
        m_resolver.emplace(m_core->io);
        m_resolver->async_resolve(
            a_ep.host, std::to_string(a_ep.port), tcp::resolver::numeric_service,
            [self = shared_from_this(), a_nGen,
             host = a_ep.host](const asio::error_code& a_ec, const tcp::resolver::results_type& a_results)
            {
                if (!self->_Current(a_nGen))
                    return;
                if (a_ec || a_results.empty())
                {
                    self->_NotifyConnected(a_nGen,
                                           a_ec ? StatusOf(a_ec, ETcpStage::Resolve)
                                                : Failure(ETcpError::HostNotFound, ETcpStage::Resolve, 0,
                                                          "no address for " + host),
                                           {});
                    return;
                }
                self->_Connect(a_nGen, a_results.begin()->endpoint());
            });
    }

    void _ConnectTo(std::uint64_t a_nGen, const std::string& a_strAddress, int a_nPort)
    {
        asio::error_code ec;
        const asio::ip::address address = asio::ip::make_address(a_strAddress, ec);
        if (ec)
        {
            TcpStatus st = StatusOf(ec, ETcpStage::SetUp);
            // Replaces the generic system text with one that shows the rejected address; the error
            // code stays.
            st.message = "\"" + a_strAddress + "\" is not an IP address";
            _NotifyConnected(a_nGen, st, {});
            return;
        }
        _Connect(a_nGen, tcp::endpoint(address, static_cast<unsigned short>(a_nPort)));
    }

    void _Connect(std::uint64_t a_nGen, const tcp::endpoint& a_to)
    {
        asio::error_code ec;
        m_socket.emplace(m_core->io);
        // Opened explicitly, with the protocol of the target (IPv4 or IPv6), because keep-alive
        // can be set only on an open socket.
        m_socket->open(a_to.protocol(), ec);
        if (!ec)
            m_socket->set_option(asio::socket_base::keep_alive(true), ec);
        if (ec)
        {
            const TcpStatus st = StatusOf(ec, ETcpStage::SetUp);
            m_socket.reset();
            _NotifyConnected(a_nGen, st, {});
            return;
        }
        m_socket->async_connect(
            a_to,
            [self = shared_from_this(), a_nGen, a_to](const asio::error_code& a_ec)
            {
                // Closing the socket completes this handler with an abort error; the generation
                // check keeps that from being reported as a failed connection.
                if (!self->_Current(a_nGen))
                    return;
                if (a_ec)
                {
                    self->_NotifyConnected(a_nGen, StatusOf(a_ec, ETcpStage::Connect), {});
                    return;
                }
                self->m_bConnected = true;
                const std::string remote = a_to.address().to_string() + ":" + std::to_string(a_to.port());
                self->_NotifyConnected(a_nGen, OkStatus(), remote);
                // The listener may have called Close or Open inside the callback, so the
                // generation is checked again before reading starts.
                if (self->_Current(a_nGen) && self->m_socket)
                    self->_Receive(a_nGen);
            });
    }

    // Keeps one read outstanding: the next begins after the listener has returned, since all reads
    // share m_receive. The span passed to the listener is therefore valid during the callback and
    // not after it.
    void _Receive(std::uint64_t a_nGen)
    {
        m_socket->async_read_some(
            asio::buffer(m_receive),
            [self = shared_from_this(), a_nGen](const asio::error_code& a_ec, size_t a_nBytes)
            {
                if (!self->_Current(a_nGen))
                    return;
                auto l = self->m_listener.lock();
                if (!l)
                    return;
                // The peer's orderly end is reported as success with an empty span. Reading stops,
                // but the socket stays open until it is closed from this side.
                if (a_ec == asio::error::eof)
                {
                    l->OnTcpReceived(a_nGen, OkStatus(), {});
                    return;
                }
                if (a_ec)
                {
                    l->OnTcpReceived(a_nGen, StatusOf(a_ec, ETcpStage::Transfer), {});
                    return;
                }
                const EReceiveNext next = l->OnTcpReceived(
                    a_nGen, OkStatus(), std::span<const std::uint8_t>(self->m_receive.data(), a_nBytes));
                if (a_nBytes == 0)
                    return;
                if (next == EReceiveNext::Continue && self->_Current(a_nGen) && self->m_socket)
                    self->_Receive(a_nGen);
                else if (next == EReceiveNext::StopAndClose && self->m_nIoGen == a_nGen)
                    self->_CloseSocket();
            });
    }

    void _Send(std::vector<std::uint8_t>&& a_frame)
    {
        // Send carries no generation, so a frame goes to whatever connection the I/O thread has
        // when this runs.
        const std::uint64_t gen = m_nIoGen;
        if (!m_socket || !m_bConnected || gen == 0)
        {
            // With a generation but no usable socket (still connecting, failed or closed) the
            // listener is told. After a teardown gen is 0 and the frame is dropped without a
            // report.
            if (gen != 0 && _Current(gen))
                if (auto l = m_listener.lock())
                    l->OnTcpSent(gen,
                                 Failure(ETcpError::NotConnected, ETcpStage::Transfer, ENOTCONN,
                                         "the socket is not connected"),
                                 a_frame);
            _GiveBuffer(std::move(a_frame));
            return;
        }
        m_sendQueue.push_back(std::move(a_frame));
        // A write in progress takes the next frame itself from _OnWritten.
        if (!m_bWriting)
            _WriteNext(gen);
    }

    // Expects a non-empty queue and no write in progress. async_write may need several partial
    // writes, and two at once could mix the bytes of their frames.
    void _WriteNext(std::uint64_t a_nGen)
    {
        m_bWriting = true;
        std::vector<std::uint8_t> frame = std::move(m_sendQueue.front());
        m_sendQueue.pop_front();
        // The bytes stay where they are while the vector moves into the handler.
        const asio::const_buffer bytes(frame.data(), frame.size());
        asio::async_write(*m_socket, bytes,
                          [self = shared_from_this(), a_nGen,
                           f = std::move(frame)](const asio::error_code& a_ec, size_t) mutable
                          { self->_OnWritten(a_nGen, a_ec, std::move(f)); });
    }

    void _OnWritten(std::uint64_t a_nGen, const asio::error_code& a_ec, std::vector<std::uint8_t>&& a_frame)
    {
        // The queue and m_bWriting may already belong to a newer connection, so a stale handler
        // must leave them alone and just return its buffer.
        if (a_nGen != m_nIoGen)
        {
            _GiveBuffer(std::move(a_frame));
            return; // a write of a connection torn down since
        }
        m_bWriting = false;
        if (_Current(a_nGen))
            if (auto l = m_listener.lock())
                l->OnTcpSent(a_nGen, a_ec ? StatusOf(a_ec, ETcpStage::Transfer) : OkStatus(), a_frame);
        // Given back after OnTcpSent, which still reads the frame.
        _GiveBuffer(std::move(a_frame));
        if (a_ec)
        {
            // After a failed write the waiting frames are dropped without a report of their own.
            _DropQueue();
            return;
        }
        if (!m_sendQueue.empty() && m_socket && m_nIoGen == a_nGen)
            _WriteNext(a_nGen);
    }

    void _DropQueue()
    {
        while (!m_sendQueue.empty())
        {
            _GiveBuffer(std::move(m_sendQueue.front()));
            m_sendQueue.pop_front();
        }
    }

    // Leaves m_nIoGen as it is: a later Send is then reported as not connected and Probe answers
    // Closed. _Teardown goes further and forgets the generation.
    void _CloseSocket()
    {
        if (m_socket)
        {
            asio::error_code ec;
            m_socket->close(ec);
            m_socket.reset();
        }
        m_bConnected = false;
        m_bWriting = false;
        m_bClosed = true;
        _DropQueue();
    }

    void _Teardown()
    {
        if (m_resolver)
        {
            m_resolver->cancel();
            m_resolver.reset();
        }
        _CloseSocket();
        // Undoes the mark just set by _CloseSocket, so after a full teardown Probe answers
        // NoSocket instead of Closed.
        m_bClosed = false;
        m_nIoGen = 0;
    }

    TcpProbe _Probe()
    {
        if (!m_socket || !m_socket->is_open())
            return m_bClosed ? TcpProbe{EProbe::Closed, EBADF, "the socket is closed"}
                             : TcpProbe{EProbe::NoSocket, ENOTCONN, "no socket is open"};
        static const std::uint8_t s_tmp[1] = {0};
        // A send of zero bytes puts no data in the stream but lets the system report an error on
        // the socket. The flags keep the call from blocking and from raising SIGPIPE.
        const ssize_t n = ::send(m_socket->native_handle(), s_tmp, 0, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0)
            return {EProbe::Ok, 0, {}};
        // Saved at once, because building the strings below could change errno.
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK)
            return {EProbe::WouldBlock, err, std::string(TcpErrorName(ETcpError::WouldBlock))};
        return {EProbe::Error, err, std::string(TcpErrorName(TcpErrorFromErrno(err)))};
    }

    std::shared_ptr<IoCore> m_core;
    // Weak, so a connection does not keep its listener alive; when the listener is gone, its
    // reports are skipped.
    std::weak_ptr<ITcpListener> m_listener;
    std::atomic<std::uint64_t> m_nGeneration{0};

    // Needed because Send takes buffers on the caller's thread while the I/O thread gives them
    // back.
    std::mutex m_freeMutex;
    std::vector<std::vector<std::uint8_t>> m_free; // recycled frame buffers

    // I/O-thread state.
    std::uint64_t m_nIoGen = 0;
    std::optional<tcp::resolver> m_resolver;
    std::optional<tcp::socket> m_socket;
    bool m_bConnected = false;
    bool m_bWriting = false;
    bool m_bClosed = false;
    std::vector<std::uint8_t> m_receive;
    // Frames waiting behind the one being written; that one has been moved into its completion
    // handler.
    std::deque<std::vector<std::uint8_t>> m_sendQueue;
};

class AsioService final : public TcpService
{
public:
    // m_work is built from m_core, so their declaration order matters. The guard keeps io.run from
    // returning while there is nothing to do.
    AsioService() : m_core(std::make_shared<IoCore>()), m_work(asio::make_work_guard(m_core->io))
    {
        // A write to a closed peer must give an error, never end the process.
        struct sigaction old
        {
        };
        // Changed only while the default action is in place, so a handler set by the host stays.
        if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
            std::signal(SIGPIPE, SIG_IGN);
        m_thread = std::thread(
            [core = m_core]
            {
                // Stored on the thread itself before run, so handlers that compare thread ids find
                // it set.
                core->ioThread.store(std::this_thread::get_id());
                core->io.run();
            });
    }
    ~AsioService() override
    {
        // The teardown runs on the I/O thread, where connection state belongs. Capturing this is
        // valid because the destructor waits in join until the task has run.
        asio::post(m_core->io,
                   [this]
                   {
                       std::lock_guard lock(m_liveMutex);
                       for (auto& w : m_live)
                           if (auto c = w.lock())
                               c->Shutdown();
                       m_live.clear();
                   });
        // Without the guard, run returns once the shutdown task and the handlers of the cancelled
        // operations have finished, and join can complete.
        m_work.reset();
        m_thread.join();
        m_core->stopped.store(true, std::memory_order_release);
    }

    std::shared_ptr<TcpConnection> CreateConnection(std::weak_ptr<ITcpListener> a_listener) override
    {
        auto c = std::make_shared<AsioConnection>(m_core, std::move(a_listener));
        std::lock_guard lock(m_liveMutex);
        // Entries of destroyed connections are removed at each creation, so the list does not grow
        // with every connection ever made.
        std::erase_if(m_live, [](const std::weak_ptr<AsioConnection>& w) { return w.expired(); });
        m_live.push_back(c);
        return c;
    }

    void SetResolver(TcpResolver a_resolver) override
    {
        std::lock_guard lock(m_core->resolverMutex);
        m_core->resolver = std::move(a_resolver);
    }

    bool IsIoThread() const override { return m_core->ioThread.load() == std::this_thread::get_id(); }

private:
    std::shared_ptr<IoCore> m_core;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    std::thread m_thread;
    std::mutex m_liveMutex;
    // Weak references: callers and pending handlers own the connections, and the service just
    // needs to reach those still alive at shutdown.
    std::vector<std::weak_ptr<AsioConnection>> m_live;
};

} // namespace

std::unique_ptr<TcpService> CreateTcpService()
{
    return std::make_unique<AsioService>();
}

} // namespace engine::net
