---@meta

--- the battle's frame loop
---@class D2BattleMain : cs.Singleton_D2BattleMain
D2BattleMain = {}
--- stops and drops the driver
function D2BattleMain:StopFrame() end
--- forwarded to the driver
function D2BattleMain:PauseFrame() end
--- forwarded to the driver
function D2BattleMain:RecoveryFrame() end
--- forwarded to the driver
---@param a1 cs.FrameCommand
function D2BattleMain:SendFrameCommand(a1) end
--- the driver's current frame, 0 without one
---@return integer
function D2BattleMain:GetCurrentFrame() end
--- network driver: reconnects the battle connection
function D2BattleMain:Reconnect() end
--- network driver: joins a battle in progress
function D2BattleMain:ReenterBattle() end
--- network driver: asks for the frames missed
function D2BattleMain:RequestLostFrames() end
--- the network driver's state (Invalid otherwise)
---@return integer
function D2BattleMain:GetBattleState() end
--- the driver's update with the elapsed seconds
---@param a1 number
function D2BattleMain:Tick(a1) end
--- (network, f, table, battle id, server type): a new driver, started
---@param a1 boolean
---@param a2 function
---@param a3 table
---@param a4 string
---@param a5 integer
function D2BattleMain:StartFrame(a1, a2, a3, a4, a5) end
--- (network, f, table, battle id, server type): a new driver, started
---@param a1 boolean
---@param a2 function
---@param a3 table
function D2BattleMain:StartFrame(a1, a2, a3) end
--- the local driver's record as an array of FrameData, or nil
---@return table
function D2BattleMain:GetFramesData() end

--- fixed-point integer vector, 1000 units per unit
---@class Vector3Int
---@field x integer
---@field y integer
---@field z integer
---@field zero Vector3Int (read-only)
---@field one Vector3Int (read-only)
Vector3Int = {}
--- (0, 0, 0), from three integers, or a copy
---@return Vector3Int
function Vector3Int.New() end
--- (0, 0, 0), from three integers, or a copy
---@param a1 integer
---@param a2 integer
---@param a3 integer
---@return Vector3Int
function Vector3Int.New(a1, a2, a3) end
--- (0, 0, 0), from three integers, or a copy
---@param a1 Vector3Int
---@return Vector3Int
function Vector3Int.New(a1) end
--- each component times 1000, truncated toward zero
---@param a1 userdata
---@return Vector3Int
function Vector3Int.FromVector3(a1) end
--- the sum per component (also the + operator)
---@param a1 Vector3Int
---@param a2 Vector3Int
---@return Vector3Int
function Vector3Int.op_Addition(a1, a2) end
--- the difference per component (also the - operator)
---@param a1 Vector3Int
---@param a2 Vector3Int
---@return Vector3Int
function Vector3Int.op_Subtraction(a1, a2) end
--- per component (a*b)/1000, or (c*s)/1000 by an integer (also the * operator)
---@param a1 Vector3Int
---@param a2 Vector3Int
---@return Vector3Int
function Vector3Int.op_Multiply(a1, a2) end
--- per component (a*b)/1000, or (c*s)/1000 by an integer (also the * operator)
---@param a1 Vector3Int
---@param a2 integer
---@return Vector3Int
function Vector3Int.op_Multiply(a1, a2) end
--- true when all three components are equal (also the == operator)
---@param a1 Vector3Int
---@param a2 Vector3Int
---@return boolean
function Vector3Int.op_Equality(a1, a2) end
--- each component divided by 1000
---@return userdata
function Vector3Int:ToVector3() end
--- x*x + y*y + z*z in 32-bit arithmetic
---@return integer
function Vector3Int:Square() end
--- per component 1000, 0 or -1000 by its sign
---@return Vector3Int
function Vector3Int:GetSign() end

--- the payload of the next SocketManager.SendLuaMessage
---@class CSNetData
---@field data bytes
CSNetData = {}

