// d2devserver's game side from plain client sockets: the frame bytes, the routes, pushes and every fault
// switch; its own frame, Base64 and record codecs checked against fixed bytes and the client's header code.
#include "game_server.h"
#include "http_json.h"
#include "net/frame.h"
#include "proto/logic.pb.h"
#include "wire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;

// The command table every in-process server of these tests uses.
const char* kCmds = R"({"$class": "JsonBase", "m_arrJsonInfos": [
    {"name": "LoginReq", "id": 1001}, {"name": "LoginRsp", "id": 1002},
    {"name": "EchoReq", "id": 1003}, {"name": "EchoRsp", "id": 1004},
    {"name": "FlipCardGameReq", "id": 3001}, {"name": "FlipCardGameRsp", "id": 3002},
    {"name": "GiftCollectRankGetReq", "id": 3007}, {"name": "GiftCollectRankGetRsp", "id": 3008}]})";
// These match the ids in kCmds, because the tests build raw frames by number while the server
// looks its commands up by name.
constexpr uint16_t kEchoReq = 1003, kEchoRsp = 1004, kLoginReq = 1001, kLoginRsp = 1002;

// Gives upper-case byte pairs parted by one space, so a failed comparison shows wire bytes: 0x2C,
// 0x01 becomes "2C 01".
std::string _Hex(const std::string& a_s)
{
    static const char* d = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a plain char of 0x80 or more may be negative, and the shift would
    // then index before the digit table.
    for (unsigned char c : a_s)
    {
        if (!out.empty())
            out += ' ';
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// A plain client socket.
class Client
{
public:
    // Connects to the loopback address and keeps the outcome instead of asserting it, since the
    // refusal tests expect the connect to fail. GoogleTest's fatal assertions cannot be used in a
    // constructor anyway.
    explicit Client(int a_nPort)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(a_nPort));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // errno is read at once, before another call can overwrite it; 0 stands for a connected
        // socket.
        m_nConnectErr = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
    }
    // The object owns the descriptor, which is why copying is deleted below: a copy would close
    // the same number twice.
    ~Client() { ::close(m_fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int ConnectError() const { return m_nConnectErr; }
    // A failed ASSERT here returns from Send only; the calling test runs on and is marked as
    // failed.
    void Send(const std::string& a_bytes)
    {
        // MSG_NOSIGNAL turns a write to a connection the server has closed into an error return;
        // without it SIGPIPE could end the whole test program.
        ASSERT_EQ(::send(m_fd, a_bytes.data(), a_bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(a_bytes.size()));
    }
    // One receive within the time: the bytes; "" with m_nEnd set at the end of the stream (0) or an error
    // (errno); "" with m_nEnd -1 on time-out.
    std::string RecvOnce(std::chrono::milliseconds a_wait = 3000ms)
    {
        pollfd p{m_fd, POLLIN, 0};
        // Reset on every call, so End() speaks of the latest receive only and -1 keeps meaning
        // "still open, nothing came".
        m_nEnd = -1;
        if (::poll(&p, 1, static_cast<int>(a_wait.count())) <= 0)
            return {};
        char buf[65536];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n > 0)
            return std::string(buf, static_cast<size_t>(n));
        m_nEnd = n == 0 ? 0 : errno;
        return {};
    }
    // Frames until a_n have arrived, the stream ends or the time runs out.
    std::vector<d2dev::Frame> Frames(size_t a_n, std::chrono::milliseconds a_wait = 3000ms)
    {
        // The deadline covers the whole call, not each receive. The result can hold more than a_n
        // frames, because every complete frame in the reader is taken out at once.
        std::vector<d2dev::Frame> out;
        const auto until = std::chrono::steady_clock::now() + a_wait;
        while (out.size() < a_n && std::chrono::steady_clock::now() < until)
        {
            // The reader is emptied before the socket is read: it outlives the call, so bytes left
            // by an earlier call may already hold whole frames.
            while (auto f = m_reader.Next())
                out.push_back(std::move(*f));
            // Without this check the loop would wait in a receive for bytes nobody needs.
            if (out.size() >= a_n)
                break;
            const std::string got = RecvOnce(std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now()));
            // Empty means time-out, end of stream or error; End() tells them apart afterwards.
            if (got.empty())
                break;
            m_reader.Append(got);
        }
        return out;
    }
    int End() const { return m_nEnd; }

private:
    int m_fd = -1;
    int m_nConnectErr = 0;
    int m_nEnd = -1;
    d2dev::FrameReader m_reader;
};

// Starts an in-process server with the kCmds table, the given faults and, when a_nPushEveryMs is
// above 0, unasked pushes. It uses EXPECT because ASSERT needs a function returning void, so a
// failed start is reported and the server is still returned. Tests take the port from Port().
std::unique_ptr<d2dev::GameServer> _Start(d2dev::GameFaults a_faults = {}, int a_nPushEveryMs = 0)
{
    d2dev::GameOptions options;
    std::string err;
    EXPECT_TRUE(options.commands.LoadText(kCmds, err)) << err;
    options.faults = a_faults;
    options.nPushEveryMs = a_nPushEveryMs;
    options.bLog = false;
    auto server = std::make_unique<d2dev::GameServer>(std::move(options));
    EXPECT_TRUE(server->Start(err)) << err;
    return server;
}

// The header is five bytes, both numbers little-endian: the command in two, the length in three.
// Command 0x1234 with length 300 (0x00012C) gives 34 12, then 2C 01 00. The same bytes must come
// from the client's own header writer, so both ends agree.
TEST(D2DevWire, FrameHeaderBytesMatchTheFixedVectorAndTheClientsHeader)
{
    struct Case
    {
        uint32_t nCmd, nLength;
        std::string hex;
    };
    const std::vector<Case> cases = {
        {0x1234, 300, "34 12 2C 01 00"},
        {0, 0, "00 00 00 00 00"},
        {0xFFFF, 0xFFFFFF, "FF FF FF FF FF"},
        {0x10001, 0x1000001, "01 00 01 00 00"}, // only the low 16 and 24 bits go out
        {1003, 65536, "EB 03 00 00 01"},
    };
    for (const auto& c : cases)
    {
        const std::string h = d2dev::FrameHeader(c.nCmd, c.nLength);
        EXPECT_EQ(_Hex(h), c.hex) << c.nCmd << "/" << c.nLength;
        std::uint8_t client[cs::frame::kHeaderSize];
        // The client's writer gets values already cut to 16 and 24 bits, so the out-of-range row
        // compares the server's cutting with the plain in-range result.
        cs::frame::WriteHeader(client, static_cast<int>(c.nCmd & 0xFFFF),
                               static_cast<int>(c.nLength & 0xFFFFFF));
        EXPECT_EQ(h, std::string(reinterpret_cast<const char*>(client), sizeof client));
    }
    // The length counts the payload alone: 300 bytes of payload are announced as 300, not 305.
    EXPECT_EQ(d2dev::EncodeFrame(0x1234, std::string(300, 'x')).substr(0, 5),
              d2dev::FrameHeader(0x1234, 300));
}

// TCP keeps no message borders, so the reader must give the same three frames whatever the piece
// sizes.
TEST(D2DevWire, ReaderGivesTheSameFramesHoweverTheStreamIsCut)
{
    // The frames take 8, 5 and 1505 bytes, 1518 in all. The empty one checks that a header alone
    // completes a frame.
    const std::string stream = d2dev::EncodeFrame(1, "abc") + d2dev::EncodeFrame(2, "") +
                               d2dev::EncodeFrame(0xBEEF, std::string(1500, 'z'));
    struct Case
    {
        const char* what;
        std::vector<size_t> cuts; // piece lengths; the rest is the last piece
    };
    // The cut 8 + 5 + 2 ends after the third frame's command, before its length. The cuts 5, 3, 5,
    // 5 part each header from its payload, and the remaining 1500 bytes come as the last piece.
    const std::vector<Case> cases = {
        {"one piece", {}},
        {"split after 3 header bytes", {3}},
        {"two frames and 2 bytes of the third, then the rest", {8 + 5 + 2}},
        {"header then payload", {5, 3, 5, 5}},
    };
    std::vector<Case> all = cases;
    // One piece fewer than there are bytes, since the final feed below delivers the last byte.
    all.push_back({"one byte at a time", std::vector<size_t>(stream.size() - 1, 1)});
    for (const auto& c : all)
    {
        d2dev::FrameReader reader;
        std::vector<d2dev::Frame> got;
        size_t at = 0;
        // Takes frames out after every piece, so the reader is also asked while it holds only part
        // of a frame and must keep that part.
        auto feed = [&](size_t n)
        {
            reader.Append(std::string_view(stream).substr(at, n));
            at += n;
            while (auto f = reader.Next())
                got.push_back(*f);
        };
        for (size_t n : c.cuts)
            feed(n);
        feed(stream.size() - at);
        ASSERT_EQ(got.size(), 3u) << c.what;
        EXPECT_EQ(got[0].nCmd, 1);
        EXPECT_EQ(got[0].payload, "abc");
        EXPECT_EQ(got[1].nCmd, 2);
        EXPECT_EQ(got[1].payload, "");
        EXPECT_EQ(got[2].nCmd, 0xBEEF) << c.what;
        EXPECT_EQ(got[2].payload, std::string(1500, 'z')) << c.what;
        // Nothing may be left over once the last frame is out.
        EXPECT_EQ(reader.Pending(), 0u) << c.what;
    }
}

TEST(D2DevWire, Base64FormAndRecordDecoding)
{
    struct B64
    {
        std::string bytes, text;
    };
    // The rows cover no, one and two padding signs. The bytes FB FF split into the six-bit values
    // 62, 63 and 60, which are "+", "/" and "8", so both special signs are used.
    for (const auto& c : std::vector<B64>{
             {"", ""}, {"\x01\x02\x03", "AQID"}, {"\xfb\xff", "+/8="}, {"a", "YQ=="}, {"hello!", "aGVsbG8h"}})
    {
        EXPECT_EQ(d2dev::Base64Encode(c.bytes), c.text);
        EXPECT_EQ(d2dev::Base64Decode(c.text), c.bytes) << c.text;
    }
    // In turn: a length that is no multiple of four, data after padding, one sign that carries
    // only six bits, a foreign sign, padding before the end, and padding first.
    for (const char* bad : {"AQI", "AQ=D", "A===", "AQ*D", "YQ==YQ==", "=AAA"})
        EXPECT_FALSE(d2dev::Base64Decode(bad)) << bad;

    struct Form
    {
        std::string text;
        std::optional<std::string> decoded;
    };
    // Hex digits count in either case, and a bare "+" stays a plus instead of becoming a space as
    // in usual form decoding; Base64 text would be spoilt otherwise. A cut or non-hex escape gives
    // no value.
    for (const auto& c : std::vector<Form>{{"%2b%2f%3d", "+/="},
                                           {"%2B%2F%3D", "+/="},
                                           {"ab+c", "ab+c"},
                                           {"%", std::nullopt},
                                           {"%2", std::nullopt},
                                           {"%zz", std::nullopt}})
        EXPECT_EQ(d2dev::FormDecode(c.text), c.decoded) << c.text;

    // In turn: a tag without its value, a length of 5 with two bytes behind it, a complete fixed
    // 32-bit field (a wire type this parser refuses), field number 0, and a varint of eleven bytes
    // where ten is the longest. The explicit sizes keep the zero bytes in the strings.
    for (const std::string& bad :
         {std::string("\x08", 1), std::string("\x0a\x05xy", 4), std::string("\x0d\x00\x00\x00\x00", 5),
          std::string("\x00\x01", 2), std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12)})
        EXPECT_FALSE(d2dev::PbParse(bad)) << _Hex(bad);
    const auto login = d2dev::PbParse(d2dev::EncodeLoginReq("tok"));
    ASSERT_TRUE(login);
    EXPECT_EQ(d2dev::PbString(*login, 1), "tok");
}

