-- sum_lxp.lua FILE: the sum job with Lua's lxp, in 64 KiB pieces.
local lxp = require("lxp")
local total, in_qty, parts = 0, false, {}
local p = lxp.new({
  StartElement = function(_, name)
    if name == "qty" then in_qty = true; parts = {} end
  end,
  CharacterData = function(_, text)
    if in_qty then parts[#parts + 1] = text end
  end,
  EndElement = function()
    if in_qty then total = total + math.tointeger(table.concat(parts)); in_qty = false end
  end,
})
local input = assert(io.open(arg[1], "rb"))
while true do
  local piece = input:read(65536)
  if not piece then break end
  assert(p:parse(piece))
end
assert(p:parse())
p:close()
print(total)
