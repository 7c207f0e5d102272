// The game side: one thread accepts, one thread reads each connection (and, with pushes, one more writes
// them), and with the lockstep clock one more thread closes the battle frames and pushes them; every write
// of a connection goes through its lock so pushed frames never cut into a reply.
#include "game_server.h"

#include "proto/logic.pb.h"
#include "wire.h"

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iostream>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <thread>

namespace d2dev
{

using asio::ip::tcp;

// ---- command table ----

bool CommandTable::Load(const std::filesystem::path& a_file, std::string& a_err)
{
    // Reads the whole file and leaves the checks to LoadText, whose message is given the file name
    // in front.
    std::ifstream in(a_file, std::ios::binary);
    if (!in)
    {
        a_err = "cannot read the command table " + a_file.string();
        return false;
    }
    const std::string text(std::istreambuf_iterator<char>(in), {});
    if (!LoadText(text, a_err))
    {
        a_err = a_file.string() + ": " + a_err;
        return false;
    }
    return true;
}

bool CommandTable::LoadText(const std::string& a_text, std::string& a_err)
{
    // With exceptions turned off, a syntax error gives a discarded value, which the next test
    // catches.
    const nlohmann::json j = nlohmann::json::parse(a_text, nullptr, false);
    if (j.is_discarded() || !j.is_object())
    {
        a_err = "not a JSON object";
        return false;
    }
    // contains comes before the lookup because operator[] on a const object must not be given a
    // missing key.
    if (j.value("$class", std::string()) != "JsonBase" || !j.contains("m_arrJsonInfos") ||
        !j["m_arrJsonInfos"].is_array())
    {
        a_err = "not a JsonBase asset with m_arrJsonInfos";
        return false;
    }
    // The new maps are built aside and moved in at the end, so a table that fails to load leaves
    // the earlier one untouched.
    std::map<std::string, uint16_t> byName;
    std::map<uint16_t, std::string> byId;
    for (const auto& e : j["m_arrJsonInfos"])
    {
        // The range is tested on the wide value, before the cast to 16 bits: 65536 would otherwise
        // become id 0.
        if (!e.is_object() || !e.contains("name") || !e["name"].is_string() || !e.contains("id") ||
            !e["id"].is_number_integer() || e["id"].get<long long>() < 0 || e["id"].get<long long>() > 65535)
        {
            a_err = "an entry needs a name and an id from 0 to 65535";
            return false;
        }
        const std::string name = e["name"].get<std::string>();
        const auto id = static_cast<uint16_t>(e["id"].get<int>());
        if (!byName.emplace(name, id).second)
        {
            a_err = "the name " + name + " is listed twice";
            return false;
        }
        // Names and ids must map one to one, because requests are looked up by id and replies by
        // name. After a failed emplace, byId[id] still holds the first name.
        if (!byId.emplace(id, name).second)
        {
            a_err = "the id " + std::to_string(id) + " is given to " + byId[id] + " and " + name;
            return false;
        }
    }
    m_byName = std::move(byName);
    m_byId = std::move(byId);
    return true;
}

std::optional<uint16_t> CommandTable::Id(const std::string& a_strName) const
{
    auto it = m_byName.find(a_strName);
    return it == m_byName.end() ? std::nullopt : std::optional<uint16_t>(it->second);
}

// An unlisted id gives an empty string, which Label shows as the bare number.
std::string CommandTable::Name(uint16_t a_nId) const
{
    auto it = m_byId.find(a_nId);
    return it == m_byId.end() ? std::string() : it->second;
}

// ---- routing ----

std::string EncodeLoginReq(const std::string& a_strToken)
{
    // The token goes into field 1, the field from which Route reads it.
    std::string out;
    PbPutBytes(out, 1, a_strToken);
    return out;
}

namespace
{
// Gives nothing when the payload does not parse as T. Several callers in Route use it just to
// check the request and drop the message.
template <class T>
std::optional<T> _Parse(const std::string& a_payload)
{
    T msg;
    if (!msg.ParseFromString(a_payload))
        return std::nullopt;
    return msg;
}

template <class T>
Reply _Out(const char* a_name, const T& a_msg)
{
    return Reply{a_name, a_msg.SerializeAsString()};
}
} // namespace

// Returns nothing for an unknown name or a payload that does not parse, and the server then stays
// silent. The session belongs to one connection, but the players map behind it is shared, so Serve
// calls this under the list lock.
std::optional<Reply> Route(const std::string& a_strName, const std::string& a_payload, Session& a_session)
{
    if (a_strName == cmd::kEchoReq)
        return Reply{cmd::kEchoRsp, a_payload};
    if (a_strName == cmd::kLoginReq)
    {
        const auto fields = PbParse(a_payload);
        if (!fields)
            return std::nullopt;
        const std::string token = PbString(*fields, 1);
        std::string out;
        if (token.empty())
        {
            PbPutVarint(out, 1, 1); // code 1: no token
            return Reply{cmd::kLoginRsp, out};
        }
        if (a_session.pPlayers)
        {
            auto& players = *a_session.pPlayers;
            auto it = players.find(token);
            // The id comes from the size before insertion: the first token gets 10001 and the
            // second 10002. A known token gets its old id back, also on another connection.
            if (it == players.end())
                it = players.emplace(token, 10001 + static_cast<int>(players.size())).first;
            a_session.nPlayerId = it->second;
        }
        PbPutVarint(out, 1, 0);
        // Without a players map the id already in the session is reported.
        PbPutVarint(out, 2, static_cast<uint64_t>(a_session.nPlayerId));
        return Reply{cmd::kLoginRsp, out};
    }
    if (a_strName == cmd::kFlipCardGameReq)
    {
        if (!_Parse<Logic::FlipCardGameReq>(a_payload))
            return std::nullopt;
        Logic::FlipCardGameRsp rsp;
        rsp.set_code(0);
        return _Out(cmd::kFlipCardGameRsp, rsp);
    }
    if (a_strName == cmd::kFingerGuessingGameReq)
    {
        if (!_Parse<Logic::FingerGuessingGameReq>(a_payload))
            return std::nullopt;
        Logic::FingerGuessingGameRsp rsp;
        // code 1 once the plays are used up
        rsp.set_code(a_session.nFingerGuessingLeft > 0 ? 0 : 1);
        // The code is chosen before the count goes down: with one play left the reply is code 0
        // and 0 left, and the next one is code 1 and still 0 left.
        if (a_session.nFingerGuessingLeft > 0)
            --a_session.nFingerGuessingLeft;
        rsp.set_surplustimes(a_session.nFingerGuessingLeft);
        return _Out(cmd::kFingerGuessingGameRsp, rsp);
    }
    if (a_strName == cmd::kGiftCollectGameReq)
    {
        const auto req = _Parse<Logic::GiftCollectGameReq>(a_payload);
        if (!req)
            return std::nullopt;
        Logic::GiftCollectGameRsp rsp;
        // A score counts only while plays are left; after that the reply has code 1 and the best
        // score stays as it was.
        if (a_session.nGiftCollectLeft > 0)
        {
            --a_session.nGiftCollectLeft;
            a_session.nBestScore = std::max(a_session.nBestScore, req->score());
            rsp.set_code(0);
        }
        else
            rsp.set_code(1);
        rsp.set_surplustimes(a_session.nGiftCollectLeft);
        return _Out(cmd::kGiftCollectGameRsp, rsp);
    }
    if (a_strName == cmd::kGiftCollectRankGetReq)
    {
        if (!_Parse<Logic::GiftCollectRankGetReq>(a_payload))
            return std::nullopt;
        Logic::GiftCollectRankGetRsp rsp;
        rsp.set_code(0);
        rsp.set_score(a_session.nBestScore);
        // The rank is one more than the number of entries with a strictly higher score, so a tie
        // takes the better place: against 300, 200 and 100, a best score of 200 ranks second.
        int rank = 1;
        int index = 1;
        for (const auto& e : kRanking)
        {
            auto* d = rsp.add_rankdatalist();
            d->set_name(e.name);
            // The index follows the order of the table and does not depend on the player's score.
            d->set_index(index++);
            d->set_score(e.nScore);
            d->set_avatar(e.nAvatar);
            if (e.nScore > a_session.nBestScore)
                ++rank;
        }
        rsp.set_rankindex(rank);
        return _Out(cmd::kGiftCollectRankGetRsp, rsp);
    }
    return std::nullopt;
}

// ---- the server ----

namespace
{
// A steady clock, so changes to the system time do not disturb the battles. Tick and OnRequest are
// both given this time and can be compared.
int64_t _NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Closes with SO_LINGER 0: the peer gets a reset instead of an orderly end.
void _Reset(tcp::socket& a_sock)
{
    linger l{1, 0};
    ::setsockopt(a_sock.native_handle(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    std::error_code ec;
    a_sock.close(ec);
}
} // namespace

// The list lock is not held during socket writes, so a client that does not read cannot hold up
// the accept thread through it. Where the list lock and a write lock are both needed, scoped_lock
// takes them together to rule out a deadlock.
struct GameServer::Impl
{
    // The reader thread owns the life of the connection: it closes the socket and sets bDone,
    // after which Reap or Stop joins both threads.
    struct Conn
    {
        tcp::socket sock;
        uint64_t nId = 0; // the lockstep rooms' name for the connection
        std::mutex writeMutex;
        // Set under the list lock and writeMutex together, so a holder of either one that sees
        // false can rely on the socket not being closed by the end of Serve meanwhile.
        std::atomic<bool> bDone{false};
        std::thread reader, pusher;
        Conn(tcp::socket a_s, uint64_t a_nId) : sock(std::move(a_s)), nId(a_nId) {}
    };

    GameOptions options;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    // Kept apart from the acceptor, so the port is still known when the listener has been closed
    // on purpose.
    int nPort = 0;
    std::thread acceptThread;
    std::atomic<bool> bStop{false};
    std::atomic<int> nRefuseNext{0};
    std::atomic<int> nAccepted{0};
    // Shared by the mid-frame close, the oversize header and the reset: whichever comes first on
    // the whole server uses it up, and later replies are normal.
    std::atomic<bool> bFirstReplyUsed{false};
    std::mutex mutex; // the connection list, the players and the stop wake-up
    std::condition_variable stopCv;
    // Shared: the lockstep pushes hold a connection while writing to it outside the list lock.
    std::list<std::shared_ptr<Conn>> conns;
    // Login token to player id, shared by the connections so that a reconnecting client keeps its
    // id.
    std::map<std::string, int> players;
    std::mutex logMutex;
    std::unique_ptr<LockstepRooms> rooms; // only with lockstep.bEnabled
    mutable std::mutex roomsMutex;
    std::mutex pushMutex; // one batch of lockstep pushes at a time, so they reach each connection in order
    std::thread lockstepThread;
    uint64_t nNextConnId = 0; // under mutex

    void Log(const std::string& a_line)
    {
        if (!options.bLog)
            return;
        // Keeps lines from different threads from mixing.
        std::lock_guard lock(logMutex);
        std::cerr << "d2devserver: game " << a_line << "\n";
    }

    std::string Label(uint16_t a_nCmd) const
    {
        const std::string name = options.commands.Name(a_nCmd);
        return std::to_string(a_nCmd) + (name.empty() ? "" : " " + name);
    }

    // Joins the threads of connections that have ended.
    void Reap()
    {
        // The ended connections are taken out under the lock but joined outside it, because a
        // pusher needs the same lock to wake up and see that it should end.
        std::vector<std::shared_ptr<Conn>> done;
        {
            std::lock_guard lock(mutex);
            for (auto it = conns.begin(); it != conns.end();)
            {
                if ((*it)->bDone)
                {
                    done.push_back(std::move(*it));
                    it = conns.erase(it);
                }
                else
                    ++it;
            }
        }
        for (auto& c : done)
            Join(*c);
    }

    static void Join(Conn& a_c)
    {
        if (a_c.reader.joinable())
            a_c.reader.join();
        if (a_c.pusher.joinable())
            a_c.pusher.join();
    }

    void AcceptLoop()
    {
        for (;;)
        {
            tcp::socket sock(io);
            std::error_code ec;
            acceptor.accept(sock, ec);
            // Tested before ec, because Stop wakes the accept by shutting the listener down, which
            // looks like an error.
            if (bStop)
                return;
            if (ec)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            // Ended connections are collected when a new one arrives; those left at the end are
            // joined by Stop.
            Reap();
            ++nAccepted;
            int left = nRefuseNext.load();
            // Takes one from the counter only while it is above 0. RefuseNext may change it at the
            // same moment; a failed exchange reloads left and tries again. Afterwards left is the
            // count before the decrement, so above 0 means refuse this one.
            while (left > 0 && !nRefuseNext.compare_exchange_weak(left, left - 1))
            {
            }
            if (left > 0)
            {
                Log("refused a connection (" + std::to_string(left - 1) + " more to refuse)");
                _Reset(sock);
                continue;
            }
            if (options.faults.bCloseAtOnce)
            {
                Log("closed a connection at once");
                std::error_code e2;
                sock.shutdown(tcp::socket::shutdown_both, e2);
                sock.close(e2);
                continue;
            }
            const int one = 1;
            ::setsockopt(sock.native_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Covers the stop check, the list entry and both thread starts. Serve needs this lock
            // to set bDone, so a very short connection cannot be seen as done before its thread
            // objects are stored.
            std::lock_guard lock(mutex);
            if (bStop)
                return;
            auto conn = std::make_shared<Conn>(std::move(sock), ++nNextConnId);
            // The plain pointer stays valid for both threads, since the list entry, or the copy
            // taken from it, is kept until they are joined.
            Conn* c = conn.get();
            conns.push_back(std::move(conn));
            c->reader = std::thread([this, c] { Serve(*c); });
            if (options.nPushEveryMs > 0)
                c->pusher = std::thread([this, c] { Push(*c); });
        }
    }

    std::string PushFrame(int a_n) const
    {
        // Pushes use the echo reply's id; a command table without it gives an empty string, which
        // ends Push and adds nothing to a burst.
        const auto id = options.commands.Id(cmd::kEchoRsp);
        return id ? EncodeFrame(*id, "push " + std::to_string(a_n)) : std::string();
    }

    void Push(Conn& a_c)
    {
        for (int n = 1;; ++n)
        {
            {
                std::unique_lock lock(mutex);
                // Serves as both the interval and the stop signal: the wait returns true when the
                // server stops or the reader has finished, and false when the next push is due.
                if (stopCv.wait_for(lock, std::chrono::milliseconds(options.nPushEveryMs),
                                    [&] { return bStop.load() || a_c.bDone.load(); }))
                    return;
            }
            const std::string frame = PushFrame(n);
            if (frame.empty())
                return;
            // The list lock is already released here, so a slow client delays only the writes of
            // its own connection.
            std::lock_guard lock(a_c.writeMutex);
            std::error_code ec;
            asio::write(a_c.sock, asio::buffer(frame), ec);
            if (ec)
                return;
        }
    }

    // Writes a reply as the faults say; false when the connection must end.
    bool Write(Conn& a_c, std::string a_frame)
    {
        const GameFaults& f = options.faults;
        std::lock_guard lock(a_c.writeMutex);
        std::error_code ec;
        // The fault switch is tested before the exchange, so a fault that is off does not use up
        // the one chance.
        if (f.bCloseMidFrame && !bFirstReplyUsed.exchange(true))
        {
            // Sends the first half and at least one byte: of a 10-byte frame 5 go out.
            const size_t half = std::max<size_t>(1, a_frame.size() / 2);
            asio::write(a_c.sock, asio::buffer(a_frame.data(), half), ec);
            Log("closed mid-frame after " + std::to_string(half) + " of " + std::to_string(a_frame.size()) +
                " bytes");
            // Shuts down without closing; Serve closes the descriptor later under both locks.
            a_c.sock.shutdown(tcp::socket::shutdown_both, ec);
            return false;
        }
        if (f.bOversize && !bFirstReplyUsed.exchange(true))
        {
            // Takes the command id back from the first two bytes, low byte first: 0x34 0x12 is
            // 0x1234. Only the header is replaced, so the peer is promised far more payload than
            // follows.
            const std::string header = FrameHeader(static_cast<unsigned char>(a_frame[0]) |
                                                       (static_cast<unsigned char>(a_frame[1]) << 8),
                                                   kMaxFramePayload);
            a_frame.replace(0, kFrameHeaderBytes, header);
            Log("sent a header claiming 16 MiB - 1 bytes");
            asio::write(a_c.sock, asio::buffer(a_frame), ec);
            // The connection stays open on purpose; Serve goes mute so that later replies are not
            // read as the missing payload.
            return !ec;
        }
        // The extra frames are appended to the reply and leave in the same write, so the peer may
        // receive several frames in one read.
        for (int i = 1; i <= f.nBurst; ++i)
            a_frame += PushFrame(i);
        if (f.bDrip)
        {
            // Sends one byte per write with a pause of 1 ms, so a frame of 1000 bytes takes at
            // least a second. The write lock is held throughout, which keeps pushes out of the
            // middle.
            for (char byte : a_frame)
            {
                asio::write(a_c.sock, asio::buffer(&byte, 1), ec);
                if (ec || bStop)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return true;
        }
        asio::write(a_c.sock, asio::buffer(a_frame), ec);
        return !ec;
    }

    // The frame of a lockstep message, or "" (logged) when it cannot be sent.
    std::string LockstepFrame(const LockstepRooms::Out& a_out)
    {
        const auto id = options.commands.Id(a_out.name);
        if (!id)
        {
            Log("the command table lists no " + a_out.name);
            return {};
        }
        if (a_out.payload.size() >= kMaxFramePayload)
        {
            Log("a " + a_out.name + " of " + std::to_string(a_out.payload.size()) +
                " bytes does not fit a frame");
            return {};
        }
        return EncodeFrame(*id, a_out.payload);
    }

    // Pushes are plain writes: the reply faults are about replies. A write that fails is left to the
    // connection's reader, which sees the same end.
    void WriteLockstep(const std::vector<LockstepRooms::Out>& a_outs)
    {
        // Copies the live connections out under the list lock and writes after releasing it; the
        // shared pointers keep a connection alive even if Reap removes it meanwhile.
        if (a_outs.empty())
            return;
        std::map<uint64_t, std::shared_ptr<Conn>> byId;
        {
            std::lock_guard lock(mutex);
            for (const auto& c : conns)
                if (!c->bDone)
                    byId[c->nId] = c;
        }
        for (const auto& o : a_outs)
        {
            auto it = byId.find(o.conn);
            // The connection ended after the rooms made this message, so it is dropped and the
            // others still go out.
            if (it == byId.end())
                continue;
            const std::string frame = LockstepFrame(o);
            if (frame.empty())
                continue;
            Conn& c = *it->second;
            std::lock_guard lock(c.writeMutex);
            // A closed socket's descriptor may already belong to another connection.
            if (c.bDone || !c.sock.is_open())
                continue;
            std::error_code ec;
            asio::write(c.sock, asio::buffer(frame), ec);
        }
    }

    // One lockstep move (a Tick or a Step): its pushes written, then the drop switch's connections shut
    // down. Their seats are freed before the shutdown, so a client that sees the end and reconnects at once
    // finds its seat free.
    void RunLockstep(const std::function<std::vector<LockstepRooms::Out>(LockstepRooms&)>& a_move)
    {
        // Held over both the move and its writes. Otherwise the lockstep thread and a LockstepStep
        // caller could make batches in one order and send them in the other.
        std::lock_guard push(pushMutex);
        std::vector<LockstepRooms::Out> outs;
        std::vector<LockstepRooms::ConnId> drops;
        {
            // The rooms are locked for the move alone, so readers can hand in requests while the
            // pushes are written.
            std::lock_guard lock(roomsMutex);
            outs = a_move(*rooms);
            drops = rooms->TakeDrops();
            for (auto d : drops)
                rooms->OnDisconnect(d);
        }
        WriteLockstep(outs);
        if (drops.empty())
            return;
        // The shutdown needs the list lock because Serve closes descriptors under it. The reader
        // then sees the end of the stream and does the rest of the cleanup.
        std::lock_guard lock(mutex);
        for (auto& c : conns)
            if (std::find(drops.begin(), drops.end(), c->nId) != drops.end() && !c->bDone &&
                c->sock.is_open())
                ::shutdown(c->sock.native_handle(), SHUT_RDWR);
    }

    void LockstepLoop()
    {
        for (;;)
        {
            {
                std::unique_lock lock(mutex);
                // The lock is held only around the wait, so it is free while the move runs and
                // WriteLockstep can take it.
                if (stopCv.wait_for(lock, std::chrono::milliseconds(1), [&] { return bStop.load(); }))
                    return;
            }
            RunLockstep([](LockstepRooms& a_rooms) { return a_rooms.Tick(_NowMs()); });
        }
    }

    void Serve(Conn& a_c)
    {
        const GameFaults& f = options.faults;
        // Collects bytes across reads, since a read may bring part of a frame or several at once;
        // the inner loop takes out the complete ones.
        FrameReader reader;
        // Plays left and best score start afresh on each connection, while the player ids come
        // from the shared map.
        Session session;
        session.pPlayers = &players;
        char chunk[16 << 10];
        bool bOpen = true;
        bool bMute = false; // after the oversize header nothing more is answered
        while (bOpen && !bStop)
        {
            std::error_code ec;
            const size_t n = a_c.sock.read_some(asio::buffer(chunk), ec);
            if (ec || n == 0)
                break;
            reader.Append(std::string_view(chunk, n));
            while (bOpen)
            {
                auto frame = reader.Next();
                if (!frame)
                    break;
                Log("got " + Label(frame->nCmd) + " (" + std::to_string(frame->payload.size()) + " bytes)");
                // Happens before the request is routed, so it gets no answer and changes neither
                // the session nor the rooms.
                if (f.bReset && !bFirstReplyUsed.exchange(true))
                {
                    Log("reset the connection");
                    std::scoped_lock lock(mutex, a_c.writeMutex);
                    _Reset(a_c.sock);
                    bOpen = false;
                    break;
                }
                // Writes a reply as the faults say; after the oversize header nothing more is answered.
                const auto answer = [&](const std::string& a_frame)
                {
                    // Worked out before Write, which sets the flag; afterwards the first reply
                    // could no longer be told from later ones.
                    const bool bOversize = f.bOversize && !bFirstReplyUsed.load();
                    bOpen = Write(a_c, a_frame);
                    bMute = bMute || bOversize;
                };
                const std::string name = options.commands.Name(frame->nCmd);
                if (rooms && LockstepRooms::IsLockstepRequest(name))
                {
                    // The rooms see the request even when silent: a silent server still plays the battle.
                    std::vector<LockstepRooms::Out> outs;
                    {
                        // The lock covers the rooms alone and is released before the replies are
                        // written, so a slow client does not hold up the battles.
                        std::lock_guard lock(roomsMutex);
                        outs = rooms->OnRequest(a_c.nId, name, frame->payload, _NowMs());
                    }
                    // The messages go to the connection that made the request. After a failed
                    // write bOpen is false and the remaining ones are skipped.
                    for (const auto& o : outs)
                    {
                        const std::string bytes = LockstepFrame(o);
                        if (!bytes.empty() && bOpen && !f.bSilent && !bMute)
                            answer(bytes);
                    }
                    continue;
                }
                // The request has been read and logged by now, so a silent server keeps draining
                // the connection instead of letting it fill up.
                if (f.bSilent || bMute)
                    continue;
                std::optional<Reply> reply;
                {
                    std::lock_guard lock(mutex); // the players map
                    reply = Route(name, frame->payload, session);
                }
                if (!reply)
                {
                    Log("no answer to " + Label(frame->nCmd));
                    continue;
                }
                // The table decides the id of a reply. If it is not listed, nothing is sent and
                // the connection goes on with the next frame.
                const auto id = options.commands.Id(reply->name);
                if (!id)
                {
                    Log("the command table lists no " + reply->name);
                    continue;
                }
                answer(EncodeFrame(*id, reply->payload));
            }
        }
        if (rooms)
        {
            std::lock_guard lock(roomsMutex);
            // Comes before the close, so by the time the peer sees the end the rooms already know
            // that the connection is gone.
            rooms->OnDisconnect(a_c.nId);
        }
        {
            // Under the list lock too, so DropAll never shuts down a descriptor that is being closed.
            std::scoped_lock lock(mutex, a_c.writeMutex);
            std::error_code ec;
            // After the reset fault the socket is already closed, and only bDone is left to set.
            if (a_c.sock.is_open())
            {
                a_c.sock.shutdown(tcp::socket::shutdown_both, ec);
                a_c.sock.close(ec);
            }
            a_c.bDone = true;
        }
        // Wakes this connection's pusher. The other waiters share the condition, check their own
        // state and go back to sleep until their old deadline.
        stopCv.notify_all();
    }

    // Only shuts the sockets down: each reader then sees the end and closes its own. The server
    // goes on accepting.
    void DropAll()
    {
        std::lock_guard lock(mutex);
        for (auto& c : conns)
            if (!c->bDone && c->sock.is_open())
                ::shutdown(c->sock.native_handle(), SHUT_RDWR);
    }

    void Stop()
    {
        {
            std::lock_guard lock(mutex);
            // Set under the lock, so a waiting thread cannot miss it between its check and its
            // sleep, and AcceptLoop cannot add a connection afterwards.
            bStop = true;
        }
        stopCv.notify_all();
        if (acceptor.is_open())
            ::shutdown(acceptor.native_handle(), SHUT_RDWR);
        if (acceptThread.joinable())
            acceptThread.join();
        // Joined after DropAll: a push stuck on a connection that does not read is freed by the shutdown.
        DropAll();
        if (lockstepThread.joinable())
            lockstepThread.join();
        std::list<std::shared_ptr<Conn>> all;
        {
            std::lock_guard lock(mutex);
            // Swapped out so that the joins run without the lock, which each reader takes once
            // more before it ends.
            all.swap(conns);
        }
        for (auto& c : all)
            Join(*c);
        std::error_code ec;
        acceptor.close(ec);
    }
};

GameServer::GameServer(GameOptions a_options) : m_impl(std::make_unique<Impl>())
{
    m_impl->options = std::move(a_options);
    // Copied into an atomic because RefuseNext can change it while the server is running.
    m_impl->nRefuseNext = m_impl->options.faults.nRefuseNext;
    if (m_impl->options.lockstep.bEnabled)
    {
        m_impl->rooms = std::make_unique<LockstepRooms>(m_impl->options.lockstep);
        // Captures the Impl, which lives on the heap at a fixed address and owns the rooms that
        // hold this callback.
        m_impl->rooms->log = [impl = m_impl.get()](const std::string& a_line) { impl->Log(a_line); };
    }
}

GameServer::~GameServer()
{
    m_impl->Stop();
}

bool GameServer::Start(std::string& a_err)
{
    std::error_code ec;
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"),
                           static_cast<unsigned short>(m_impl->options.nPort));
    auto& acc = m_impl->acceptor;
    acc.open(ep.protocol(), ec);
    if (!ec)
        acc.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acc.bind(ep, ec);
    if (!ec)
        acc.listen(64, ec);
    if (ec)
    {
        a_err = "cannot listen on 127.0.0.1:" + std::to_string(m_impl->options.nPort) + ": " + ec.message();
        return false;
    }
    // Read back because port 0 lets the system choose, and done before the listener may be closed
    // below.
    m_impl->nPort = acc.local_endpoint(ec).port();
    // With nobody listening, the system itself turns connections away. Start still succeeds and
    // the port is known, but no thread is started.
    if (m_impl->options.faults.bRefuse)
    {
        acc.close(ec);
        m_impl->Log("refusing every connection (the listener is closed)");
        return true;
    }
    m_impl->acceptThread = std::thread([this] { m_impl->AcceptLoop(); });
    // With manual steps there is no clock thread, and battles advance through LockstepStep alone.
    if (m_impl->rooms && !m_impl->options.lockstep.bManualStep)
        m_impl->lockstepThread = std::thread([this] { m_impl->LockstepLoop(); });
    return true;
}

int GameServer::Port() const
{
    return m_impl->nPort;
}

// Sets the count and does not add to it; 0 ends the refusals.
void GameServer::RefuseNext(int a_n)
{
    m_impl->nRefuseNext = a_n;
}

void GameServer::DropAll()
{
    m_impl->DropAll();
}

// Includes connections that were refused or closed at once after the accept, so tests can count
// the attempts a client made.
int GameServer::Accepted() const
{
    return m_impl->nAccepted;
}

// Runs in the caller's thread and returns once the pushes have been written. Does nothing when
// lockstep is off.
void GameServer::LockstepStep(int a_nFrames)
{
    if (!m_impl->rooms)
        return;
    m_impl->RunLockstep([a_nFrames](LockstepRooms& a_rooms) { return a_rooms.Step(a_nFrames); });
}

// The result is returned by value and made under the lock, so the caller can read it while the
// battle goes on. Empty when lockstep is off.
std::vector<LockstepRooms::RecordEntry> GameServer::LockstepRecord(const std::string& a_strKey) const
{
    if (!m_impl->rooms)
        return {};
    std::lock_guard lock(m_impl->roomsMutex);
    return m_impl->rooms->Record(a_strKey);
}

int GameServer::LockstepLastProgress(const std::string& a_strKey) const
{
    // Without lockstep there are no rooms to ask, and the result is 0.
    if (!m_impl->rooms)
        return 0;
    std::lock_guard lock(m_impl->roomsMutex);
    return m_impl->rooms->LastProgress(a_strKey);
}

} // namespace d2dev