// A broken table must fail with an error that contains the given text. An id has to fit the
// header's 16 bits, so 70000 is refused. Names and ids must both be unique: frames carry ids and
// routes go by name, so the table has to be clear in both directions.
TEST(D2DevCommandTable, RefusesBrokenTablesAndTheDemoTableListsEveryServedName)
{
    struct Case
    {
        std::string text, error;
    };
    const std::vector<Case> cases = {
        {"[]", "not a JSON object"},
        {R"({"$class": "BaseTable", "m_arrJsonInfos": []})", "not a JsonBase"},
        {R"({"$class": "JsonBase", "m_arrJsonInfos": [{"name": "A", "id": 70000}]})", "from 0 to 65535"},
        {R"({"$class": "JsonBase", "m_arrJsonInfos": [{"name": "A", "id": 1}, {"name": "A", "id": 2}]})",
         "the name A is listed twice"},
        {R"({"$class": "JsonBase", "m_arrJsonInfos": [{"name": "A", "id": 1}, {"name": "B", "id": 1}]})",
         "the id 1 is given to A and B"},
    };
    for (const auto& c : cases)
    {
        d2dev::CommandTable t;
        std::string err;
        EXPECT_FALSE(t.LoadText(c.text, err)) << c.text;
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
    // The demo table is a file apart from kCmds and holds more names, such as the finger-guessing
    // ones; a name missing there would leave a route without an id.
    d2dev::CommandTable demo;
    std::string err;
    ASSERT_TRUE(demo.Load(D2_DEMO_CMD_ASSET, err)) << err;
    for (const char* name :
         {d2dev::cmd::kLoginReq, d2dev::cmd::kLoginRsp, d2dev::cmd::kEchoReq, d2dev::cmd::kEchoRsp,
          d2dev::cmd::kFlipCardGameReq, d2dev::cmd::kFlipCardGameRsp, d2dev::cmd::kFingerGuessingGameReq,
          d2dev::cmd::kFingerGuessingGameRsp, d2dev::cmd::kGiftCollectGameReq,
          d2dev::cmd::kGiftCollectGameRsp, d2dev::cmd::kGiftCollectRankGetReq,
          d2dev::cmd::kGiftCollectRankGetRsp, "SendFrameDataReq", "FrameSynchronizationDataRsp",
          "SendLostFrameDataToClientReq", "SendLostFrameDataToClientRsp"})
        EXPECT_TRUE(demo.Id(name)) << name;
}

// Calls the router directly, without sockets. All steps share one session, so their order counts:
// play counts and the best score carry over from one request to the next.
TEST(D2DevRoute, AnswersEachRequestAsTheSessionStands)
{
    // Held outside the session, which only points to it, so it has to stay alive while s is used.
    std::map<std::string, int> players;
    d2dev::Session s;
    s.pPlayers = &players;
    const auto login = [&](const std::string& token)
    {
        auto r = d2dev::Route("LoginReq", d2dev::EncodeLoginReq(token), s);
        EXPECT_TRUE(r && r->name == "LoginRsp");
        auto f = d2dev::PbParse(r ? r->payload : "");
        // 99 stands in for a reply that does not decode, so such a reply fails the comparison
        // rather than passing as code 0.
        return std::make_pair(f ? d2dev::PbVarint(*f, 1) : 99, f ? d2dev::PbVarint(*f, 2) : 99);
    };
    // Ids are handed out from 10001 in order of first login, and a known token gets its old id
    // back: alice stays 10001 after bob has taken 10002. An empty token is answered with code 1.
    EXPECT_EQ(login("alice"), std::make_pair(uint64_t{0}, uint64_t{10001}));
    EXPECT_EQ(login("bob"), std::make_pair(uint64_t{0}, uint64_t{10002}));
    EXPECT_EQ(login("alice"), std::make_pair(uint64_t{0}, uint64_t{10001}));
    EXPECT_EQ(login("").first, 1u);

    // The explicit length of 3 keeps the zero byte inside, proving that the echo does not stop at
    // it.
    auto echo = d2dev::Route("EchoReq", std::string("a\0b", 3), s);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->name, "EchoRsp");
    EXPECT_EQ(echo->payload, std::string("a\0b", 3));

    Logic::FlipCardGameReq flip;
    flip.set_winner(true);
    auto flipRsp = d2dev::Route("FlipCardGameReq", flip.SerializeAsString(), s);
    ASSERT_TRUE(flipRsp);
    Logic::FlipCardGameRsp fr;
    ASSERT_TRUE(fr.ParseFromString(flipRsp->payload));
    EXPECT_EQ(flipRsp->name, "FlipCardGameRsp");
    // A code of 0 equals the field's default, so only the presence check shows that the server
    // really sent it.
    EXPECT_TRUE(fr.has_code());
    EXPECT_EQ(fr.code(), 0);

    // Three plays, then code 1.
    const std::vector<std::pair<int, int>> finger = {{0, 2}, {0, 1}, {0, 0}, {1, 0}};
    // Each pair is the expected code and the plays left. The count falls 2, 1, 0, and the fourth
    // request is refused with 0 still left.
    for (const auto& [code, left] : finger)
    {
        auto r = d2dev::Route("FingerGuessingGameReq", Logic::FingerGuessingGameReq().SerializeAsString(), s);
        ASSERT_TRUE(r);
        Logic::FingerGuessingGameRsp m;
        ASSERT_TRUE(m.ParseFromString(r->payload));
        EXPECT_EQ(r->name, "FingerGuessingGameRsp");
        EXPECT_EQ(m.code(), code);
        EXPECT_EQ(m.surplustimes(), left);
    }

    // The ranking index follows the best score sent so far.
    const std::vector<std::pair<int, int>> scores = {{0, 4}, {650, 2}, {100, 2}, {1000, 1}};
    // Before any score the rank is 4, behind the three listed entries. 650 gives rank 2, a later
    // 100 leaves it there because the best score counts, and 1000 gives rank 1.
    for (const auto& [score, rank] : scores)
    {
        // The first row only asks for the rank, so it sees the session before a score was sent.
        if (score > 0)
        {
            Logic::GiftCollectGameReq g;
            g.set_score(score);
            auto r = d2dev::Route("GiftCollectGameReq", g.SerializeAsString(), s);
            ASSERT_TRUE(r);
            Logic::GiftCollectGameRsp m;
            ASSERT_TRUE(m.ParseFromString(r->payload));
            EXPECT_EQ(m.code(), 0);
        }
        auto r = d2dev::Route("GiftCollectRankGetReq", Logic::GiftCollectRankGetReq().SerializeAsString(), s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->name, "GiftCollectRankGetRsp");
        Logic::GiftCollectRankGetRsp m;
        ASSERT_TRUE(m.ParseFromString(r->payload));
        EXPECT_EQ(m.code(), 0);
        EXPECT_EQ(m.rankindex(), rank) << score;
        // The list stays the three fixed entries with places counted from 1; the player's own
        // score moves rankindex but is not put into the list.
        ASSERT_EQ(m.rankdatalist_size(), 3);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(m.rankdatalist(i).name(), d2dev::kRanking[i].name);
            EXPECT_EQ(m.rankdatalist(i).index(), i + 1);
            EXPECT_EQ(m.rankdatalist(i).score(), d2dev::kRanking[i].nScore);
        }
    }

    // Payloads that do not decode, and names the game side does not serve, get no answer.
    for (const auto& [name, payload] : std::vector<std::pair<std::string, std::string>>{
             {"FlipCardGameReq", "\x08"}, {"LoginReq", "\x0a\x09x"}, {"NoSuchReq", ""}, {"", "x"}})
        EXPECT_FALSE(d2dev::Route(name, payload, s)) << name;
}