--- the framework's static helpers
---@class cs.Utility
---@field intRate integer
---@field floatRate number
---@field bundleNameSuffix string
cs.Utility = {}
--- <data>/Media/<media path>
---@param a1 string
---@return string
function cs.Utility.MediaPathToFullPath(a1) end
--- <data>/Media
---@return string
function cs.Utility.MediaFullPath() end
--- Assets/Media/<media path>
---@param a1 string
---@return string
function cs.Utility.MediaPathToAssetPath(a1) end
--- Assets/Media
---@return string
function cs.Utility.MediaAssetPath() end
--- Assets/Media/Main/UI
---@return string
function cs.Utility.MediaUiPrefabAssetPath() end
--- the media path of an asset path
---@param a1 string
---@return string
function cs.Utility.AssetPathToMediaPath(a1) end
--- the asset path of a full path
---@param a1 string
---@return string
function cs.Utility.FullPathToAssetPath(a1) end
--- the full path of an asset path
---@param a1 string
---@return string
function cs.Utility.AssetPathToFullPath(a1) end
--- the last segment, with or without its suffix
---@param a1 string
---@param a2 boolean
---@return string
function cs.Utility.GetFileName(a1, a2) end
--- the part before the last slash
---@param a1 string
---@return string
function cs.Utility.GetFolderPath(a1) end
--- the name of the folder holding the item
---@param a1 string
---@return string
function cs.Utility.GetFolderName(a1) end
--- moves a folder tree; false (and a log line) on failure
---@param a1 string
---@param a2 string
---@param a3 boolean
---@return boolean
function cs.Utility.DirMove(a1, a2, a3) end
--- the running platform's name, or nil
---@return string
function cs.Utility.GetPlatformName() end
--- the build's channel name
---@param a1 boolean
---@return string
function cs.Utility.GetChannelName(a1) end
--- the build's channel name
---@return string
function cs.Utility.GetChannelName() end
--- the default gate as JSON text
---@return string
function cs.Utility.GetGateInfo() end
--- the build's gate name
---@return string
function cs.Utility.GetGateName() end
--- the build's area name
---@return string
function cs.Utility.GetAreaName() end
--- whether this is a development build
---@return boolean
function cs.Utility.IsDevelop() end
--- each character's UTF-8 hex put into a format
---@param a1 string
---@param a2 string
---@return string
function cs.Utility.GetSTMAtrLabel(a1, a2) end
--- a substring counted in UTF-16 code units
---@param a1 string
---@param a2 integer
---@param a3 integer
---@return string
function cs.Utility.SubString(a1, a2, a3) end
--- the length in UTF-16 code units
---@param a1 string
---@return integer
function cs.Utility.StringLength(a1) end
--- the content version text, "0.0" without one
---@return string
function cs.Utility.GetVesionData() end
--- a uniform integer in [min, max)
---@param a1 integer
---@param a2 integer
---@return integer
function cs.Utility.GetRandomValue(a1, a2) end
--- the random generator's self-test
function cs.Utility.RandomDistribute() end
--- stores a string preference
---@param a1 string
---@param a2 string
function cs.Utility.SaveData(a1, a2) end
--- a string preference, "" when missing
---@param a1 string
---@return string
function cs.Utility.GetData(a1) end
--- stores an integer preference
---@param a1 string
---@param a2 integer
function cs.Utility.SaveIntData(a1, a2) end
--- an integer preference, 0 when missing
---@param a1 string
---@return integer
function cs.Utility.GetIntData(a1) end
--- the object when it is a sprite, otherwise nil
---@param a1 userdata
---@return userdata
function cs.Utility.TypeConversion(a1) end
--- blocks the calling thread for milliseconds
---@param a1 integer
function cs.Utility.Sleep(a1) end
--- bitwise or
---@param a1 integer
---@param a2 integer
---@return integer
function cs.Utility.OROperation(a1, a2) end
--- a new Java object of a class, built with the arguments before the first nil
---@param a1 string
---@param a2 any
---@param a3 any
---@param a4 any
---@param a5 any
---@return userdata
function cs.Utility.CreateAndroidJavaObject(a1, a2, a3, a4, a5) end
--- the object in a static Java field
---@param a1 string
---@param a2 string
---@return userdata
function cs.Utility.GetAndroidJavaObject(a1, a2) end
--- a Java class handle
---@param a1 string
---@return userdata
function cs.Utility.CreateAndroidJavaClass(a1) end
--- the device model and screen size
---@return string
function cs.Utility.GetDeviceInfo() end
--- a stable device identifier
---@return string
function cs.Utility.GetDeviceUniqueIdentifier() end
--- the nearest component of a type on a node or its ancestors
---@param a1 userdata
---@param a2 userdata
---@return userdata
function cs.Utility.FindComponentOwner(a1, a2) end

--- the framework's settings asset
---@class cs.Setting
---@field LogToFile boolean (read-only)
---@field MaxEventCount integer (read-only)
---@field gameScenePath string (read-only)
---@field tablePath string (read-only)
---@field cmdFilePath string (read-only)
cs.Setting = {}
--- the settings, loaded on first use; nil when they cannot be loaded
---@return cs.Setting
function cs.Setting.Get() end
--- forgets the settings; the next Get loads them again
function cs.Setting.Destroy() end
--- the settings asset's media path
---@return string
function cs.Setting.GetMediaPath() end

--- the script host
---@class cs.LuaManager : cs.Singleton_cs_LuaManager
cs.LuaManager = {}
--- sets the table and function called every frame with the elapsed seconds
---@param a1 table
---@param a2 function
function cs.LuaManager:SetUpdateFunction(a1, a2) end

--- the framework's entry component: boot, main loop and shutdown
---@class cs.GameWorld
---@field frameRate integer
---@field cameraViewportX number (read-only)
---@field cameraViewportW number (read-only)
---@field onAndroidCallBack function
---@field onAndroidApp2BackCallBack function
---@field bStop boolean
---@field bPrintLog boolean
---@field OnGameDataHandle function
cs.GameWorld = {}
--- the started world, or nil
---@return cs.GameWorld
function cs.GameWorld.Get() end
--- sets the stop flag: the main loop ticks nothing
function cs.GameWorld.Stop() end
--- true between the world's start and its destruction
---@return boolean
function cs.GameWorld.IsStarted() end
--- boots the managers
function cs.GameWorld:Initialize() end
--- publishes the framework's event ids into a table and defines the events
---@param a1 table
function cs.GameWorld:RegisterGameEvent(a1) end
--- the host ticks the world; from a script this only logs an error
---@param a1 number
function cs.GameWorld:Tick(a1) end
--- destroys the managers in their fixed order, at the end of the frame
function cs.GameWorld:Clear() end
--- the native Android layer's string callback (a string, or nothing)
---@param a1 string
function cs.GameWorld:OnAndroidCallBack(a1) end
--- the native Android layer's string callback (a string, or nothing)
function cs.GameWorld:OnAndroidCallBack() end

