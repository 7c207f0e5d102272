-- Going online: an account token over HTTP JSON (before any game connection), then a TCP login through the
-- socket manager; the main city plays one mini-game exchange over the same connection. Each step logs to the
-- "demo" module.
local Wire = require("Main.Scripts.Demo.Wire")
local pb = require("pb")

local Online = { serverType = 1 }

local function cmd(name)
    local ids = cs.JsonBase.Load()
    return ids and ids:GetCmdID(name) or 0
end

-- Sends one request and waits for its reply; onReply(bytes) or onFail(reason).
local function request(reqName, rspName, bytes, onReply, onFail)
    local sockets = cs.SocketManager.Get()
    sockets:WaitMsg(cmd(rspName), function(id, reply, len)
        Demo.received = Demo.received + 1
        onReply(reply)
    end, 5, function(id)
        onFail(rspName .. " timed out")
    end)
    CSNetData.data = bytes
    sockets:SendLuaMessage(Online.serverType, cmd(reqName))
    Demo.sent = Demo.sent + 1
end

-- Runs the steps; done() once they are over, well or not.
function Online.Start(accountUrl, done)
    local function fail(reason)
        cs.Logger.Error("demo: going online failed: {0}", reason)
        Demo.online = "failed"
        done()
    end
    cs.Logger.LogEx("demo", "asking the account service at {0}", accountUrl)
    local http = cs.CSHttpServer.Get()
    local req = http:Post(accountUrl, Wire.EncodeStrings({ [1] = "demo-player" }), 5)
    http:AddListener(req, function(listener)
        local rsp = Wire.Decode(listener.resData)
        if not rsp or (rsp[1] or 0) ~= 0 or not rsp[2] or not rsp[3] then
            return fail("the account reply is not usable")
        end
        Demo.token = rsp[2]
        local host, port = string.match(rsp[3], "^(.-):(%d+)$")
        Demo.gameHost, Demo.gamePort = host, tonumber(port)
        cs.Logger.LogEx("demo", "account token received; game server at {0}", rsp[3])
        Online.Connect(host, tonumber(port), done, fail)
    end, function(err)
        fail("account request: " .. tostring(err))
    end)
end

function Online.Connect(host, port, done, fail)
    local sockets = cs.SocketManager.Get()
    sockets:SetConnectCallbackLua(Online.serverType, function(serverType, ok)
        if not ok then
            return fail("cannot connect to the game server")
        end
        cs.Logger.LogEx("demo", "connected to {0}:{1}", host, port)
        request("LoginReq", "LoginRsp", Wire.EncodeStrings({ [1] = Demo.token }), function(reply)
            local rsp = Wire.Decode(reply) or {}
            Demo.login = rsp[1] or 0
            Demo.playerId = rsp[2] or 0
            cs.Logger.LogEx("demo", "logged in: code {0}, player {1}", Demo.login, Demo.playerId)
            Demo.online = "logged in"
            done()
        end, fail)
    end)
    sockets:ConnectSocket(Online.serverType, host, false, port, true)
end

-- One mini-game exchange (and a table read); done() when it is over, well or not.
function Online.PlayMiniGame(done)
    local function fail(reason)
        cs.Logger.Error("demo: the mini-game failed: {0}", reason)
        Demo.online = "failed"
        done()
    end
    local bytes = pb.encode("Logic.FlipCardGameReq", { cmd = 1, winner = true })
    request("FlipCardGameReq", "FlipCardGameRsp", bytes, function(reply)
        local rsp = pb.decode("Logic.FlipCardGameRsp", reply) or {}
        Demo.miniGame = rsp.code or 0
        cs.Logger.LogEx("demo", "flip-card reply code {0}", Demo.miniGame)
        local heroes = cs.BaseTable.Load("Main/Table/Heroes.asset")
        Demo.cell = heroes and heroes:GetStringValue(2, "name") or "none"
        cs.Logger.LogEx("demo", "table cell Heroes[2].name = {0}", Demo.cell)
        Demo.online = "ok"
        done()
    end, fail)
end

return Online
