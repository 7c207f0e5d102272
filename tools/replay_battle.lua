-- Replays a lockstep battle from d2devserver's record through the demo's battle rules, with any Lua
-- interpreter:
--   luajit tools/replay_battle.lua RULES.lua ROOM.record END_FRAME
-- The record has one line per distributed command, "frame seat type param1 param2 param3", in the order the
-- server distributed them. Prints "seq=HASH state=HASH commands=N": the same hashes the client prints when
-- it ran the battle up to END_FRAME.
local rulesPath, recordPath, endFrame = arg[1], arg[2], tonumber(arg[3])
if not rulesPath or not recordPath or not endFrame then
    io.stderr:write("usage: replay_battle.lua RULES.lua ROOM.record END_FRAME\n")
    os.exit(2)
end
local Rules = dofile(rulesPath)
local byFrame = {}
local file = assert(io.open(recordPath, "r"))
local lineNo = 0
for line in file:lines() do
    lineNo = lineNo + 1
    local f, seat, t, p1, p2, p3 = line:match("^(%-?%d+) (%-?%d+) (%-?%d+) (%-?%d+) (%-?%d+) (%-?%d+)$")
    if not f then
        io.stderr:write(string.format("%s:%d: not a record line: %s\n", recordPath, lineNo, line))
        os.exit(1)
    end
    f = tonumber(f)
    byFrame[f] = byFrame[f] or {}
    table.insert(byFrame[f], { tonumber(seat), tonumber(t), tonumber(p1), tonumber(p2), tonumber(p3) })
end
file:close()
local s = Rules.New()
for frame = 1, endFrame do
    for _, c in ipairs(byFrame[frame] or {}) do
        Rules.Apply(s, frame, c[1], c[2], c[3], c[4], c[5])
    end
    Rules.Step(s, frame)
end
print(string.format("seq=%s state=%s commands=%d", Rules.SeqHash(s), Rules.StateHash(s), s.commands))