// Runs the routes over a real connection, with requests joined in one write and split over many.
// The replies must come in the order of the requests.
TEST(D2DevGame, AnswersLoginEchoAndMiniGamesOverTcpHoweverTheRequestsArrive)
{
    auto server = _Start();
    Client c(server->Port());
    ASSERT_EQ(c.ConnectError(), 0);
    // Two requests in one write, then one dripped byte by byte by the client.
    c.Send(d2dev::EncodeFrame(kLoginReq, d2dev::EncodeLoginReq("tok")) + d2dev::EncodeFrame(kEchoReq, "one"));
    const std::string flip = d2dev::EncodeFrame(3001, Logic::FlipCardGameReq().SerializeAsString());
    for (char b : flip)
        c.Send(std::string(1, b));
    // The unknown id must neither be answered nor end the connection. That is why the fourth frame
    // is the reply to the empty echo behind it.
    c.Send(d2dev::EncodeFrame(0x7777, "unknown id: no answer") + d2dev::EncodeFrame(kEchoReq, ""));
    const auto frames = c.Frames(4);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].nCmd, kLoginRsp);
    const auto login = d2dev::PbParse(frames[0].payload);
    ASSERT_TRUE(login);
    EXPECT_EQ(d2dev::PbVarint(*login, 1), 0u);
    EXPECT_EQ(d2dev::PbVarint(*login, 2), 10001u);
    EXPECT_EQ(frames[1].nCmd, kEchoRsp);
    EXPECT_EQ(frames[1].payload, "one");
    EXPECT_EQ(frames[2].nCmd, 3002);
    EXPECT_EQ(frames[3].nCmd, kEchoRsp);
    EXPECT_EQ(frames[3].payload, "");
}