--- numbered, named events between framework code and scripts
---@class cs.EventSystem : cs.Singleton_cs_EventSystem
---@field CurrentMaxEventID integer (read-only)
cs.EventSystem = {}
--- defines an event id with its name, once
---@param a1 integer
---@param a2 string
function cs.EventSystem:DefineEvent(a1, a2) end
--- the name of a defined id, or ""
---@param a1 integer
---@return string
function cs.EventSystem:GetEventName(a1) end
--- removes every script handler of the event; framework handlers stay
---@param a1 integer
function cs.EventSystem:RegisterEventHandlerWithID(a1) end
--- removes the script handlers of a group id from every defined event
---@param a1 integer
function cs.EventSystem:UnRegisterEventHandlers(a1) end
--- delivers the pending events whose delay has run out
---@param a1 number
function cs.EventSystem:Tick(a1) end
--- adds a script handler (function [, self [, group]]) or a framework handler; duplicates are refused
---@param a1 integer
---@param a2 function
function cs.EventSystem:RegisterEventHandler(a1, a2) end
--- adds a script handler (function [, self [, group]]) or a framework handler; duplicates are refused
---@param a1 integer
---@param a2 function
---@param a3 table
function cs.EventSystem:RegisterEventHandler(a1, a2, a3) end
--- adds a script handler (function [, self [, group]]) or a framework handler; duplicates are refused
---@param a1 integer
---@param a2 function
---@param a3 table
---@param a4 integer
function cs.EventSystem:RegisterEventHandler(a1, a2, a3, a4) end
--- adds a script handler (function [, self [, group]]) or a framework handler; duplicates are refused
---@param a1 integer
---@param a2 userdata
function cs.EventSystem:RegisterEventHandler(a1, a2) end
--- removes the script handler of a function and self table, or a framework handler
---@param a1 integer
---@param a2 function
---@param a3 table
function cs.EventSystem:UnRegisterEventHandler(a1, a2, a3) end
--- removes the script handler of a function and self table, or a framework handler
---@param a1 integer
---@param a2 userdata
function cs.EventSystem:UnRegisterEventHandler(a1, a2) end
--- buffered send by id or name: an int (Int), a string (String), nothing by name (no parameter), else up to four values (Var)
---@param a1 integer
---@param a2 integer
function cs.EventSystem:SendEvent(a1, a2) end
--- buffered send by id or name: an int (Int), a string (String), nothing by name (no parameter), else up to four values (Var)
---@param a1 integer
---@param a2 string
function cs.EventSystem:SendEvent(a1, a2) end
--- buffered send by id or name: an int (Int), a string (String), nothing by name (no parameter), else up to four values (Var)
---@param a1 integer
---@param a2 any
---@param a3 any
---@param a4 any
---@param a5 any
function cs.EventSystem:SendEvent(a1, a2, a3, a4, a5) end
--- buffered send by id or name: an int (Int), a string (String), nothing by name (no parameter), else up to four values (Var)
---@param a1 string
---@param a2 integer
function cs.EventSystem:SendEvent(a1, a2) end
--- buffered send by id or name: an int (Int), a string (String), nothing by name (no parameter), else up to four values (Var)
---@param a1 string
---@param a2 string
function cs.EventSystem:SendEvent(a1, a2) end
--- buffered send by id or name: an int (Int), a string (String), nothing by name (no parameter), else up to four values (Var)
---@param a1 string
function cs.EventSystem:SendEvent(a1) end
--- buffered send by id or name: an int (Int), a string (String), nothing by name (no parameter), else up to four values (Var)
---@param a1 string
---@param a2 any
---@param a3 any
---@param a4 any
---@param a5 any
function cs.EventSystem:SendEvent(a1, a2, a3, a4, a5) end
--- buffered send of one value that waits a number of further ticks
---@param a1 integer
---@param a2 integer
---@param a3 any
function cs.EventSystem:SendEventDelay(a1, a2, a3) end
--- delivers one value at once, by id or name
---@param a1 integer
---@param a2 any
function cs.EventSystem:SendEventImmediate(a1, a2) end
--- delivers one value at once, by id or name
---@param a1 string
---@param a2 any
function cs.EventSystem:SendEventImmediate(a1, a2) end

--- the scripts' countdown timers, by id
---@class cs.TimerManager : cs.Singleton_cs_TimerManager
cs.TimerManager = {}
--- the listed timer of an id, or nil
---@param a1 integer
---@return cs.GameTimer
function cs.TimerManager:GetTimerFromId(a1) end
--- ends a timer; it leaves the list at the next tick
---@param a1 integer
function cs.TimerManager:DestroyTimer(a1) end
--- true while a timer of that id is listed and not ended
---@param a1 integer
---@return boolean
function cs.TimerManager:IsTimerValid(a1) end
--- ends every listed timer
function cs.TimerManager:DestroyAllTimers() end
--- counts the running timers down and retires the ended ones
---@param a1 number
function cs.TimerManager:Tick(a1) end
--- a new timer (delay, count, function [, realtime [, immediately]]); its id, or -1 when the delay is not above 0
---@param a1 number
---@param a2 integer
---@param a3 function
---@return integer
function cs.TimerManager:CreateTimer(a1, a2, a3) end
--- a new timer (delay, count, function [, realtime [, immediately]]); its id, or -1 when the delay is not above 0
---@param a1 number
---@param a2 integer
---@param a3 function
---@param a4 boolean
---@return integer
function cs.TimerManager:CreateTimer(a1, a2, a3, a4) end
--- a new timer (delay, count, function [, realtime [, immediately]]); its id, or -1 when the delay is not above 0
---@param a1 number
---@param a2 integer
---@param a3 function
---@param a4 boolean
---@param a5 boolean
---@return integer
function cs.TimerManager:CreateTimer(a1, a2, a3, a4, a5) end

--- one countdown whose firings call a script function
---@class cs.GameTimer
---@field Id integer
---@field userDataInt integer
---@field Delay number
---@field userDataString string
cs.GameTimer = {}
--- firings so far
---@return integer
function cs.GameTimer:GetCurCount() end
--- number of firings; 0 or less: without end
---@return integer
function cs.GameTimer:GetCount() end
--- 0 ended, 1 running, 2 paused
---@return integer
function cs.GameTimer:GetStatus() end
--- the UI object passed to the callback (held weakly)
---@param a1 userdata
function cs.GameTimer:SetTimerObject(a1) end
--- the key passed to the callback
---@param a1 string
function cs.GameTimer:SetTimerKey(a1) end
--- restarts as (delay, count, function, realtime)
---@param a1 number
---@param a2 integer
---@param a3 function
---@param a4 boolean
function cs.GameTimer:SetGameTimer(a1, a2, a3, a4) end
--- one firing now
function cs.GameTimer:OnArriveHandle() end
--- ends the timer
function cs.GameTimer:DistroyTimer() end
--- releases the callback
function cs.GameTimer:DistroyHandle() end
--- back to the state of a new timer
function cs.GameTimer:Initialize() end
--- gives back the callback and the UI object
function cs.GameTimer:Clear() end
--- counts down by (real delta, frame delta) and fires when it runs out
---@param a1 number
---@param a2 number
function cs.GameTimer:Tick(a1, a2) end

