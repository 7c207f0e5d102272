-- The main city: a script game state that uses events, timers, cjson and pb.
local cjson = require("cjson")
local pb = require("pb")

local MainCity = {
    name = "MainCity",
    build = require("Main.Scripts.Demo.Build"),
    greeting = "Welcome to the main city",
}

function MainCity:GetName()
    return self.name
end

function MainCity:OnEnterState(previous)
    cs.Logger.LogEx("demo", "entering {0} from '{1}'", self.name, previous)
    cs.Logger.LogEx("demo", "{0}", self.greeting)
    -- Logged in: the city's mini-game goes over the game connection first.
    if Demo.online == "logged in" then
        require("Main.Scripts.Demo.Online").PlayMiniGame(function() end)
    end
    local events = cs.EventSystem.Get()
    events:RegisterEventHandler(EventId.DemoHeartbeat, self.OnHeartbeat, self, 1)
    events:RegisterEventHandler(EventId.GameStateChanged, self.OnStateChanged, self, 1)
    -- A heartbeat every half second of game time, without end.
    self.timer = cs.TimerManager.Get():CreateTimer(0.5, 0, function() self:OnTimer() end, false, false)

    local encoded = cjson.encode({ city = self.name, level = 3, tags = { "port", "market" } })
    local decoded = cjson.decode(encoded)
    Demo.cjsonRoundTrip = (decoded.city == self.name and decoded.tags[2] == "market") and "ok" or "mismatch"

    local bytes = pb.encode("Logic.GiftCollectGameReq", { cmd = 7, score = -12 })
    local back = pb.decode("Logic.GiftCollectGameReq", bytes)
    Demo.pbRoundTrip = (back.cmd == 7 and back.score == -12) and "ok" or "mismatch"
    return true
end

function MainCity:OnLeaveState(nextState)
    cs.EventSystem.Get():UnRegisterEventHandlers(1)
    cs.TimerManager.Get():DestroyTimer(self.timer)
    return true
end

function MainCity:Tick(dt)
end

function MainCity:OnTimer()
    Demo.timerFirings = Demo.timerFirings + 1
    cs.EventSystem.Get():SendEvent(EventId.DemoHeartbeat, Demo.timerFirings)
end

function MainCity:OnHeartbeat(count)
    Demo.eventsDelivered = Demo.eventsDelivered + 1
    if count % 4 == 0 then
        cs.Logger.LogEx("demo", "heartbeat {0}", count)
    end
    -- Once online, the second heartbeat takes the player to a battle against the server's bot; the battle
    -- comes back to the main city when it is over.
    if count == 2 and Demo.online == "ok" and Demo.battle == "not run" then
        Demo.battle = "running"
        cs.Logger.LogEx("demo", "leaving {0} for a battle", self.name)
        require("Main.Scripts.Demo.Battle").Start(Demo.gameHost, Demo.gamePort, function()
            cs.GameStateManager.Get():SetCurrentState(self.name)
        end)
        return
    end
    -- After a few heartbeats the log so far goes to the upload endpoint, when one is configured.
    local uploadUrl = cs.Utility.GetData("demo.uploadUrl")
    if count == 6 and uploadUrl ~= "" then
        cs.Logger.UploadLogFile(os.time(), uploadUrl, "1001")
        Demo.upload = "started"
    end
    -- The demo's flow is done: the host is asked to end the run.
    if count == 12 then
        cs.Logger.LogEx("demo", "the demo's flow is done; asking the host to quit")
        engine.Application.Quit(0)
    end
end

function MainCity:OnStateChanged(old, new)
    cs.Logger.LogEx("demo", "state changed from '{0}' to '{1}'", old, new)
end

return MainCity