// The client sends nothing. With a push interval of 20 ms, two frames must arrive as EchoRsp,
// numbered from 1.
TEST(D2DevGame, PushesEchoFramesUnasked)
{
    auto server = _Start({}, 20);
    Client c(server->Port());
    ASSERT_EQ(c.ConnectError(), 0);
    const auto frames = c.Frames(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].nCmd, kEchoRsp);
    EXPECT_EQ(frames[0].payload, "push 1");
    EXPECT_EQ(frames[1].payload, "push 2");
}

TEST(D2DevGameFaults, RefuseClosesTheListener)
{
    d2dev::GameFaults f;
    f.bRefuse = true;
    auto server = _Start(f);
    // The port must be known although nothing listens on it any more, otherwise the client would
    // have no address to be refused at.
    ASSERT_GT(server->Port(), 0);
    Client c(server->Port());
    EXPECT_EQ(c.ConnectError(), ECONNREFUSED);
}

TEST(D2DevGameFaults, CloseAtOnceEndsEveryConnectionBeforeAnyByte)
{
    d2dev::GameFaults f;
    f.bCloseAtOnce = true;
    auto server = _Start(f);
    // Two rounds show that this fault holds for every connection, unlike the mid-frame cut, which
    // is used up by the first.
    for (int i = 0; i < 2; ++i)
    {
        Client c(server->Port());
        ASSERT_EQ(c.ConnectError(), 0);
        EXPECT_EQ(c.RecvOnce(), "");
        // 0 means an orderly end of stream, not a reset.
        EXPECT_EQ(c.End(), 0);
    }
}

