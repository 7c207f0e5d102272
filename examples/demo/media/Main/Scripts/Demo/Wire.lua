-- The few protocol-buffer records of the account and login services that have no shared contract: written
-- and read by hand (strings and varints only).
local Wire = {}

local function varint(n)
    local out = {}
    repeat
        local b = n % 128
        n = (n - b) / 128
        out[#out + 1] = string.char(n > 0 and b + 128 or b)
    until n == 0
    return table.concat(out)
end

-- Encodes {[field] = string} as length-delimited fields.
function Wire.EncodeStrings(fields)
    local out = {}
    for field, value in pairs(fields) do
        out[#out + 1] = varint(field * 8 + 2) .. varint(#value) .. value
    end
    return table.concat(out)
end

-- Decodes varint and length-delimited fields into {[field] = number or string}; nil on malformed bytes.
function Wire.Decode(bytes)
    local fields, i = {}, 1
    local function readVarint()
        local n, mul = 0, 1
        while true do
            local b = bytes:byte(i)
            if not b then return nil end
            i = i + 1
            n = n + (b % 128) * mul
            if b < 128 then return n end
            mul = mul * 128
        end
    end
    while i <= #bytes do
        local key = readVarint()
        if not key then return nil end
        local field, wire = math.floor(key / 8), key % 8
        if wire == 0 then
            fields[field] = readVarint()
        elseif wire == 2 then
            local len = readVarint()
            if not len or i + len - 1 > #bytes then return nil end
            fields[field] = bytes:sub(i, i + len - 1)
            i = i + len
        else
            return nil
        end
    end
    return fields
end

return Wire