--- the game-state machine
---@class cs.GameStateManager : cs.Singleton_cs_GameStateManager
cs.GameStateManager = {}
--- requests a switch to a registered state, done next tick
---@param a1 string
function cs.GameStateManager:SetCurrentState(a1) end
--- the current state's name, or ""
---@return string
function cs.GameStateManager:GetCurrentState() end
--- the registered state of a name, or nil
---@param a1 string
---@return userdata
function cs.GameStateManager:GetState(a1) end
--- tells the current state the app is active
function cs.GameStateManager:ActiveState() end
--- tells the current state the app is inactive
function cs.GameStateManager:DeactiveState() end
--- registers a script table as a state under the name its GetName returns, replacing one of that name
---@param a1 table
function cs.GameStateManager:RegisterScriptState(a1) end

--- anchor presets of UI rectangles
---@class cs.EAnchorPresets
---@field BottomLeft integer 6
---@field BottomRight integer 8
---@field BottomStretch integer 9
---@field BottonCenter integer 7
---@field HorStretchBottom integer 15
---@field HorStretchMiddle integer 14
---@field HorStretchTop integer 13
---@field MiddleCenter integer 4
---@field MiddleLeft integer 3
---@field MiddleRight integer 5
---@field StretchAll integer 16
---@field TopCenter integer 1
---@field TopLeft integer 0
---@field TopRight integer 2
---@field VertStretchCenter integer 12
---@field VertStretchLeft integer 10
---@field VertStretchRight integer 11
cs.EAnchorPresets = {}

--- pivot presets of UI rectangles
---@class cs.EPivotPresets
---@field BottomCenter integer 7
---@field BottomLeft integer 6
---@field BottomRight integer 8
---@field MiddleCenter integer 4
---@field MiddleLeft integer 3
---@field MiddleRight integer 5
---@field TopCenter integer 1
---@field TopLeft integer 0
---@field TopRight integer 2
cs.EPivotPresets = {}

--- timestamped, module-tagged log lines in dated files
---@class cs.Logger
cs.Logger = {}
--- opens or creates the normal log and prunes old logs
function cs.Logger.Init() end
--- closes the normal and the battle log
function cs.Logger.Clear() end
--- adds a module (name, enabled [, colour]); a known name only sets its flag
---@param a1 string
---@param a2 boolean
---@param a3 integer
function cs.Logger.RegisterModule(a1, a2, a3) end
--- adds a module (name, enabled [, colour]); a known name only sets its flag
---@param a1 string
---@param a2 boolean
function cs.Logger.RegisterModule(a1, a2) end
--- switches a registered module on or off
---@param a1 string
---@param a2 boolean
function cs.Logger.SetModuleEnable(a1, a2) end
--- switches the built-in module
---@param a1 boolean
function cs.Logger.SetTempModuleEnable(a1) end
--- switches every module
---@param a1 boolean
function cs.Logger.SetAllModuleEnable(a1) end
--- enables the named module and disables all others
---@param a1 string
function cs.Logger.DisableAllModulesExcept(a1) end
--- uploads the battle log of a key, or the normal log running at a time
---@param a1 string
---@param a2 string
function cs.Logger.UploadLogFile(a1, a2) end
--- uploads the battle log of a key, or the normal log running at a time
---@param a1 integer
---@param a2 string
---@param a3 string
function cs.Logger.UploadLogFile(a1, a2, a3) end
--- switches logging to the battle log of a key
---@param a1 string
function cs.Logger.StartBattleLog(a1) end
--- switches logging back to the normal log
function cs.Logger.StopBattleLog() end
--- normal line of a module: module, format, values...
---@param a1 string
---@param a2 string
---@param a3 any...
function cs.Logger.LogEx(a1, a2, a3) end
--- normal line of the built-in module, while it is enabled: format, values...
---@param a1 string
---@param a2 any...
function cs.Logger.Log(a1, a2) end
--- warning line: format, values...
---@param a1 string
---@param a2 any...
function cs.Logger.Warning(a1, a2) end
--- error line: format, values...
---@param a1 string
---@param a2 any...
function cs.Logger.Error(a1, a2) end
--- a line always written, in the error format: format, values...
---@param a1 string
---@param a2 any...
function cs.Logger.LogToFile(a1, a2) end

--- log colours, accepted by RegisterModule; no effect on the output
---@class cs.ELogColor
---@field Aqua integer 1
---@field Black integer 2
---@field Blue integer 3
---@field Brown integer 4
---@field Count integer 21
---@field DarkBlue integer 5
---@field Fuchsia integer 6
---@field Green integer 7
---@field Grey integer 8
---@field Invalid integer 0
---@field LightBlue integer 9
---@field Lime integer 10
---@field Maroon integer 11
---@field Navy integer 12
---@field Olive integer 13
---@field Orange integer 14
---@field Purple integer 15
---@field Red integer 16
---@field Silver integer 17
---@field Teal integer 18
---@field White integer 19
---@field Yellow integer 20
cs.ELogColor = {}

--- the content updater: version check, verified downloads, commit
---@class cs.AssetUpdate
---@field errorCode integer
---@field currDownloadFile integer
---@field totalDownloadFile integer
---@field currFileLength number
---@field totalFileLength number
---@field currUpdateVersion integer
---@field maxUpdateVersion integer
---@field currMainVersion integer (read-only)
---@field currSubVersion integer (read-only)
---@field lastestMainVersion integer (read-only)
---@field lastestSubVersion integer (read-only)
---@field retryCount integer (read-only)
---@field lastError string (read-only)
---@field state integer
---@field onStateChanged function
cs.AssetUpdate = {}
--- the start-of-run check and the current version
function cs.AssetUpdate:Initialize() end
--- installing a new app is the platform's business
---@param a1 string
function cs.AssetUpdate:DownLoadNewApp(a1) end
--- updates to the latest version (main, sub) from the base address
---@param a1 integer
---@param a2 integer
---@param a3 string
function cs.AssetUpdate:StartUpdate(a1, a2, a3) end

