// The load state shared by descriptors, packages and instances, with its name table.
#pragma once

#include <string_view>

namespace cs
{

enum class EAssetLoadState
{
    Invalid = 0,
    Loading = 1,
    CancelLoad = 2,
    Done = 3,
    Error = 4,
};

inline std::string_view EAssetLoadStateName(EAssetLoadState a_e)
{
    switch (a_e)
    {
    case EAssetLoadState::Invalid:
        return "Invalid";
    case EAssetLoadState::Loading:
        return "Loading";
    case EAssetLoadState::CancelLoad:
        return "CancelLoad";
    case EAssetLoadState::Done:
        return "Done";
    case EAssetLoadState::Error:
        return "Error";
    }
    return "?";
}

} // namespace cs
