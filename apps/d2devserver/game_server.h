// The game side of d2devserver: a TCP listener on loopback speaking the 5-byte frames, routing by command id
// with the ids read from the command table (the client's Cmd.asset), the lockstep battle rooms, and fault
// switches that make it misbehave in known ways for tests.
#pragma once

#include "lockstep.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace d2dev
{

// The names the game side answers or pushes; each is looked up in the command table.
namespace cmd
{
inline constexpr const char* kLoginReq = "LoginReq";
inline constexpr const char* kLoginRsp = "LoginRsp";
inline constexpr const char* kEchoReq = "EchoReq";
inline constexpr const char* kEchoRsp = "EchoRsp";
inline constexpr const char* kFlipCardGameReq = "FlipCardGameReq";
inline constexpr const char* kFlipCardGameRsp = "FlipCardGameRsp";
inline constexpr const char* kFingerGuessingGameReq = "FingerGuessingGameReq";
inline constexpr const char* kFingerGuessingGameRsp = "FingerGuessingGameRsp";
inline constexpr const char* kGiftCollectGameReq = "GiftCollectGameReq";
inline constexpr const char* kGiftCollectGameRsp = "GiftCollectGameRsp";
inline constexpr const char* kGiftCollectRankGetReq = "GiftCollectRankGetReq";
inline constexpr const char* kGiftCollectRankGetRsp = "GiftCollectRankGetRsp";
} // namespace cmd

// Message names to command ids, read from a JsonBase data asset.
class CommandTable
{
public:
    // False with a_err set when the file does not parse as a JsonBase asset, or lists a name or an id twice.
    bool Load(const std::filesystem::path& a_file, std::string& a_err);
    bool LoadText(const std::string& a_text, std::string& a_err);
    std::optional<uint16_t> Id(const std::string& a_strName) const;
    // The name of an id, or "" when the table does not list it.
    std::string Name(uint16_t a_nId) const;
    size_t Size() const { return m_byName.size(); }

private:
    std::map<std::string, uint16_t> m_byName;
    std::map<uint16_t, std::string> m_byId;
};

// Ways the game side can misbehave on purpose. Zero or false: off.
struct GameFaults
{
    bool bRefuse = false;        // the listener is closed once its port is known: every connect is refused
    bool bCloseAtOnce = false;   // every accepted connection is closed at once
    bool bCloseMidFrame = false; // the first reply is cut after half its bytes and the connection closed
    bool bReset = false;         // the first request is answered by a reset (SO_LINGER 0 close)
    bool bSilent = false;        // requests are read and never answered (pushes still go out)
    bool bDrip = false;          // replies are written one byte at a time
    int nBurst = 0;         // every reply is written together with this many pushed echo frames in one write
    bool bOversize = false; // the first reply's header claims 16 MiB - 1 bytes; nothing more is answered
    int nRefuseNext = 0;    // the next N accepted connections are reset at once (the connect "fails")
};

struct GameOptions
{
    int nPort = 0;
    CommandTable commands;
    int nPushEveryMs = 0; // > 0: every connection gets an echo frame pushed this often
    bool bLog = true;     // one line per frame on standard error
    GameFaults faults;
    LockstepOptions lockstep; // the battle rooms; off unless lockstep.bEnabled
};

class GameServer
{
public:
    explicit GameServer(GameOptions a_options);
    ~GameServer();
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    // Binds 127.0.0.1 and starts accepting on a thread (with the refuse fault: binds, notes the port,
    // closes).
    bool Start(std::string& a_err);
    int Port() const;
    // From now on the next N connections are reset at once.
    void RefuseNext(int a_n);
    // Closes every open game connection (the clients see the server go away).
    void DropAll();
    // Connections accepted so far.
    int Accepted() const;

    // With the manual lockstep clock: closes the next N frames of every room, writes the pushes and drops the
    // connections the drop switch names.
    void LockstepStep(int a_nFrames);
    // What a room has distributed so far, and its last progress number (empty and 0 without lockstep).
    std::vector<LockstepRooms::RecordEntry> LockstepRecord(const std::string& a_strKey) const;
    int LockstepLastProgress(const std::string& a_strKey) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// What one connection remembers between requests, and the server-wide player ids by login token.
struct Session
{
    std::map<std::string, int>* pPlayers = nullptr; // token -> player id, shared by all connections
    int nPlayerId = 0;                              // 0 until a login succeeds
    int nFingerGuessingLeft = 3;
    int nGiftCollectLeft = 3;
    int nBestScore = 0;
};

// The reply to one request frame: its command name and payload, or nullopt when the request gets none
// (a name the game side does not serve, a payload that does not decode). The routing without the sockets.
struct Reply
{
    std::string name;
    std::string payload;
};
std::optional<Reply> Route(const std::string& a_strName, const std::string& a_payload, Session& a_session);

// The login messages (Protocol Buffers wire encoding, documented in docs/devserver.md):
//   LoginReq { optional string token = 1; }   LoginRsp { optional int32 code = 1; optional int32 playerId =
//   2; }
std::string EncodeLoginReq(const std::string& a_strToken);

// The fixed ranking the game side answers GiftCollectRankGetReq with: three entries, best first.
struct RankEntry
{
    const char* name;
    int nScore;
    int nAvatar;
};
inline constexpr RankEntry kRanking[] = {{"Aster", 900, 1}, {"Birch", 600, 2}, {"Cedar", 300, 3}};

} // namespace d2dev
