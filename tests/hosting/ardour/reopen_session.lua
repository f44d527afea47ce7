-- Run by ardour7-lua: opens a saved session (which restores every plug-in
-- from its saved state), saves it again and closes it.
--   ardour7-lua reopen_session.lua <session dir> <session name>

local dir, name = arg[1], arg[2]
if not load_session(dir, name) then
  print("QM FAIL ardour could not open the session " .. dir .. "/" .. name)
  io.stdout:flush()
  os.exit(1)
end
local instruments = 0
for route in Session:get_routes():iter() do
  local processor = route:nth_plugin(0)
  if not processor:isnil() and processor:display_name() == "Quillmere" then
    instruments = instruments + 1
  end
end
print("QM INSTRUMENTS " .. instruments)
-- Let the restored plug-ins run a little before the session asks them for
-- their state again.
sleep(0.5)
Session:save_state("", false, false, false, false, false)
print("QM SAVED")
close_session()