TEST(D2DevGameFaults, CloseMidFrameCutsTheFirstReplyOnly)
{
    d2dev::GameFaults f;
    f.bCloseMidFrame = true;
    auto server = _Start(f);
    const std::string request = d2dev::EncodeFrame(kEchoReq, "0123456789");
    {
        Client c(server->Port());
        c.Send(request);
        std::string got;
        // Collects until a receive comes back empty; End() then shows whether the stream really
        // ended or the wait ran out.
        for (std::string piece; !(piece = c.RecvOnce()).empty();)
            got += piece;
        EXPECT_EQ(c.End(), 0);
        ASSERT_GE(got.size(), 1u);
        // Request and reply have the same size here, 5 + 10 = 15 bytes, so the request's size
        // serves as the bound for a whole reply.
        EXPECT_LT(got.size(), request.size()) << "the reply arrived whole";
        EXPECT_EQ(got, d2dev::EncodeFrame(kEchoRsp, "0123456789").substr(0, got.size()));
    }
    // The fault has been spent on the first connection, so the same request is now answered in
    // full.
    Client again(server->Port());
    again.Send(request);
    const auto frames = again.Frames(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, "0123456789");
}

TEST(D2DevGameFaults, ResetAnswersTheFirstRequestWithAReset)
{
    d2dev::GameFaults f;
    f.bReset = true;
    auto server = _Start(f);
    Client c(server->Port());
    c.Send(d2dev::EncodeFrame(kEchoReq, "x"));
    EXPECT_EQ(c.RecvOnce(), "");
    // This sets the fault apart from a plain close, which would give 0.
    EXPECT_EQ(c.End(), ECONNRESET);
}

