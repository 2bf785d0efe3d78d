-- every_lxp.lua FILE: a trivial handler on every event with Lua's lxp, in 64 KiB pieces.
local lxp = require("lxp")
local tags, bytes = 0, 0
local p = lxp.new({
  StartElement = function() tags = tags + 1 end,
  EndElement = function() tags = tags + 1 end,
  CharacterData = function(_, text) bytes = bytes + #text end,
})
local input = assert(io.open(arg[1], "rb"))
while true do
  local piece = input:read(65536)
  if not piece then break end
  assert(p:parse(piece))
end
assert(p:parse())
p:close()
print(tags .. " " .. bytes)