--- the updater's states
---@class cs.EAssetUpdateState
---@field DownloadNewAPP integer 0
---@field Error integer 2
---@field Finished integer 3
---@field Invalid integer -1
---@field UpdateAssetBundle integer 1
cs.EAssetUpdateState = {}

--- media paths to descriptors, packages, instances and pools
---@class cs.AssetManager : cs.Singleton_cs_AssetManager
---@field assetUpdate cs.AssetUpdate (read-only)
---@field hasLoadMainAsset boolean
---@field isInited boolean (read-only)
---@field mediaPath string (read-only)
---@field mediaUiPrefabPath string (read-only)
cs.AssetManager = {}
--- disposes an instance, or returns a pooled one to its pool
---@param a1 cs.AssetObj
function cs.AssetManager:DestroyObject(a1) end
--- disposes an instance whatever its pool state
---@param a1 cs.AssetObj
function cs.AssetManager:DestroyObjectImmediately(a1) end
--- the bundle name holding a media path, or ""
---@param a1 string
---@return string
function cs.AssetManager:GetPackageNameByMediaPath(a1) end
--- the package of a bundle name, or nil
---@param a1 string
---@param a2 boolean
---@return userdata
function cs.AssetManager:GetAssetPackage(a1, a2) end
--- reloads the manifest after a hot update
function cs.AssetManager:ReInit() end
--- advances asynchronous loads
---@param a1 number
function cs.AssetManager:Tick(a1) end
--- the descriptor of (path, type), loaded; adds no reference
---@param a1 string
---@param a2 AssetType
---@param a3 boolean
---@return cs.AssetDesc
function cs.AssetManager:LoadAsset(a1, a2, a3) end
--- a new or pooled instance of (path, type, from pool, async); never nil
---@param a1 string
---@param a2 AssetType
---@param a3 boolean
---@param a4 boolean
---@return cs.AssetObj
function cs.AssetManager:CreateObject(a1, a2, a3, a4) end

--- the load state of descriptors, packages and instances
---@class cs.EAssetLoadState
---@field CancelLoad integer 2
---@field Done integer 3
---@field Error integer 4
---@field Invalid integer 0
---@field Loading integer 1
cs.EAssetLoadState = {}

--- an asset instance: its own clone of a template, or the shared asset
---@class cs.AssetObj
---@field Desc cs.AssetDesc (read-only)
---@field path string (read-only)
---@field LoadState integer (read-only)
---@field PooledState integer (read-only)
---@field userData userdata
---@field Obj userdata (read-only)
---@field gameObject userdata (read-only)
---@field type userdata (read-only)
cs.AssetObj = {}
--- stores the descriptor, media path and type
---@param a1 cs.AssetDesc
---@param a2 string
---@param a3 userdata
function cs.AssetObj:Initialzie(a1, a2, a3) end
--- loads the instance, asynchronously or not
---@param a1 boolean
function cs.AssetObj:Load(a1) end
--- continues a load
---@param a1 number
function cs.AssetObj:Tick(a1) end
--- gives the instance's asset back
function cs.AssetObj:Dispose() end
--- the same as Dispose
function cs.AssetObj:UnLoad() end
--- called when taken from its pool
function cs.AssetObj:OnGetFromPool() end
--- called when returned to its pool
function cs.AssetObj:OnReleaseToPool() end
--- called when destroyed in its pool
function cs.AssetObj:OnDestroyInPool() end

--- the shared, reference-counted descriptor of one asset
---@class cs.AssetDesc
---@field Path string (read-only)
---@field Hot number (read-only)
---@field LoadState integer (read-only)
---@field Type userdata (read-only)
cs.AssetDesc = {}
--- loads the asset, asynchronously or not
---@param a1 boolean
function cs.AssetDesc:Load(a1) end
--- unloads the asset when no references remain
function cs.AssetDesc:UnLoad() end
--- continues a load
---@param a1 number
function cs.AssetDesc:Tick(a1) end
--- when Done: one more reference, and a clone or the asset
---@return userdata
function cs.AssetDesc:CreateAssetRef() end
--- when Done: one reference less
function cs.AssetDesc:DestroyAssetRef() end
--- true when no references remain
---@return boolean
function cs.AssetDesc:CanUnload() end
--- notices an asset unloaded behind its back
function cs.AssetDesc:RefreshState() end

--- a configuration table: typed columns, rows by id
---@class cs.BaseTable
cs.BaseTable = {}
--- the cached table of a path, loaded on first use; nil when it does not load
---@param a1 string
---@return cs.BaseTable
function cs.BaseTable.Load(a1) end
--- forgets a cached path and gives its asset back
---@param a1 string
function cs.BaseTable.UnLoad(a1) end
--- the row with an id, or nil
---@param a1 integer
---@return cs.RowData
function cs.BaseTable:GetTableRow(a1) end
--- all rows in file order
---@return table
function cs.BaseTable:GetRowData() end
--- an int cell by row id or row, and column
---@param a1 integer
---@param a2 string
---@return integer
function cs.BaseTable:GetIntValue(a1, a2) end
--- an int cell by row id or row, and column
---@param a1 cs.RowData
---@param a2 string
---@return integer
function cs.BaseTable:GetIntValue(a1, a2) end
--- a float cell
---@param a1 integer
---@param a2 string
---@return number
function cs.BaseTable:GetFloatValue(a1, a2) end
--- a float cell
---@param a1 cs.RowData
---@param a2 string
---@return number
function cs.BaseTable:GetFloatValue(a1, a2) end
--- a string cell
---@param a1 integer
---@param a2 string
---@return string
function cs.BaseTable:GetStringValue(a1, a2) end
--- a string cell
---@param a1 cs.RowData
---@param a2 string
---@return string
function cs.BaseTable:GetStringValue(a1, a2) end
--- an int-array cell
---@param a1 integer
---@param a2 string
---@return table
function cs.BaseTable:GetIntArrayValue(a1, a2) end
--- an int-array cell
---@param a1 cs.RowData
---@param a2 string
---@return table
function cs.BaseTable:GetIntArrayValue(a1, a2) end
--- a float-array cell
---@param a1 integer
---@param a2 string
---@return table
function cs.BaseTable:GetFloatArrayValue(a1, a2) end
--- a float-array cell
---@param a1 cs.RowData
---@param a2 string
---@return table
function cs.BaseTable:GetFloatArrayValue(a1, a2) end
--- a string-array cell
---@param a1 integer
---@param a2 string
---@return table
function cs.BaseTable:GetStringArrayValue(a1, a2) end
--- a string-array cell
---@param a1 cs.RowData
---@param a2 string
---@return table
function cs.BaseTable:GetStringArrayValue(a1, a2) end

