-- The demo battle: a lockstep battle against the server's bot on the battle connection. The frame
-- function advances the rules once per frame; the player sends a command every so often; a dropped
-- connection is reconnected and the frames missed are asked for again. Each step logs to "battle".
local Rules = require("Main.Scripts.Demo.BattleRules")

local Battle = {
    serverType = 2,
    key = "demo-battle-1",
    endFrame = 1900, -- 30.4 seconds of game time
    sendEvery = 24,
}

-- One command class per type; the factory pools their objects.
local function CommandClass(commandType)
    local C = {}
    C.__index = C
    function C:new()
        return setmetatable({ seat = 0, type = commandType, p1 = 0, p2 = 0, p3 = 0 }, C)
    end
    function C:GetCommandType()
        return self.type
    end
    function C:ExecCommand()
        Rules.Apply(Battle.state, D2BattleMain.Get():GetCurrentFrame(), self.seat, self.type, self.p1, self.p2,
            self.p3)
    end
    function C:Deserialization(d)
        self.seat, self.type, self.p1, self.p2, self.p3 = d.seat, d.type, d.param1, d.param2, d.param3
    end
    function C:Serialization()
        return cs.FrameCommandData.New(self.seat, self.type, self.p1, self.p2, self.p3)
    end
    return C
end

local function log(text, ...)
    cs.Logger.LogEx("battle", text, ...)
end

local function finish(result)
    if Battle.finished then
        return
    end
    Battle.finished = true
    local main = D2BattleMain.Get()
    Demo.battle = result
    Demo.battleFrames = main:GetCurrentFrame()
    main:StopFrame()
    cs.EventSystem.Get():UnRegisterEventHandlers(2)
    cs.SocketManager.Get():RemoveSocket(Battle.serverType)
    Demo.battleSeq = Rules.SeqHash(Battle.state)
    Demo.battleState = Rules.StateHash(Battle.state)
    log("battle {0} at frame {1}: {2} commands run, sequence {3}, state {4}", result, Demo.battleFrames,
        Battle.state.commands, Demo.battleSeq, Demo.battleState)
    Battle.onDone()
end

-- The frame function: called with the battle table and the frame's milliseconds (0 once at the start).
function Battle:OnFrame(ms)
    if ms == 0 then
        return
    end
    local main = D2BattleMain.Get()
    local frame = main:GetCurrentFrame()
    Rules.Step(self.state, frame)
    if frame % 300 == 0 then
        log("frame {0}: {1} commands run so far", frame, self.state.commands)
    end
    if frame % self.sendEvery == 0 and main:GetBattleState() == cs.FrameSyncManager.EState.Update then
        -- Alternate moves and strikes; the server stamps the seat.
        local n = math.floor(frame / self.sendEvery)
        local kind = n % 3 == 0 and 2 or 1
        local factory = cs.FrameCommandFactory.Get()
        local cmd = factory:Create(kind)
        cmd:Deserialization(cs.FrameCommandData.New(0, kind, n % 7, n % 5, n))
        main:SendFrameCommand(cmd)
        factory:Release(cmd)
        Demo.battleSent = Demo.battleSent + 1
    end
    if frame >= self.endFrame then
        finish("ok")
    end
end

function Battle:OnLostFrames(code)
    Demo.battleLost[#Demo.battleLost + 1] = tostring(code)
    log("lost frames received with code {0}; now at frame {1}", code, D2BattleMain.Get():GetCurrentFrame())
    if code ~= 0 then
        -- The server could not answer: ask again.
        D2BattleMain.Get():RequestLostFrames()
    end
end

-- Connects the battle connection to host:port and plays; done() when the battle is over, well or not.
function Battle.Start(host, port, done)
    cs.Logger.RegisterModule("battle", true, cs.ELogColor.Aqua)
    Battle.onDone = done
    Battle.state = Rules.New()
    Battle.finished = false
    local factory = cs.FrameCommandFactory.Get()
    factory:RegisterScriptCommandType(1, CommandClass(1))
    factory:RegisterScriptCommandType(2, CommandClass(2))
    cs.EventSystem.Get():RegisterEventHandler(EventId.FrameSyncLostFramesReceived, Battle.OnLostFrames, Battle, 2)
    local sockets = cs.SocketManager.Get()
    sockets:SetConnectCallbackLua(Battle.serverType, function(serverType, ok)
        if not ok then
            return finish("failed: no battle connection")
        end
        log("battle connection to {0}:{1}; joining {2}", host, port, Battle.key)
        local main = D2BattleMain.Get()
        main:StartFrame(true, Battle.OnFrame, Battle, Battle.key, Battle.serverType)
        -- The first request binds the connection to the battle's room; its reply brings the frames so far.
        main:ReenterBattle()
        cs.GameStateManager.Get():SetCurrentState("Battle")
    end)
    sockets:SetDisconnectCallbackLua(Battle.serverType, function(serverType)
        if Battle.finished then
            return
        end
        Demo.battleDisconnects = Demo.battleDisconnects + 1
        log("battle connection lost at frame {0}; reconnecting", D2BattleMain.Get():GetCurrentFrame())
        D2BattleMain.Get():Reconnect()
    end)
    sockets:SetReconnectSuccessCallbackLua(Battle.serverType, function(serverType)
        Demo.battleReconnects = Demo.battleReconnects + 1
        log("battle connection back; asking for the frames missed")
        D2BattleMain.Get():RequestLostFrames()
    end)
    sockets:SetReconnectFailCallbackLua(Battle.serverType, function(serverType)
        finish("failed: the reconnect failed")
    end)
    sockets:ConnectSocket(Battle.serverType, host, false, port, false)
end

return Battle
