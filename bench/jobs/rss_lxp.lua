-- rss_lxp.lua FILE: the RSS-to-CSV job with Lua's lxp, in 64 KiB pieces.
local lxp = require("lxp")
local wanted = {title = true, link = true, description = true}
local in_item, field, parts, item = false, nil, {}, {}
local function quoted(s)
  if not s:find('[,"\n]') then return s end
  return '"' .. s:gsub('"', '""') .. '"'
end
local out = io.stdout
out:setvbuf("full")
out:write("title,link,description\n")
local p = lxp.new({
  StartElement = function(_, name)
    if in_item then
      if wanted[name] then field = name; parts = {} end
    elseif name == "item" then
      in_item = true; item = {title = "", link = "", description = ""}
    end
  end,
  CharacterData = function(_, text)
    if field then parts[#parts + 1] = text end
  end,
  EndElement = function(_, name)
    if field then
      item[field] = table.concat(parts); field = nil
    elseif in_item and name == "item" then
      out:write(quoted(item.title), ",", quoted(item.link), ",", quoted(item.description), "\n")
      in_item = false
    end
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