--- one row of a table
---@class cs.RowData
---@field nID integer (read-only)
cs.RowData = {}

--- message names to command ids
---@class cs.JsonBase
cs.JsonBase = {}
--- the command-id asset, loaded on first use; nil when it cannot load
---@return cs.JsonBase
function cs.JsonBase.Load() end
--- gives the command-id asset back
function cs.JsonBase.UnLoad() end
--- the id of a message name, or 0
---@param a1 string
---@return integer
function cs.JsonBase:GetCmdID(a1) end

--- one posted request
---@class cs.WebRequest
---@field url string (read-only)
cs.WebRequest = {}
--- true once the request finished
---@return boolean
function cs.WebRequest:IsDone() end

--- the HTTP JSON client: Base64 bodies to HTTP servers
---@class cs.CSHttpServer : cs.Singleton_cs_CSHttpServer
---@field accessToken string
---@field isHttps boolean
---@field url string
cs.CSHttpServer = {}
--- drops every pending request
function cs.CSHttpServer:RemoveAllListener() end
--- posts message bytes (name, address, port, bytes, time-out) or (address, bytes, time-out)
---@param a1 string
---@param a2 string
---@param a3 string
---@param a4 string
---@param a5 integer
---@return cs.WebRequest
function cs.CSHttpServer:Post(a1, a2, a3, a4, a5) end
--- posts message bytes (name, address, port, bytes, time-out) or (address, bytes, time-out)
---@param a1 string
---@param a2 string
---@param a3 integer
---@return cs.WebRequest
function cs.CSHttpServer:Post(a1, a2, a3) end
--- listens for the reply: success(listener) or failure(error text)
---@param a1 cs.WebRequest
---@param a2 function
---@param a3 function
function cs.CSHttpServer:AddListener(a1, a2, a3) end
--- drops a request without calling back
---@param a1 cs.WebRequest
function cs.CSHttpServer:RemoveListener(a1) end

--- one pending request and its callbacks
---@class cs.HttpListener
---@field OnLuaSuccess function
---@field OnLuaFailed function
---@field resData bytes (read-only)
cs.HttpListener = {}

--- one socket per server type and the one handler of each command id
---@class cs.SocketManager : cs.Singleton_cs_SocketManager
cs.SocketManager = {}
--- (server type, address, is host name, port, modal): connects anew
---@param a1 integer
---@param a2 string
---@param a3 boolean
---@param a4 integer
---@param a5 boolean
function cs.SocketManager:ConnectSocket(a1, a2, a3, a4, a5) end
--- three reconnect attempts of a server type's socket
---@param a1 integer
function cs.SocketManager:ReconnectSocket(a1) end
--- closes and forgets a server type's socket
---@param a1 integer
function cs.SocketManager:RemoveSocket(a1) end
--- f(server type, success) after a connect; nil only closes the modal indicator
---@param a1 integer
---@param a2 function
function cs.SocketManager:SetConnectCallbackLua(a1, a2) end
--- f(server type) on a disconnect
---@param a1 integer
---@param a2 function
function cs.SocketManager:SetDisconnectCallbackLua(a1, a2) end
--- f(server type) when a reconnect succeeds
---@param a1 integer
---@param a2 function
function cs.SocketManager:SetReconnectSuccessCallbackLua(a1, a2) end
--- f(server type) when every reconnect attempt failed
---@param a1 integer
---@param a2 function
function cs.SocketManager:SetReconnectFailCallbackLua(a1, a2) end
--- removes the handler of a command id
---@param a1 integer
function cs.SocketManager:CancelWaitMsg(a1) end
--- removes the handler of a command id
---@param a1 integer
function cs.SocketManager:UnRegisterMsgHandler(a1) end
--- removes every handler of a group id
---@param a1 integer
function cs.SocketManager:UnRegisterMsgHandlers(a1) end
--- ticks the sockets, then the reply time-outs
---@param a1 number
function cs.SocketManager:Tick(a1) end
--- (server type, command id): sends CSNetData.data as one frame
---@param a1 integer
---@param a2 integer
function cs.SocketManager:SendLuaMessage(a1, a2) end
--- waits once, modal, for a reply with a time-out in seconds
---@param a1 integer
---@param a2 System.Action_int_bytes_int
---@param a3 number
---@param a4 System.Action_int
function cs.SocketManager:WaitMsg(a1, a2, a3, a4) end
--- waits once, modal, for a reply with a time-out in seconds
---@param a1 integer
---@param a2 function
---@param a3 table
---@param a4 number
---@param a5 function
---@param a6 table
function cs.SocketManager:WaitMsg(a1, a2, a3, a4, a5, a6) end
--- the handler of a command id until unregistered or replaced
---@param a1 integer
---@param a2 System.Action_int_bytes_int
function cs.SocketManager:RegisterMsgHandler(a1, a2) end
--- the handler of a command id until unregistered or replaced
---@param a1 integer
---@param a2 function
---@param a3 table
function cs.SocketManager:RegisterMsgHandler(a1, a2, a3) end
--- the handler of a command id until unregistered or replaced
---@param a1 integer
---@param a2 function
---@param a3 table
---@param a4 integer
function cs.SocketManager:RegisterMsgHandler(a1, a2, a3, a4) end

