-- Arrives with the 1.1 update, in a bundle the boot never opened: required only once the update is done.
local Updated = { version = "1.1" }

function Updated.Describe()
    return "update script " .. Updated.version
end

return Updated