TEST(D2DevGameFaults, SilentReadsAndNeverAnswers)
{
    d2dev::GameFaults f;
    f.bSilent = true;
    auto server = _Start(f);
    Client c(server->Port());
    c.Send(d2dev::EncodeFrame(kEchoReq, "x") + d2dev::EncodeFrame(kLoginReq, d2dev::EncodeLoginReq("t")));
    EXPECT_EQ(c.RecvOnce(300ms), "");
    // -1 is the time-out result: neither an end nor an error was seen within the 300 ms.
    EXPECT_EQ(c.End(), -1) << "the connection must stay open";
}

TEST(D2DevGameFaults, DripWritesTheReplyInManyPieces)
{
    d2dev::GameFaults f;
    f.bDrip = true;
    auto server = _Start(f);
    Client c(server->Port());
    const std::string payload(40, 'd');
    c.Send(d2dev::EncodeFrame(kEchoReq, payload));
    std::string got;
    int pieces = 0;
    // 45 is the 5-byte header plus the 40-byte payload.
    while (got.size() < 45)
    {
        const std::string piece = c.RecvOnce();
        // Leaves the test when a receive times out or the stream ends; the loop would otherwise
        // never reach 45 bytes.
        ASSERT_FALSE(piece.empty());
        got += piece;
        ++pieces;
    }
    EXPECT_EQ(got, d2dev::EncodeFrame(kEchoRsp, payload));
    // A loose bound, because TCP may join neighbouring writes and the exact number of pieces is
    // not fixed.
    EXPECT_GT(pieces, 5);
}

TEST(D2DevGameFaults, BurstWritesSeveralFramesInOneWrite)
{
    d2dev::GameFaults f;
    f.nBurst = 3;
    auto server = _Start(f);
    Client c(server->Port());
    c.Send(d2dev::EncodeFrame(kEchoReq, "r"));
    // Gives the reply and the burst time to gather in the socket's buffer, since the single
    // receive below must pick up all four frames.
    std::this_thread::sleep_for(200ms);
    d2dev::FrameReader reader;
    reader.Append(c.RecvOnce());
    std::vector<std::string> payloads;
    while (auto fr = reader.Next())
        payloads.push_back(fr->payload);
    EXPECT_EQ(payloads, (std::vector<std::string>{"r", "push 1", "push 2", "push 3"}));
    // A rest here would mean that the last frame was cut.
    EXPECT_EQ(reader.Pending(), 0u);
}

TEST(D2DevGameFaults, OversizeHeaderClaims16MiBMinusOneThenNothingMore)
{
    d2dev::GameFaults f;
    f.bOversize = true;
    auto server = _Start(f);
    Client c(server->Port());
    c.Send(d2dev::EncodeFrame(kEchoReq, "abc"));
    std::string got;
    // Five header bytes and the three bytes of real payload.
    while (got.size() < 8)
    {
        const std::string piece = c.RecvOnce();
        ASSERT_FALSE(piece.empty());
        got += piece;
    }
    // EC 03 is 1004, the EchoRsp id, and FF FF FF is 16777215, one less than 16 MiB. The claimed
    // length is false: only "abc" follows.
    EXPECT_EQ(_Hex(got.substr(0, 5)), "EC 03 FF FF FF");
    EXPECT_EQ(got.substr(5), "abc");
    // A further request must bring no bytes either, so a client that believes the header stays
    // waiting on an open connection.
    c.Send(d2dev::EncodeFrame(kEchoReq, "more"));
    EXPECT_EQ(c.RecvOnce(300ms), "");
    EXPECT_EQ(c.End(), -1) << "the connection must stay open";
}

TEST(D2DevGameFaults, RefuseNextResetsThatManyConnectionsThenServes)
{
    d2dev::GameFaults f;
    f.nRefuseNext = 2;
    auto server = _Start(f);
    // A refused connection is accepted by the kernel and then reset before any byte.
    const auto refused = [&]
    {
        Client c(server->Port());
        // The reset can show up in the connect itself or only in the first receive, depending on
        // timing, so both count as refused.
        return c.ConnectError() != 0 || (c.RecvOnce().empty() && c.End() == ECONNRESET);
    };
    const auto served = [&]
    {
        Client c(server->Port());
        c.Send(d2dev::EncodeFrame(kEchoReq, "x"));
        const auto frames = c.Frames(1);
        return frames.size() == 1 && frames[0].payload == "x";
    };
    EXPECT_TRUE(refused());
    EXPECT_TRUE(refused());
    EXPECT_TRUE(served());
    // The count can be set again while the server runs.
    server->RefuseNext(1);
    EXPECT_TRUE(refused());
    EXPECT_TRUE(served());
    // Refused connections count too: two refused, one served, one refused, one served.
    EXPECT_EQ(server->Accepted(), 5);
}