--- the networked lockstep driver
---@class cs.FrameSyncManager
---@field state integer (read-only)
cs.FrameSyncManager = {}
--- starts the battle's frames (the argument is not used)
---@param a1 cs.FrameData
function cs.FrameSyncManager:StartFrame(a1) end
--- ends the battle; queued frames go back to their pools
function cs.FrameSyncManager:StopFrame() end
--- pauses (the local driver)
function cs.FrameSyncManager:PauseFrame() end
--- resumes after PauseFrame (the local driver)
function cs.FrameSyncManager:RecoveryFrame() end
--- runs the frames due (milliseconds since the last update)
---@param a1 integer
function cs.FrameSyncManager:UpdateFrame(a1) end
--- hands a command to the driver
---@param a1 cs.FrameCommand
function cs.FrameSyncManager:SendFrameCommand(a1) end
--- f(table, milliseconds) once per frame
---@param a1 function
---@param a2 table
function cs.FrameSyncManager:SetFrameUpdateCallback(a1, a2) end
--- the index of the last frame run
---@return integer
function cs.FrameSyncManager:GetCurrentFrame() end
--- runs every complete frame at once
function cs.FrameSyncManager:UpdateAllFrames() end

--- the driver of battles without a server
---@class cs.FrameLocalManager
cs.FrameLocalManager = {}
--- a stopped local driver
---@return cs.FrameLocalManager
function cs.FrameLocalManager.New() end
--- starts the battle's frames (the argument is not used)
---@param a1 cs.FrameData
function cs.FrameLocalManager:StartFrame(a1) end
--- ends the battle; queued frames go back to their pools
function cs.FrameLocalManager:StopFrame() end
--- pauses (the local driver)
function cs.FrameLocalManager:PauseFrame() end
--- resumes after PauseFrame (the local driver)
function cs.FrameLocalManager:RecoveryFrame() end
--- runs the frames due (milliseconds since the last update)
---@param a1 integer
function cs.FrameLocalManager:UpdateFrame(a1) end
--- hands a command to the driver
---@param a1 cs.FrameCommand
function cs.FrameLocalManager:SendFrameCommand(a1) end
--- f(table, milliseconds) once per frame
---@param a1 function
---@param a2 table
function cs.FrameLocalManager:SetFrameUpdateCallback(a1, a2) end
--- the index of the last frame run
---@return integer
function cs.FrameLocalManager:GetCurrentFrame() end
--- the record as an array of FrameData, or nil after StopFrame
---@return table
function cs.FrameLocalManager:GetFramesData() end

--- a recorded frame: its index and the commands it carried
---@class cs.FrameData
---@field frameID integer
---@field commands table (read-only)
cs.FrameData = {}
--- a pooled record
---@return cs.FrameData
function cs.FrameData.Get() end
--- gives a record back
---@param a1 cs.FrameData
function cs.FrameData.Release(a1) end
--- frees the idle records
function cs.FrameData.ClearPool() end

--- a command's five integers
---@class cs.FrameCommandData
---@field seat integer
---@field type integer
---@field param1 integer
---@field param2 integer
---@field param3 integer
cs.FrameCommandData = {}
--- zeros, or (seat, type, param1, param2, param3)
---@return cs.FrameCommandData
function cs.FrameCommandData.New() end
--- zeros, or (seat, type, param1, param2, param3)
---@param a1 integer
---@param a2 integer
---@param a3 integer
---@param a4 integer
---@param a5 integer
---@return cs.FrameCommandData
function cs.FrameCommandData.New(a1, a2, a3, a4, a5) end

--- a battle command around its script object
---@class cs.FrameCommand
---@field table table
cs.FrameCommand = {}
--- the script object's type, -1 without one
---@return integer
function cs.FrameCommand:GetCommandType() end
--- performs the command
function cs.FrameCommand:ExecCommand() end
--- loads five integers
---@param a1 cs.FrameCommandData
function cs.FrameCommand:Deserialization(a1) end
--- the five integers
---@return cs.FrameCommandData
function cs.FrameCommand:Serialization() end
--- resets to seat 0 and params 0
function cs.FrameCommand:Clear() end

--- script command classes and pooled commands
---@class cs.FrameCommandFactory : cs.Singleton_cs_FrameCommandFactory
cs.FrameCommandFactory = {}
--- (type, class table) with class:new()
---@param a1 integer
---@param a2 table
function cs.FrameCommandFactory:RegisterScriptCommandType(a1, a2) end
--- gives a command back to its type's pool
---@param a1 cs.FrameCommand
function cs.FrameCommandFactory:Release(a1) end
--- drops the idle commands
function cs.FrameCommandFactory:Clear() end
--- a command loaded with the data, or reset of the type; nil without a class
---@param a1 cs.FrameCommandData
---@return cs.FrameCommand
function cs.FrameCommandFactory:Create(a1) end
--- a command loaded with the data, or reset of the type; nil without a class
---@param a1 integer
---@return cs.FrameCommand
function cs.FrameCommandFactory:Create(a1) end

--- the slot of the script host
---@class cs.Singleton_cs_LuaManager
cs.Singleton_cs_LuaManager = {}
--- the instance, created on first use
---@return cs.LuaManager
function cs.Singleton_cs_LuaManager.Get() end
--- as Get
---@return cs.LuaManager
function cs.Singleton_cs_LuaManager.GetByType() end
--- clears and frees the instance
function cs.Singleton_cs_LuaManager.Destroy() end

--- the slot of the event system; Destroy waits for a running delivery
---@class cs.Singleton_cs_EventSystem
cs.Singleton_cs_EventSystem = {}
--- the instance, created on first use
---@return cs.EventSystem
function cs.Singleton_cs_EventSystem.Get() end
--- as Get
---@return cs.EventSystem
function cs.Singleton_cs_EventSystem.GetByType() end
--- clears and frees the instance
function cs.Singleton_cs_EventSystem.Destroy() end

