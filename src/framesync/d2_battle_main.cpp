/*
 * Runs a battle's frames from the server or from a local driver, behind one front object.
 * D2BattleMain owns one driver at a time and passes calls on to it; the calls about reconnecting
 * and lost frames do nothing unless D2FrameSyncManager is the driver. That driver turns pushed
 * messages into frames and hands them to its base class, but caches them while a lost-frame reply
 * is awaited, then merges both by frame progress. A stopped driver is kept alive until the next
 * outermost Tick, because the stop may come from a script that the driver itself is running.
 */
#include "framesync/d2_battle_main.h"

#include "core/containers/list_pool.h"
#include "core/events/event_ids.h"
#include "core/events/event_system.h"
#include "core/logger.h"
#include "core/tables/base_table.h"
#include "framesync/framesync_texts.h"
#include "net/socket_manager.h"

#include <exception>

namespace cs
{

namespace t = framesync_texts;

namespace
{
constexpr std::string_view kFramesRsp = "FrameSynchronizationDataRsp";
constexpr std::string_view kSendReq = "SendFrameDataReq";
constexpr std::string_view kLostReq = "SendLostFrameDataToClientReq";
constexpr std::string_view kLostRsp = "SendLostFrameDataToClientRsp";

// The id of a message name; 0 (logged) when the command table does not list it.
int _CmdId(std::string_view a_strName)
{
    const int id = JsonBase::CmdID(a_strName);
    if (id == 0)
        Logger::Error(t::kNoCommandId, a_strName);
    return id;
}

using FrameList = ListPool<Frame*>;
} // namespace

// ---- D2FrameSyncManager ----

D2FrameSyncManager::~D2FrameSyncManager()
{
    Abandon();
}

// Ends the driver without calling scripts for the cached frames. The handlers go first because
// they hold a pointer to this object.
void D2FrameSyncManager::Abandon()
{
    _Unhook();
    _DropCache(false);
    FrameSyncManager::Abandon();
}

// The ids are zeroed even when there is no socket manager, so a second call does nothing. The
// pushes have a registered handler, the lost frames a pending wait, hence the two different calls.
void D2FrameSyncManager::_Unhook()
{
    SocketManager* sockets = SocketManager::TryGet();
    if (m_nFramesCmd != 0 && sockets)
        sockets->UnRegisterMsgHandler(m_nFramesCmd);
    m_nFramesCmd = 0;
    if (m_nLostFramesCmd != 0 && sockets)
        sockets->CancelWaitMsg(m_nLostFramesCmd);
    m_nLostFramesCmd = 0;
}

void D2FrameSyncManager::_DropCache(bool a_bCallScripts)
{
    std::vector<Frame*> cache;
    // Emptied by the swap first, so scripts called from _DropFrame find an empty cache and can't
    // disturb the loop.
    cache.swap(m_cacheFrameList);
    for (Frame* f : cache)
        _DropFrame(f, a_bCallScripts);
}

void D2FrameSyncManager::_OnFrameStart()
{
    _DropCache(true);
    m_nFrameProgress = 0;
    m_nRequestedProgress = 0;
    const int id = _CmdId(kFramesRsp);
    if (id == 0)
        return;
    m_nFramesCmd = id;
    SocketManager::Get()->RegisterMsgHandler(
        id, [this](int a_nCmd, std::span<const uint8_t> a_bytes, int a_nLength)
        { OnFramesReceived(a_nCmd, a_bytes, a_nLength); });
}

void D2FrameSyncManager::_OnFrameStop()
{
    _Unhook();
    _DropCache(true);
}

// Only sends the command: nothing is queued here, and the command object is neither kept nor
// released.
void D2FrameSyncManager::SendFrameCommand(FrameCommand* a_command)
{
    if (!a_command)
        return;
    const FrameCommandData d = a_command->Serialization();
    const int id = _CmdId(kSendReq);
    if (id == 0)
        return;
    lockstep::proto::SendFrameDataReq req;
    req.set_uniquekey(battleGUID);
    auto* cmd = req.mutable_framecmddata();
    cmd->set_seat(d.seat);
    cmd->set_sendtime(static_cast<int64_t>(Now() * 1000.0));
    cmd->set_type(d.type);
    cmd->set_param1(d.param1);
    cmd->set_param2(d.param2);
    cmd->set_param3(d.param3);
    SocketManager::Get()->SendMsg(battleServerType, id, req);
    Logger::LogEx(t::kModuleFrameSync, t::kSendCommand, d.seat, d.type, d.param1, d.param2, d.param3);
}

// Appends to a_result without clearing it, so several pushes can pile up in the cache. A frame is
// added even if it has no commands or some could not be created.
void D2FrameSyncManager::_PhraseServerFramesData(
    const google::protobuf::RepeatedPtrField<lockstep::proto::FrameData>& a_frames,
    std::vector<Frame*>& a_result)
{
    FrameCommandFactory* factory = FrameCommandFactory::Get();
    for (const auto& fd : a_frames)
    {
        Frame* frame = _GetFrameObj();
        frame->frameIdx = fd.frameid();
        frame->frameProgress = fd.framesynprocess();
        for (const auto& c : fd.framecmddata())
        {
            const FrameCommandData data{c.seat(), c.type(), c.param1(), c.param2(), c.param3()};
            FrameCommand* cmd = nullptr;
            try
            {
                cmd = factory->Create(data);
            }
            catch (const std::exception& e)
            {
                Logger::Error(t::kFrameScriptError, frame->frameIdx, e.what());
            }
            Logger::LogEx(t::kModuleFrameSync, t::kReceiveCommand, data.seat, data.type, data.param1,
                          data.param2, data.param3);
            if (cmd)
                frame->commands.push_back(cmd);
        }
        a_result.push_back(frame);
    }
}

void D2FrameSyncManager::OnFramesReceived(int, std::span<const uint8_t> a_bytes, int a_nLength)
{
    if (state() == EState::Stop)
        return;
    // The length is held to the bytes really there: 500 announced with 200 present gives 200, a
    // negative one 0.
    const int length = std::clamp(a_nLength, 0, static_cast<int>(a_bytes.size()));
    if (!m_pushed.ParseFromArray(a_bytes.data(), length))
    {
        Logger::Error(t::kBadPush, kFramesRsp, length);
        m_pushed.Clear();
        return;
    }
    // While a lost-frame request is open the pushes wait for its reply too (scripts may ask for lost frames
    // without a reconnect): the merge drops what the reply repeats, so no frame is queued twice.
    if (state() == EState::Reconnect || state() == EState::ReenterBattle || IsWaitingLostFrames())
    {
        Logger::LogEx(t::kModuleFrameSync, t::kCachedWhileReconnecting);
        _PhraseServerFramesData(m_pushed.framedata(), m_cacheFrameList);
        return;
    }
    Logger::LogEx(t::kModuleFrameSync, t::kFramesReceived);
    std::vector<Frame*>* list = FrameList::Get();
    try
    {
        _PhraseServerFramesData(m_pushed.framedata(), *list);
        _ReceiveFrames(*list);
    }
    catch (...)
    {
        // Frames still in the list after an error are released here before the list returns to the
        // pool, and the error goes on to the caller. Null entries are passed over.
        for (Frame* f : *list)
            if (f)
                _ReleaseFrameObj(f, true);
        FrameList::Release(list);
        throw;
    }
    FrameList::Release(list);
}

void D2FrameSyncManager::_ReceiveFrames(std::vector<Frame*>& a_frames)
{
    // Starts at -1 so that an empty list leaves m_nFrameProgress as it is. The stored progress
    // only rises here: at 40, frames up to 38 change nothing, frames up to 43 make it 43.
    int64_t newProgress = -1;
    for (const Frame* f : a_frames)
        if (f && f->frameProgress > newProgress)
            newProgress = f->frameProgress;
    if (newProgress > m_nFrameProgress)
        m_nFrameProgress = static_cast<int32_t>(newProgress);
    Logger::LogEx(t::kModuleFrameSync, t::kReceiveProgress, newProgress, m_nFrameProgress);
    FrameSyncManager::_ReceiveFrames(a_frames);
}

void D2FrameSyncManager::Reconnect()
{
    // Set before the socket is touched, so that frames pushed from now on go to the cache.
    _SetState(EState::Reconnect);
    SocketManager::Get()->ReconnectSocket(battleServerType);
}

void D2FrameSyncManager::ReenterBattle()
{
    // The state also tells _OnLostFramesReceived to set the time offset anew once the reply is
    // merged.
    _SetState(EState::ReenterBattle);
    RequestLostFrames();
}

void D2FrameSyncManager::RequestLostFrames()
{
    const int reqId = _CmdId(kLostReq);
    const int rspId = _CmdId(kLostRsp);
    if (reqId == 0 || rspId == 0)
        return;
    lockstep::proto::SendLostFrameDataToClientReq req;
    req.set_uniquekey(battleGUID);
    req.set_framesynprocess(m_nFrameProgress);
    SocketManager* sockets = SocketManager::Get();
    sockets->SendMsg(battleServerType, reqId, req);
    Logger::LogEx(t::kModuleCommon, t::kRequestLostFrames);
    // The reply is filtered against this value, the progress the server was told.
    m_nRequestedProgress = m_nFrameProgress;
    sockets->WaitMsg(
        rspId,
        [this](int a_nCmd, std::span<const uint8_t> a_bytes, int a_nLength)
        { _OnLostFramesReceived(a_nCmd, a_bytes, a_nLength); },
        0.0f, nullptr);
    m_nLostFramesCmd = rspId;
}

void D2FrameSyncManager::_OnLostFramesReceived(int, std::span<const uint8_t> a_bytes, int a_nLength)
{
    // Cleared first because the wait is over, and _Unhook must not cancel it later even if this
    // returns early.
    m_nLostFramesCmd = 0;
    if (state() == EState::Stop)
        return;
    const int length = std::clamp(a_nLength, 0, static_cast<int>(a_bytes.size()));
    lockstep::proto::SendLostFrameDataToClientRsp rsp;
    int code = 0;
    if (!rsp.ParseFromArray(a_bytes.data(), length))
    {
        // Dropped; the scripts hear of it as a failed reply and may ask again.
        Logger::Error(t::kBadPush, kLostRsp, length);
        code = -1;
    }
    else
        code = rsp.code();
    std::exception_ptr error;
    if (code == 0)
    {
        std::vector<Frame*>* merged = FrameList::Get();
        const int32_t start = rsp.startframesynprocess();
        const int32_t end = rsp.endframesynprocess();
        // A command class raising in its Deserialization is logged there and leaves that command out.
        _PhraseServerFramesData(rsp.framedata(), *merged);
        // Frames at or below the progress the request was sent with were received before: the frame in
        // progress at the cut must not be taken twice.
        size_t nKept = 0;
        // With a request sent at progress 40 and a reply of 39, 40, 41 and 42, the first two are
        // released and 41 and 42 are moved to the front, in order.
        for (Frame* f : *merged)
        {
            if (f->frameProgress > m_nRequestedProgress)
                (*merged)[nKept++] = f;
            else
                _ReleaseFrameObj(f, true);
        }
        merged->resize(nKept);
        std::vector<Frame*> cache;
        cache.swap(m_cacheFrameList);
        for (Frame* f : cache)
        {
            // A cached push is kept only if the reply did not cover it: for a reply of 41 to 50, a
            // cached 45 is released and 51 is added at the end. One at or below the requested
            // progress was already received.
            if ((f->frameProgress < start || f->frameProgress > end) &&
                f->frameProgress > m_nRequestedProgress)
                merged->push_back(f);
            else
                _ReleaseFrameObj(f, true);
        }
        _ReceiveFrames(*merged);
        FrameList::Release(merged);
        Logger::LogEx(t::kModuleBattleCheck, t::kLostFramesMerged, m_nFrameProgress,
                      _GetMaxValidFrameCount());
        const bool bReenter = state() == EState::ReenterBattle;
        try
        {
            UpdateAllFrames();
        }
        catch (...)
        {
            // Held back so that the state and the event below are still dealt with; it is thrown
            // again at the end.
            error = std::current_exception();
        }
        // After a re-entry the clock continues from the battle's time; a reconnect keeps the offset it has.
        if (bReenter)
            _SetTimeOffset(int64_t{GetMaxFrameCount()} * 16);
        // Scripts may have stopped the battle during UpdateAllFrames; a stopped driver must not be
        // set running again.
        if (state() != EState::Stop)
            _SetState(EState::Update);
    }
    else
        Logger::Error(t::kLostFramesFailed, code);
    // Sent for a failure too: code 0 means merged, -1 stands for an unreadable reply, and other
    // values come from the server. After a failure the state is left alone, so a reconnecting
    // driver goes on caching pushes.
    EventSystem::Get()->SendEventImmediate(static_cast<int>(ED2EventID::FrameSyncLostFramesReceived),
                                           EventVar(code));
    if (error)
        std::rethrow_exception(error);
}

// ---- D2BattleMain ----

D2BattleMain::~D2BattleMain()
{
    // Destroyed without _Clear (a test's own instance): nothing may call into scripts or other managers.
    if (m_frameManager)
        m_frameManager->Abandon();
    m_frameManager.reset();
    m_listRetired.clear();
}

void D2BattleMain::_Clear()
{
    // At shutdown the script host and the socket manager may be gone: the driver is dropped without
    // calling scripts, and no manager is created to unregister from.
    if (m_frameManager)
    {
        m_frameManager->SetFrameUpdateCallback(LuaFunction(), LuaTable());
        m_frameManager->Abandon();
    }
    m_frameManager.reset();
    m_listRetired.clear();
    // The battle scene is destroyed here once the scene layer is part of the build.
}

D2FrameSyncManager* D2BattleMain::GetNetworkDriver() const
{
    // Null for a local driver as well as for none, which turns Reconnect, ReenterBattle and
    // RequestLostFrames into no-ops.
    return dynamic_cast<D2FrameSyncManager*>(m_frameManager.get());
}

void D2BattleMain::_RetireDriver()
{
    if (!m_frameManager)
        return;
    // Moved out before the stop so that m_frameManager is already empty: a script calling
    // StopFrame from within finds no driver and does not stop it twice.
    std::unique_ptr<IFrameManager> old = std::move(m_frameManager);
    IFrameManager* p = old.get();
    // Kept first: the stop may call scripts, which may call back here.
    m_listRetired.push_back(std::move(old));
    p->StopFrame();
}

// The old driver is stopped before the new one is made. The battle id and server type are used
// only by the network driver, and the callback is set before StartFrame so that starting can
// already use it.
void D2BattleMain::StartFrame(bool a_bNetwork, const LuaFunction& a_func, const LuaTable& a_table,
                              std::string_view a_strBattleId, int32_t a_nServerType)
{
    _RetireDriver();
    std::unique_ptr<IFrameManager> driver;
    if (a_bNetwork)
    {
        auto d = std::make_unique<D2FrameSyncManager>();
        d->battleGUID = std::string(a_strBattleId);
        d->battleServerType = a_nServerType;
        driver = std::move(d);
    }
    else
        driver = std::make_unique<FrameLocalManager>();
    driver->SetFrameUpdateCallback(a_func, a_table);
    m_frameManager = std::move(driver);
    m_frameManager->StartFrame(nullptr);
}

void D2BattleMain::StopFrame()
{
    const bool bHadDriver = m_frameManager != nullptr;
    _RetireDriver();
    if (bHadDriver && ms_collector)
        ms_collector();
}

void D2BattleMain::PauseFrame()
{
    if (m_frameManager)
        m_frameManager->PauseFrame();
}

void D2BattleMain::RecoveryFrame()
{
    if (m_frameManager)
        m_frameManager->RecoveryFrame();
}

void D2BattleMain::SendFrameCommand(FrameCommand* a_command)
{
    if (m_frameManager)
        m_frameManager->SendFrameCommand(a_command);
}

int32_t D2BattleMain::GetCurrentFrame()
{
    return m_frameManager ? m_frameManager->GetCurrentFrame() : 0;
}

void D2BattleMain::Reconnect()
{
    if (D2FrameSyncManager* d = GetNetworkDriver())
        d->Reconnect();
}

void D2BattleMain::ReenterBattle()
{
    if (D2FrameSyncManager* d = GetNetworkDriver())
        d->ReenterBattle();
}

void D2BattleMain::RequestLostFrames()
{
    if (D2FrameSyncManager* d = GetNetworkDriver())
        d->RequestLostFrames();
}

std::vector<FrameData*>* D2BattleMain::GetFramesData()
{
    auto* local = dynamic_cast<FrameLocalManager*>(m_frameManager.get());
    return local ? local->GetFramesData() : nullptr;
}

FrameSyncManager::EState D2BattleMain::GetBattleState()
{
    auto* net = dynamic_cast<FrameSyncManager*>(m_frameManager.get());
    return net ? net->state() : FrameSyncManager::EState::Invalid;
}

void D2BattleMain::Tick(float a_fElapsed)
{
    // No call of a retired driver can be running outside the outermost tick.
    if (m_nTickDepth == 0)
        m_listRetired.clear();
    if (!m_frameManager)
        return;
    // Whole milliseconds, truncated; a negative, non-finite or absurd time counts as none.
    const float ms = a_fElapsed * 1000.0f;
    // A time of 0.0167 s is 16.7 and counts as 16 ms; NaN fails both comparisons and becomes 0.
    // The limit of 2.0e9 keeps the cast within the range of int.
    const int elapsed = ms >= 0.0f && ms < 2.0e9f ? static_cast<int>(ms) : 0;
    ++m_nTickDepth;
    // Lowers the depth also when UpdateFrame throws; left raised, it would keep the retired list
    // from being emptied again.
    struct Depth
    {
        int& n;
        ~Depth() { --n; }
    } depth{m_nTickDepth};
    m_frameManager->UpdateFrame(elapsed);
}

} // namespace cs
