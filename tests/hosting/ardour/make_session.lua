-- Run by ardour7-lua: creates a session on the dummy backend with one MIDI
-- track per scenario, each with Quillmere as its instrument, sets the
-- parameters the scenario depends on, saves and closes.
--   ardour7-lua make_session.lua <session dir> <session name> <config.lua>
-- The config file returns a table:
--   { plugin = "<LV2 URI or VST3 name>", format = "LV2" | "VST3",
--     ids = { parameter IDs in index order },
--     tracks = { { name = "...", params = { Tune = 0.4, ... } }, ... } }
-- Every line that starts with "QM " is read by the test driver.

local dir, name, config_path = arg[1], arg[2], arg[3]
local config = dofile(config_path)

local function fail(message)
  print("QM FAIL " .. message)
  io.stdout:flush()
  os.exit(1)
end

if not create_session(dir, name, 48000) then
  fail("ardour could not create a session in " .. dir .. " on the dummy backend")
end

local plugin_type = config.format == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
local info = ARDOUR.LuaAPI.new_plugin_info(config.plugin, plugin_type)
if info:isnil() then
  fail("ardour does not know the " .. config.format .. " plug-in '" .. config.plugin .. "'")
end

-- The plug-in's controls by parameter ID. A VST3 parameter's number is the
-- parameter's index; an LV2 parameter is a property whose URI ends in ":<ID>".
local function controls_by_id(processor)
  local automatable = processor:to_automatable()
  local controls = {}
  for parameter in automatable:all_automatable_params():iter() do
    local control = automatable:automation_control(parameter, false)
    if not control:isnil() then
      local id
      if config.format == "LV2" then
        id = control:name():match(":([%w]+)$")
      elseif parameter:type() == ARDOUR.AutomationType.PluginAutomation then
        id = config.ids[parameter:id() + 1]
      end
      if id then controls[id] = control end
    end
  end
  return controls
end

local inserts = {}
for _, track in ipairs(config.tracks) do
  local list = Session:new_midi_track(
    ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2),
    false, info, nil, nil, 1, track.name, ARDOUR.PresentationInfo.max_order,
    ARDOUR.TrackMode.Normal, true)
  local route = nil
  for t in list:iter() do route = t end
  if route == nil then fail("ardour could not add the MIDI track " .. track.name) end
  local processor = route:nth_plugin(0)
  if processor:isnil() or processor:display_name() ~= "Quillmere" then
    fail("track " .. track.name .. " has no Quillmere instrument")
  end
  local controls = controls_by_id(processor)
  for id, value in pairs(track.params) do
    local control = controls[id]
    if control == nil then fail("the " .. config.format .. " plug-in has no parameter " .. id) end
    control:set_value(value, PBD.GroupControlDisposition.NoGroup)
  end
  inserts[#inserts + 1] = { track = track, route = route, processor = processor }
end

-- LV2 parameters reach the plug-in as messages in its next process calls:
-- let the engine run before the session asks the plug-ins for their state.
sleep(1.0)

for _, entry in ipairs(inserts) do
  print(string.format("QM TRACK %s playlist=%s latency=%d",
    entry.track.name, entry.route:playlist():name(), entry.processor:signal_latency()))
end

Session:save_state("", false, false, false, false, false)
print("QM SAVED")
close_session()
