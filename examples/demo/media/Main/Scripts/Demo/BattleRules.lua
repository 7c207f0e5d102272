-- The demo battle's rules: plain Lua on integers only (no framework calls), so the client running the battle
-- and a replay of the server's record with any Lua interpreter compute the same state.
--   Rules.New()                                   a fresh battle
--   Rules.Apply(s, frame, seat, type, p1, p2, p3) one command, in the order the frame runs them
--   Rules.Step(s, frame)                          the frame's own advance, after its commands
--   Rules.SeqHash(s), Rules.StateHash(s)          hashes of what ran and of the state, as 8 hex digits
local Rules = {}

local MOD = 4294967296
-- Move directions of command type 1: east, north, west, south, stay.
local DIRS = { { 1, 0 }, { 0, 1 }, { -1, 0 }, { 0, -1 }, { 0, 0 } }
local ARENA = 100000 -- positions stay within -ARENA..ARENA - 1 (thousandths)

local function mix(h, v)
    return (h * 31 + v % MOD) % MOD
end

local function unit(s, seat)
    local u = s.units[seat]
    if not u then
        u = { x = seat * 1000, y = 0, vx = 0, vy = 0, hp = 100, hits = 0, downs = 0 }
        s.units[seat] = u
        if seat > s.maxSeat then
            s.maxSeat = seat
        end
    end
    return u
end

function Rules.New()
    return { units = {}, maxSeat = 0, seq = 0, commands = 0, frame = 0 }
end

function Rules.Apply(s, frame, seat, type, p1, p2, p3)
    s.seq = mix(mix(mix(mix(mix(mix(s.seq, frame), seat), type), p1), p2), p3)
    s.commands = s.commands + 1
    local u = unit(s, seat)
    if type == 1 then
        -- Move: direction p1, speed p2 + 1 (tens of thousandths per frame).
        local d = DIRS[p1 % 5 + 1]
        u.vx = d[1] * (p2 % 8 + 1) * 10
        u.vy = d[2] * (p2 % 8 + 1) * 10
    elseif type == 2 then
        -- Strike: every other unit within p2 * 100 of this one loses p1 % 10 + 1 hit points.
        local range = (p2 % 50) * 100
        for other = 1, s.maxSeat do
            local o = s.units[other]
            if o and other ~= seat and math.abs(o.x - u.x) + math.abs(o.y - u.y) <= range then
                o.hp = o.hp - (p1 % 10 + 1)
                if o.hp <= 0 then
                    -- Down: back at full health where it stands.
                    o.hp = 100
                    o.downs = o.downs + 1
                end
                u.hits = u.hits + 1
            end
        end
    end
end

-- The arena wraps around at its edges, so units never pile up against a wall.
local function wrap(v)
    return (v + ARENA) % (2 * ARENA) - ARENA
end

function Rules.Step(s, frame)
    s.frame = frame
    for seat = 1, s.maxSeat do
        local u = s.units[seat]
        if u then
            u.x = wrap(u.x + u.vx)
            u.y = wrap(u.y + u.vy)
        end
    end
end

function Rules.SeqHash(s)
    return string.format("%08x", s.seq)
end

function Rules.StateHash(s)
    local h = mix(mix(0, s.frame), s.commands)
    for seat = 1, s.maxSeat do
        local u = s.units[seat]
        if u then
            h = mix(mix(mix(mix(mix(mix(h, seat), u.x), u.y), u.hp), u.hits), u.downs)
        end
    end
    return string.format("%08x", h)
end

return Rules
