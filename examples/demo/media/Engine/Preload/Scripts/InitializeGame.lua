-- The demo's boot script: the first script the world runs, from the bundles.
-- It publishes the event ids, starts the main city state and leaves the rest to it.

Demo = {
    timerFirings = 0,
    eventsDelivered = 0,
    pbRoundTrip = "not run",
    cjsonRoundTrip = "not run",
    frames = 0,
}

cs.Logger.RegisterModule("demo", true, cs.ELogColor.Aqua)
cs.Logger.LogEx("demo", "boot script running (content from the bundles)")

-- The framework's event ids, published into one table the game's code shares.
EventId = {}
cs.GameWorld.Get():RegisterGameEvent(EventId)
EventId.DemoHeartbeat = 100
cs.EventSystem.Get():DefineEvent(EventId.DemoHeartbeat, "DemoHeartbeat")

local MainCity = require("Main.Scripts.Demo.MainCity")
cs.GameStateManager.Get():RegisterScriptState(MainCity)
cs.GameStateManager.Get():SetCurrentState(MainCity:GetName())

-- The per-frame script update: counts frames.
local updater = {}
function updater:Update(dt)
    Demo.frames = Demo.frames + 1
end
cs.LuaManager.Get():SetUpdateFunction(updater, updater.Update)

-- The host adds this text to its summary line.
function D2RunSummary()
    return string.format("demo(state=%s frames=%d timers=%d events=%d pb=%s cjson=%s)",
        cs.GameStateManager.Get():GetCurrentState(), Demo.frames, Demo.timerFirings, Demo.eventsDelivered,
        Demo.pbRoundTrip, Demo.cjsonRoundTrip)
end