--- the slot of the timer manager; Destroy waits for a running tick or firing
---@class cs.Singleton_cs_TimerManager
cs.Singleton_cs_TimerManager = {}
--- the instance, created on first use
---@return cs.TimerManager
function cs.Singleton_cs_TimerManager.Get() end
--- as Get
---@return cs.TimerManager
function cs.Singleton_cs_TimerManager.GetByType() end
--- clears and frees the instance
function cs.Singleton_cs_TimerManager.Destroy() end

--- the slot of the state machine
---@class cs.Singleton_cs_GameStateManager
cs.Singleton_cs_GameStateManager = {}
--- the instance, created on first use
---@return cs.GameStateManager
function cs.Singleton_cs_GameStateManager.Get() end
--- as Get
---@return cs.GameStateManager
function cs.Singleton_cs_GameStateManager.GetByType() end
--- clears and frees the instance
function cs.Singleton_cs_GameStateManager.Destroy() end

--- the slot of the asset manager
---@class cs.Singleton_cs_AssetManager
cs.Singleton_cs_AssetManager = {}
--- the instance, created on first use
---@return cs.AssetManager
function cs.Singleton_cs_AssetManager.Get() end
--- as Get
---@return cs.AssetManager
function cs.Singleton_cs_AssetManager.GetByType() end
--- clears and frees the instance
function cs.Singleton_cs_AssetManager.Destroy() end

--- the slot of the HTTP JSON client
---@class cs.Singleton_cs_CSHttpServer
cs.Singleton_cs_CSHttpServer = {}
--- the instance, created on first use
---@return cs.CSHttpServer
function cs.Singleton_cs_CSHttpServer.Get() end
--- as Get
---@return cs.CSHttpServer
function cs.Singleton_cs_CSHttpServer.GetByType() end
--- clears and frees the instance
function cs.Singleton_cs_CSHttpServer.Destroy() end

--- the slot of the socket manager; Destroy waits for a running Tick
---@class cs.Singleton_cs_SocketManager
cs.Singleton_cs_SocketManager = {}
--- the instance, created on first use
---@return cs.SocketManager
function cs.Singleton_cs_SocketManager.Get() end
--- as Get
---@return cs.SocketManager
function cs.Singleton_cs_SocketManager.GetByType() end
--- clears and frees the instance
function cs.Singleton_cs_SocketManager.Destroy() end

--- the slot of the command factory
---@class cs.Singleton_cs_FrameCommandFactory
cs.Singleton_cs_FrameCommandFactory = {}
--- the instance, created on first use
---@return cs.FrameCommandFactory
function cs.Singleton_cs_FrameCommandFactory.Get() end
--- as Get
---@return cs.FrameCommandFactory
function cs.Singleton_cs_FrameCommandFactory.GetByType() end
--- clears and frees the instance
function cs.Singleton_cs_FrameCommandFactory.Destroy() end

--- the slot of the battle frame loop
---@class cs.Singleton_D2BattleMain
cs.Singleton_D2BattleMain = {}
--- the instance, created on first use
---@return D2BattleMain
function cs.Singleton_D2BattleMain.Get() end
--- as Get
---@return D2BattleMain
function cs.Singleton_D2BattleMain.GetByType() end
--- clears and frees the instance
function cs.Singleton_D2BattleMain.Destroy() end

--- the network driver's states
---@class cs.FrameSyncManager.EState
---@field Invalid integer 0
---@field Reconnect integer 2
---@field ReenterBattle integer 3
---@field Stop integer 4
---@field Update integer 1
cs.FrameSyncManager.EState = {}

--- the running application
---@class engine.Application
engine.Application = {}
--- asks the host to end the run after this frame (with an exit code)
---@param a1 integer
function engine.Application.Quit(a1) end
--- asks the host to end the run after this frame (with an exit code)
function engine.Application.Quit() end
--- the requested frame rate
---@return integer
function engine.Application.GetTargetFrameRate() end
--- requests a frame rate
---@param a1 integer
function engine.Application.SetTargetFrameRate(a1) end

--- frame and real time
---@class engine.Time
engine.Time = {}
--- seconds since the previous frame
---@return number
function engine.Time.DeltaTime() end
--- seconds since start-up
---@return number
function engine.Time.RealtimeSinceStartup() end
--- frames run so far
---@return integer
function engine.Time.FrameCount() end

--- a script callback made by one of the System constructors
---@class System.Delegate
---@field kind string (read-only)
System.Delegate = {}

--- wraps function [, self] as a System.Action callback
---@param a1 function
---@param a2 table
---@return System.Delegate
function System.Action(a1, a2) end

--- wraps function [, self] as a System.Action_int callback
---@param a1 function
---@param a2 table
---@return System.Delegate
function System.Action_int(a1, a2) end

--- wraps function [, self] as a System.Action_int_bool callback
---@param a1 function
---@param a2 table
---@return System.Delegate
function System.Action_int_bool(a1, a2) end

--- wraps function [, self] as a System.Action_int_bytes_int callback
---@param a1 function
---@param a2 table
---@return System.Delegate
function System.Action_int_bytes_int(a1, a2) end

--- wraps function [, self] as a System.Action_bytes callback
---@param a1 function
---@param a2 table
---@return System.Delegate
function System.Action_bytes(a1, a2) end

--- wraps function [, self] as a System.Action_string callback
---@param a1 function
---@param a2 table
---@return System.Delegate
function System.Action_string(a1, a2) end

--- wraps function [, self] as a System.Predicate_int callback
---@param a1 function
---@param a2 table
---@return System.Delegate
function System.Predicate_int(a1, a2) end

--- wraps function [, self] as a System.Comparison_int callback
---@param a1 function
---@param a2 table
---@return System.Delegate
function System.Comparison_int(a1, a2) end

--- wraps function [, self] as a System.Func_int_int callback
---@param a1 function
---@param a2 table
---@return System.Delegate
function System.Func_int_int(a1, a2) end

--- wraps function [, self] as a System.Func_float_bool callback
---@param a1 function
---@param a2 table
---@return System.Delegate
function System.Func_float_bool(a1, a2) end