TEST(D2DevGameFaults, DropAllEndsOpenConnections)
{
    auto server = _Start();
    Client c(server->Port());
    c.Send(d2dev::EncodeFrame(kEchoReq, "x"));
    // The reply proves that the server has taken up the connection. Without this wait, DropAll
    // could run before the server knew of it.
    ASSERT_EQ(c.Frames(1).size(), 1u);
    server->DropAll();
    EXPECT_EQ(c.RecvOnce(), "");
    EXPECT_EQ(c.End(), 0);
}

// Checks the JSON endpoint's answer function directly. The fixed options are the expected token
// and a callback that supplies the game server's address for the reply.
TEST(D2DevHttpJson, ChecksTypeAndTokenAndAnswersBase64)
{
    d2dev::JsonEndpointOptions o{"secret", [] { return std::string("127.0.0.1:4242"); }};
    std::string req;
    d2dev::PbPutBytes(req, 1, "alice");
    const std::string b64 = d2dev::Base64Encode(req); // "CgVhbGljZQ==": its "=" must arrive as %3d
    std::string form;
    // Escapes the three Base64 signs that have a special meaning in forms or addresses; the rest
    // goes through unchanged.
    for (char ch : b64)
        form += ch == '='   ? std::string("%3d")
                : ch == '+' ? std::string("%2b")
                : ch == '/' ? "%2f"
                            : std::string(1, ch);
    struct Case
    {
        std::string target;
        std::map<std::string, std::string> headers;
        std::string body;
        // False means that the path is not this endpoint's; the answer is then not looked at and
        // nStatus has no meaning.
        bool bHandled;
        int nStatus;
    };
    const std::map<std::string, std::string> good = {{"content-type", "application/json"},
                                                     {"authorization", "secret"}};
    // A missing or wrong content type gives 415, a missing or differently cased token 401, an
    // undecodable body 400. The last row shows what is tolerated: a query string, a content type
    // in other letter case with a charset behind it, and a Base64 body whose "=" was not escaped.
    const std::vector<Case> cases = {
        {"/upload", good, form, false, 0},
        {"/account/login", {{"authorization", "secret"}}, form, true, 415},
        {"/account/login", {{"content-type", "text/plain"}, {"authorization", "secret"}}, form, true, 415},
        {"/account/login", {{"content-type", "application/json"}}, form, true, 401},
        {"/account/login",
         {{"content-type", "application/json"}, {"authorization", "Secret"}},
         form,
         true,
         401},
        {"/account/login", good, "%zz", true, 400},
        {"/account/login", good, "not base64", true, 400},
        {"/account/login", good, form, true, 200},
        {"/account/login?x=1",
         {{"content-type", "Application/JSON; charset=utf-8"}, {"authorization", "secret"}},
         b64,
         true,
         200},
    };
    for (const auto& c : cases)
    {
        d2dev::HttpAnswer a;
        ASSERT_EQ(d2dev::AnswerJsonPost(o, c.target, c.headers, c.body, a), c.bHandled) << c.target;
        if (!c.bHandled)
            continue;
        EXPECT_EQ(a.nStatus, c.nStatus) << c.target << " " << c.body;
        if (a.nStatus != 200)
            continue;
        // The reply body is plain Base64 without form escapes. It holds code 0, "d2dev-" plus the
        // sent name, and the address from the callback.
        const auto bytes = d2dev::Base64Decode(a.body);
        ASSERT_TRUE(bytes) << a.body;
        const auto f = d2dev::PbParse(*bytes);
        ASSERT_TRUE(f);
        EXPECT_EQ(d2dev::PbVarint(*f, 1), 0u);
        EXPECT_EQ(d2dev::PbString(*f, 2), "d2dev-alice");
        EXPECT_EQ(d2dev::PbString(*f, 3), "127.0.0.1:4242");
    }
}

// One HTTP request on a fresh connection; the whole reply.
std::string _Http(int a_nPort, const std::string& a_request)
{
    Client c(a_nPort);
    c.Send(a_request);
    std::string reply;
    // Reads until the server ends the stream. Requests therefore ask for "Connection: close"; on a
    // connection left open, the loop would end only after the 3-second time-out.
    for (std::string piece; !(piece = c.RecvOnce()).empty();)
        reply += piece;
    return reply;
}

