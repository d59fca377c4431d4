-- Runs in Ardour's headless Lua session (ardour7-lua) on the Dummy backend.
-- Arguments: SESSION_DIR REGION_ID [INDEX=VALUE ...]
-- Loads the session, puts the region onto a new stereo track, inserts Orvane Voice on it, sets the
-- given parameters (by index, in their own units), waits until Ardour has taken the plug-in's
-- latency into its alignment, and exports the session range with the "Orvane smoke" preset.
io.stdout:setvbuf("no")
local dir, regionId = arg[1], arg[2]
local name = dir:match("([^/]+)$")

assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no Dummy backend")
assert(load_session(dir, name), "cannot load the session")

local tracks = Session:new_audio_track(2, 2, nil, 1, "voice", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true)
local track = tracks:front()
local whole = ARDOUR.RegionFactory.region_by_id(PBD.ID(regionId))
assert(not whole:isnil(), "the imported region is missing")
track:playlist():add_region(ARDOUR.RegionFactory.clone_region(whole, false, false), Temporal.timepos_t(0), 1, false)

local proc = ARDOUR.LuaAPI.new_plugin(Session, "Orvane Voice", ARDOUR.PluginType.VST3, "")
assert(not proc:isnil(), "Ardour does not know the plug-in")
assert(track:add_processor_by_index(proc, 0, nil, true), "cannot insert the plug-in")
for k = 3, #arg do
  local index, value = arg[k]:match("^(%d+)=([-%d.]+)$")
  assert(ARDOUR.LuaAPI.set_processor_param(proc, tonumber(index), tonumber(value)), "cannot set " .. arg[k])
end

-- Ardour updates its latency compensation a moment after an insertion; an export started before
-- that plays without the pre-roll and loses the start.
local latency = proc:signal_latency()
local waited = 0
while Session:worst_latency_preroll() < latency and waited < 10000 do
  ARDOUR.LuaAPI.usleep(10000)
  waited = waited + 10
end
print("plugin latency", latency, "session pre-roll", Session:worst_latency_preroll())

local export = Session:simple_export()
export:set_folder(dir .. "/export")
export:set_range(0, Session:current_end_sample())
assert(export:set_preset("4b1f6f0e-8a55-4d8e-9a3c-2f7d6c1e5b22"), "no export preset")
assert(export:run_export(), "the export failed")
print("exported")
