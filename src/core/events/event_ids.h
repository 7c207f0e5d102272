// The numbered events of the framework (EEventID) and of the game (ED2EventID), with one name table each for
// printing and parsing. Every member, bounds included, is defined as an event named after the member.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace cs
{

enum class EEventID
{
    BaseInvalid = 0,
    GameStateChanged = 1, // sent after each game-state switch with the old and the new state name
    NormalLog = 2,
    ErrorLog = 3,
    BaseCount = 4,
};

// One member of an event-id enumeration: its value and its name.
struct EventIdName
{
    int nID;
    std::string_view strName;
};

inline constexpr EventIdName kEEventIDNames[] = {
    {0, "BaseInvalid"}, {1, "GameStateChanged"}, {2, "NormalLog"}, {3, "ErrorLog"}, {4, "BaseCount"},
};

// The member name of a_e; empty for a value that is not a member.
std::string_view EEventIDName(EEventID a_e);
// The member named a_strName, if any.
std::optional<EEventID> ParseEEventID(std::string_view a_strName);

} // namespace cs

enum class ED2EventID
{
    Invalid = 5,
    PreloadProgressChanged = 6,
    PreloadDone = 7,
    FrameSyncLostFramesReceived = 8, // sent immediately by the battle frame exchange with an integer
    Count = 9,
};

inline constexpr cs::EventIdName kED2EventIDNames[] = {
    {5, "Invalid"}, {6, "PreloadProgressChanged"}, {7, "PreloadDone"}, {8, "FrameSyncLostFramesReceived"},
    {9, "Count"},
};

std::string_view ED2EventIDName(ED2EventID a_e);
std::optional<ED2EventID> ParseED2EventID(std::string_view a_strName);
