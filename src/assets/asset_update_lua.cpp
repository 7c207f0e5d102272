// Script binding of cs.AssetUpdate, the updater scripts drive with the server's content version, and of
// cs.EAssetUpdateState.
#include "assets/asset_update.h"

#include "world/bindings/binding_support.h"
#include "world/bindings/bindings.h"

namespace cs::bindings
{
namespace
{

// Makes the content updater and its state enum available to scripts by registering them with the
// binder. Every member but one is bound straight from a member pointer; starting an update goes
// through this free function, which passes the two version numbers and the base address on
// unchanged and returns nothing to the script. A script starts an update, then reads the progress
// properties or reacts to the state callback. No state is kept here: each access ends in the
// AssetUpdate object itself.
void StartUpdate(AssetUpdate& a_update, int32_t a_nMain, int32_t a_nSub, std::string_view a_strBaseURL)
{
    a_update.StartUpdate(a_nMain, a_nSub, a_strBaseURL);
}

} // namespace

void BindAssetUpdate(LuaBinder& a_binder)
{
    // Properties given two accessors can be written by scripts as well as read; the four version
    // numbers, retryCount and lastError have a getter alone and are read-only. The quoted names
    // are the contract with the scripts, so spellings such as "lastestMainVersion" must stay as
    // they are or existing scripts lose the member.
    a_binder
        .Class<AssetUpdate>("AssetUpdate", "the content updater: version check, verified downloads, commit")
        .Method<&AssetUpdate::Initialize>("Initialize", "the start-of-run check and the current version")
        .Method<&AssetUpdate::DownLoadNewApp>("DownLoadNewApp",
                                              "installing a new app is the platform's business")
        .Property<&AssetUpdate::GetErrorCode, &AssetUpdate::SetErrorCode>("errorCode",
                                                                          "the cause of the last Error")
        .Property<&AssetUpdate::GetCurrDownloadFile, &AssetUpdate::SetCurrDownloadFile>(
            "currDownloadFile", "actions done so far in the file phase")
        .Property<&AssetUpdate::GetTotalDownloadFile, &AssetUpdate::SetTotalDownloadFile>(
            "totalDownloadFile", "actions planned in the file phase")
        .Property<&AssetUpdate::GetCurrFileLength, &AssetUpdate::SetCurrFileLength>(
            "currFileLength", "KiB of the current file on disk")
        .Property<&AssetUpdate::GetTotalFileLength, &AssetUpdate::SetTotalFileLength>(
            "totalFileLength", "announced KiB of the current file")
        .Property<&AssetUpdate::GetCurrUpdateVersion, &AssetUpdate::SetCurrUpdateVersion>(
            "currUpdateVersion", "sub versions committed so far")
        .Property<&AssetUpdate::GetMaxUpdateVersion, &AssetUpdate::SetMaxUpdateVersion>(
            "maxUpdateVersion", "latest sub minus the current sub at the start of the update")
        .Property<&AssetUpdate::GetCurrMainVersion>("currMainVersion", "the content's main version")
        .Property<&AssetUpdate::GetCurrSubVersion>("currSubVersion", "the content's sub version")
        .Property<&AssetUpdate::GetLastestMainVersion>("lastestMainVersion", "the target main version")
        .Property<&AssetUpdate::GetLastestSubVersion>("lastestSubVersion", "the target sub version")
        .Property<&AssetUpdate::GetRetryCount>("retryCount",
                                               "consecutive failed attempts of the current request")
        .Property<&AssetUpdate::GetLastError>("lastError",
                                              "the last failure (an HTTP status or a network error)")
        .Property<&AssetUpdate::GetState, &AssetUpdate::SetState>("state", "the update's state")
        .Property<&AssetUpdate::GetOnStateChangedLua, &AssetUpdate::SetOnStateChangedLua>(
            "onStateChanged", "called with no arguments on every state change");
    // The object comes first in the free function's parameters; the script's arguments follow as
    // main, sub and address.
    Method<AssetUpdate, &StartUpdate>(a_binder, "StartUpdate",
                                      "updates to the latest version (main, sub) from the base address");
    // Scripts see just the names listed here, so a new enumerator needs a row of its own. Case
    // matters: the state is "DownloadNewAPP" while the method above is "DownLoadNewApp".
    a_binder.Enum<EAssetUpdateState>("EAssetUpdateState",
                                     {{"Invalid", EAssetUpdateState::Invalid},
                                      {"DownloadNewAPP", EAssetUpdateState::DownloadNewAPP},
                                      {"UpdateAssetBundle", EAssetUpdateState::UpdateAssetBundle},
                                      {"Error", EAssetUpdateState::Error},
                                      {"Finished", EAssetUpdateState::Finished}},
                                     "the updater's states");
}

} // namespace cs::bindings
