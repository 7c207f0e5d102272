-- The demo's boot script: the first script the world runs, from the bundles.
-- It publishes the event ids, brings the content up to the server's version when a content server is
-- configured, then enters the main city.

Demo = {
    timerFirings = 0,
    eventsDelivered = 0,
    pbRoundTrip = "not run",
    cjsonRoundTrip = "not run",
    frames = 0,
    update = "skipped",
    updateFiles = 0,
    updateScript = "none",
    cityBuild = "?",
    upload = "not run",
    online = "skipped",
    sent = 0,
    received = 0,
    login = -1,
    miniGame = -1,
    cell = "none",
    battle = "not run",
    battleFrames = 0,
    battleSeq = "-",
    battleState = "-",
    battleSent = 0,
    battleDisconnects = 0,
    battleReconnects = 0,
    battleLost = {},
}

cs.Logger.RegisterModule("demo", true, cs.ELogColor.Aqua)
cs.Logger.LogEx("demo", "boot script running (content from the bundles)")

-- The framework's event ids, published into one table the game's code shares.
EventId = {}
cs.GameWorld.Get():RegisterGameEvent(EventId)
EventId.DemoHeartbeat = 100
cs.EventSystem.Get():DefineEvent(EventId.DemoHeartbeat, "DemoHeartbeat")

-- The modal "waiting for the server" indicator: the socket manager opens and closes it with two UI events
-- (a game shows a panel; the demo logs it).
EventId.WaitServerGuiOpen = 101
EventId.WaitServerGuiClose = 102
cs.EventSystem.Get():DefineEvent(EventId.WaitServerGuiOpen, "WaitServerGuiOpen")
cs.EventSystem.Get():DefineEvent(EventId.WaitServerGuiClose, "WaitServerGuiClose")
cs.EventSystem.Get():RegisterEventHandler(EventId.WaitServerGuiOpen, function(text)
    cs.Logger.LogEx("demo", "waiting for the server: {0}", text)
end)
cs.EventSystem.Get():RegisterEventHandler(EventId.WaitServerGuiClose, function(text)
    cs.Logger.LogEx("demo", "done waiting: {0}", text)
end)

local function EnterMainCity()
    -- Required only now: after an update this is the script that came with it.
    local MainCity = require("Main.Scripts.Demo.MainCity")
    Demo.cityBuild = MainCity.build or "1.0"
    cs.GameStateManager.Get():RegisterScriptState(MainCity)
    cs.GameStateManager.Get():SetCurrentState(MainCity:GetName())
end

-- Online first when an account service is configured, then the main city.
local function GoOnline()
    local accountUrl = cs.Utility.GetData("demo.accountUrl")
    if accountUrl == "" then
        return EnterMainCity()
    end
    require("Main.Scripts.Demo.Online").Start(accountUrl, EnterMainCity)
end

-- The per-frame script update: counts frames and follows a running update.
local updater = { watching = nil, lastFile = -1 }
function updater:Update(dt)
    Demo.frames = Demo.frames + 1
    local up = self.watching
    if not up then
        return
    end
    if up.currDownloadFile ~= self.lastFile then
        self.lastFile = up.currDownloadFile
        cs.Logger.LogEx("demo", "update progress: {0}/{1} files, sub version {2}/{3}", up.currDownloadFile,
            up.totalDownloadFile, up.currUpdateVersion, up.maxUpdateVersion)
    end
    local state = up.state
    if state == cs.EAssetUpdateState.Finished then
        self.watching = nil
        Demo.update = Demo.update .. "->" .. up.currMainVersion .. "." .. up.currSubVersion
        Demo.updateFiles = up.currDownloadFile
        local ok, Updated = pcall(require, "Main.Scripts.Update.Updated")
        Demo.updateScript = ok and Updated.Describe() or "missing"
        cs.Logger.LogEx("demo", "update finished: {0}, {1}", Demo.update, Demo.updateScript)
        GoOnline()
    elseif state == cs.EAssetUpdateState.Error or state == cs.EAssetUpdateState.DownloadNewAPP then
        self.watching = nil
        Demo.update = Demo.update .. "->failed(" .. up.errorCode .. ")"
        cs.Logger.Error("demo: the update failed with code {0}: {1}", up.errorCode, up.lastError)
        GoOnline()
    end
end
cs.LuaManager.Get():SetUpdateFunction(updater, updater.Update)

-- The content server's address and version come from the launcher (a preference it wrote).
local contentUrl = cs.Utility.GetData("demo.contentUrl")
local latest = cs.Utility.GetData("demo.latest")
local up = cs.AssetManager.Get().assetUpdate
if contentUrl ~= "" and up ~= nil then
    local main, sub = string.match(latest, "^(%d+)%.(%d+)$")
    Demo.update = up.currMainVersion .. "." .. up.currSubVersion
    up.onStateChanged = function()
        cs.Logger.LogEx("demo", "update state {0}", up.state)
    end
    cs.Logger.LogEx("demo", "updating from {0} to {1} at {2}", Demo.update, latest, contentUrl)
    up:StartUpdate(tonumber(main), tonumber(sub), contentUrl)
    updater.watching = up
else
    GoOnline()
end

-- The host adds this text to its summary line.
function D2RunSummary()
    return string.format("demo(state=%s frames=%d timers=%d events=%d pb=%s cjson=%s update=%s update_files=%d script=%q city=%s " ..
        "upload=%s online=%s sent=%d received=%d login=%d minigame=%d cell=%q battle=%q battle_frames=%d " ..
        "battle_sent=%d disconnects=%d reconnects=%d lost=%s seq=%s state_hash=%s)",
        cs.GameStateManager.Get():GetCurrentState(), Demo.frames, Demo.timerFirings, Demo.eventsDelivered,
        Demo.pbRoundTrip, Demo.cjsonRoundTrip, Demo.update, Demo.updateFiles, Demo.updateScript, Demo.cityBuild, Demo.upload,
        Demo.online, Demo.sent, Demo.received, Demo.login, Demo.miniGame, Demo.cell, Demo.battle,
        Demo.battleFrames, Demo.battleSent, Demo.battleDisconnects, Demo.battleReconnects,
        table.concat(Demo.battleLost, ","), Demo.battleSeq, Demo.battleState)
end
