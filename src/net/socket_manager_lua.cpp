// Script binding of cs.SocketManager and CSNetData. Scripts use the script-function forms of the callback
// setters; WaitMsg and RegisterMsgHandler also take a System.Action_int_bytes_int callback (or a plain
// function with two or four arguments), which receives (command id, payload, length).
//
// Overloads, tried in order (values counted without trailing nils):
//   WaitMsg(id, f, seconds, g)                     callback form: f(id, bytes, length), g(id)
//   WaitMsg(id, f, self, seconds, g, gself)        script form: f(self, id, bytes), g(gself, id)
//   RegisterMsgHandler(id, f)                      callback form: f(id, bytes, length)
//   RegisterMsgHandler(id, f, self [, group])      script form: f(self, id, bytes); group 0 when left out
#include "net/socket_manager_lua.h"

#include "net/cs_net_data.h"
#include "net/socket_manager.h"
#include "script/lua_binder.h"
#include "world/bindings/binding_support.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace cs::bindings
{
namespace
{

using Received = SocketManager::ReceivedCallback;
using Timeout = SocketManager::TimeoutCallback;

void WaitCallback(SocketManager& a_m, int a_nCmd, const Received& a_onReceived, float a_fTimeout,
                  const Timeout& a_onTimeout)
{
    a_m.WaitMsg(a_nCmd, a_onReceived, a_fTimeout, a_onTimeout);
}
void WaitScript(SocketManager& a_m, int a_nCmd, const LuaFunction& a_onReceived, const LuaTable& a_self,
                float a_fTimeout, const LuaFunction& a_onTimeout, const LuaTable& a_timeoutSelf)
{
    a_m.WaitMsg(a_nCmd, a_onReceived, a_self, a_fTimeout, a_onTimeout, a_timeoutSelf);
}
void RegisterCallback(SocketManager& a_m, int a_nCmd, const Received& a_onReceived)
{
    a_m.RegisterMsgHandler(a_nCmd, a_onReceived);
}
void RegisterScript(SocketManager& a_m, int a_nCmd, const LuaFunction& a_onReceived, const LuaTable& a_self)
{
    a_m.RegisterMsgHandler(a_nCmd, a_onReceived, a_self, 0);
}
void RegisterScriptGroup(SocketManager& a_m, int a_nCmd, const LuaFunction& a_onReceived,
                         const LuaTable& a_self, int a_nGroupID)
{
    a_m.RegisterMsgHandler(a_nCmd, a_onReceived, a_self, a_nGroupID);
}
void SendLua(SocketManager& a_m, int a_nServerType, int a_nCmd)
{
    a_m.SendLuaMessage(a_nServerType, a_nCmd);
}

const std::vector<std::uint8_t>& GetNetData()
{
    return CSNetData::GetData();
}
void SetNetData(std::vector<std::uint8_t> a_data)
{
    CSNetData::SetData(std::move(a_data));
}

} // namespace

void BindSocketManager(LuaBinder& a_binder)
{
    using S = SocketManager;
    a_binder.Class<S>("SocketManager", "one socket per server type and the one handler of each command id")
        .Base<Singleton<S>>()
        .Method<&S::ConnectSocket>("ConnectSocket",
                                   "(server type, address, is host name, port, modal): connects anew")
        .Method<&S::ReconnectSocket>("ReconnectSocket", "three reconnect attempts of a server type's socket")
        .Method<&S::RemoveSocket>("RemoveSocket", "closes and forgets a server type's socket")
        .Method<&S::SetConnectCallbackLua>("SetConnectCallbackLua",
                                           "f(server type, success) after a connect; nil only closes the "
                                           "modal indicator")
        .Method<&S::SetDisconnectCallbackLua>("SetDisconnectCallbackLua", "f(server type) on a disconnect")
        .Method<&S::SetReconnectSuccessCallbackLua>("SetReconnectSuccessCallbackLua",
                                                    "f(server type) when a reconnect succeeds")
        .Method<&S::SetReconnectFailCallbackLua>("SetReconnectFailCallbackLua",
                                                 "f(server type) when every reconnect attempt failed")
        .Method<&S::CancelWaitMsg>("CancelWaitMsg", "removes the handler of a command id")
        .Method<&S::UnRegisterMsgHandler>("UnRegisterMsgHandler", "removes the handler of a command id")
        .Method<&S::UnRegisterMsgHandlers>("UnRegisterMsgHandlers", "removes every handler of a group id")
        .Method<&S::Tick>("Tick", "ticks the sockets, then the reply time-outs");
    Method<S, &SendLua>(a_binder, "SendLuaMessage",
                        "(server type, command id): sends CSNetData.data as one frame");
    Method<S, &WaitCallback, &WaitScript>(a_binder, "WaitMsg",
                                          "waits once, modal, for a reply with a time-out in seconds");
    Method<S, &RegisterCallback, &RegisterScript, &RegisterScriptGroup>(
        a_binder, "RegisterMsgHandler", "the handler of a command id until unregistered or replaced");
}

void BindSocketManagerSingleton(LuaBinder& a_binder)
{
    a_binder.SingletonBase<SocketManager, &SocketManager::RequestDestroy>(
        "Singleton_cs_SocketManager", "the slot of the socket manager; Destroy waits for a running Tick");
}

void BindCSNetData(LuaBinder& a_binder)
{
    a_binder.Class<CSNetData>("CSNetData", "the payload of the next SocketManager.SendLuaMessage");
    StaticProperty<CSNetData, &GetNetData, &SetNetData>(a_binder, "data",
                                                        "the bytes to send, as a byte string");
}

} // namespace cs::bindings