// Runs the real program as a child process, steered through its standard input and read through
// its standard output. Both ports are passed as 0 and taken from the two lines it prints.
TEST(D2DevServerGameProcess, PrintsBothAddressesServesTheGameAndTheJsonEndpointAndTakesInputLines)
{
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    // The child puts its pipe ends on descriptors 0 and 1 and closes the parent's ends. If it kept
    // in[1], it would hold its own input open and never see the end. Should the exec fail, _exit
    // leaves at once, so the copied test program does not run on.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[1]);
        ::close(out[0]);
        ::execl(D2DEVSERVER_EXE, D2DEVSERVER_EXE, "--content", ".", "--http-port", "0", "--game-port", "0",
                "--cmd", D2_DEMO_CMD_ASSET, "--http-token", "s3cret", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    std::vector<std::string> lines(2);
    for (auto& line : lines)
    {
        char ch;
        // A child that ends early closes the pipe; the read then stops and the line stays short,
        // which the prefix checks below report.
        while (::read(out[0], &ch, 1) == 1 && ch != '\n')
            line += ch;
    }
    ::close(out[0]);
    ASSERT_EQ(lines[0].rfind("http 127.0.0.1:", 0), 0u) << lines[0];
    ASSERT_EQ(lines[1].rfind("game 127.0.0.1:", 0), 0u) << lines[1];
    const int httpPort = std::stoi(lines[0].substr(15)), gamePort = std::stoi(lines[1].substr(15));

    // Loaded from the same file the child was given, so both sides use the same ids.
    d2dev::CommandTable ids;
    std::string err;
    ASSERT_TRUE(ids.Load(D2_DEMO_CMD_ASSET, err)) << err;
    {
        Client c(gamePort);
        c.Send(d2dev::EncodeFrame(*ids.Id("LoginReq"), d2dev::EncodeLoginReq("t")));
        const auto frames = c.Frames(1);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].nCmd, *ids.Id("LoginRsp"));
    }

    std::string req;
    d2dev::PbPutBytes(req, 1, "bob"); // Base64 "CgNib2I=", posted as CgNib2I%3d
    // Posts the same fixed, already escaped body each time; only the type and token headers vary.
    const auto post = [&](const std::string& a_headers)
    {
        const std::string body = "CgNib2I%3d";
        return _Http(httpPort, "POST /account/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                                   a_headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                   body);
    };
    EXPECT_NE(post("Content-Type: application/json\r\nAuthorization: s3cret\r\n").find("200 OK"),
              std::string::npos);
    EXPECT_NE(post("Content-Type: application/json\r\nAuthorization: nope\r\n").find("401"),
              std::string::npos);
    EXPECT_NE(post("Content-Type: text/plain\r\nAuthorization: s3cret\r\n").find("415"), std::string::npos);
    const std::string ok = post("Content-Type: application/json\r\nAuthorization: s3cret\r\n");
    // The body starts behind the blank line, four characters after the position found.
    const auto bytes = d2dev::Base64Decode(ok.substr(ok.find("\r\n\r\n") + 4));
    ASSERT_TRUE(bytes) << ok;
    const auto fields = d2dev::PbParse(*bytes);
    ASSERT_TRUE(fields);
    EXPECT_EQ(d2dev::PbString(*fields, 2), "d2dev-bob");
    // The address handed out to the client must be the one the program printed for its game port.
    EXPECT_EQ("game " + d2dev::PbString(*fields, 3), lines[1]);

    // Input lines: refuse the next connection; drop the open ones.
    Client open(gamePort);
    open.Send(d2dev::EncodeFrame(*ids.Id("EchoReq"), "x"));
    // Waiting for the echo makes sure the server holds this connection before it is told to drop
    // it.
    ASSERT_EQ(open.Frames(1).size(), 1u);
    // The order matters: once the drop is seen on the open connection, the refusal is already in
    // force for the next one. The other way round, the next client could connect before the
    // refusal was set.
    const std::string steer = "refuse-next 1\ndrop\n";
    ASSERT_EQ(::write(in[1], steer.data(), steer.size()), static_cast<ssize_t>(steer.size()));
    EXPECT_EQ(open.RecvOnce(), "");
    EXPECT_EQ(open.End(), 0);
    {
        Client refused(gamePort);
        EXPECT_TRUE(refused.RecvOnce().empty());
        EXPECT_EQ(refused.End(), ECONNRESET);
    }
    // The refusal was for one connection only, so this one is served.
    Client served(gamePort);
    served.Send(d2dev::EncodeFrame(*ids.Id("EchoReq"), "y"));
    EXPECT_EQ(served.Frames(1).size(), 1u);

    ::close(in[1]);
    // -1 does not read as a normal exit, so a child that never stopped is caught by the check
    // after the loop.
    int status = -1;
    // Polls for about 5 seconds at most (500 times 10 ms), so a hanging child cannot block the
    // test run.
    for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(10ms);
    if (!WIFEXITED(status))
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "d2devserver did not stop at the end of its input";
    }
}

} // namespace
