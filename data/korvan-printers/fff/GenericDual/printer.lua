-- Generic dual-extruder printer: two 0.4 mm nozzles for 1.75 mm filament,
-- selected as tools T0 and T1.
--
-- G-code: millimetres, absolute X, Y, Z and relative E (M83). The slicer
-- gives every extruder's filament position as an absolute length in mm; each
-- extrusion is written as the difference from the extruder's last position.
-- Feedrates are in mm/min; output() writes one line of the file. Only
-- functions and plain values are defined at load time.

local state = {
  extruder = 0,          -- tool in use
  feedrate = 0,          -- feedrate asked for by the slicer (mm/min)
  written_feedrate = -1, -- feedrate of the last move written
  z = -1,                -- height of the last move written
  fan = -1,              -- fan value last written (0 to 255)
  e = {},                -- per extruder: filament position last written (mm)
}

local function int(v)
  return string.format('%d', math.floor(v + 0.5))
end

local function feed()
  if state.feedrate ~= state.written_feedrate then
    state.written_feedrate = state.feedrate
    return ' F' .. int(state.feedrate)
  end
  return ''
end

local function height(z)
  if z ~= state.z then
    state.z = z
    return ' Z' .. f(z)
  end
  return ''
end

-- The relative extrusion that takes 'extruder' to the position e.
local function advance(extruder, e)
  local delta = e - (state.e[extruder] or 0)
  state.e[extruder] = e
  return ff(delta)
end

function comment(text)
  output('; ' .. text)
end

function header()
  output('; ' .. slicer_name .. ' ' .. slicer_version .. ', printer ' .. printer_name)
  output('; estimated print time: ' .. time_sec .. ' s')
  for i = 0, number_of_extruders - 1 do
    local t = extruders[i]
    output('; filament of T' .. t .. ': ' .. f(filament_tot_length_mm[t]) .. ' mm')
  end
  output('G21 ; millimetres')
  output('G90 ; absolute positions')
  output('M83 ; relative extrusion')
  output('M107 ; fan off')
  if bed_temp_degree_c > 0 then
    output('M140 S' .. int(bed_temp_degree_c))
  end
  if chamber_temp_degree_c > 0 then
    output('M141 S' .. int(chamber_temp_degree_c))
  end
  for i = 0, number_of_extruders - 1 do
    local t = extruders[i]
    output('M104 T' .. t .. ' S' .. int(extruder_temp_degree_c[t]))
  end
  output('G28 ; home all axes')
  if bed_temp_degree_c > 0 then
    output('M190 S' .. int(bed_temp_degree_c))
  end
  for i = 0, number_of_extruders - 1 do
    local t = extruders[i]
    output('M109 T' .. t .. ' S' .. int(extruder_temp_degree_c[t]))
  end
  -- One purge line per extruder along the front edge, the first extruder last.
  local length = math.min(80, bed_size_x_mm - 10)
  for i = number_of_extruders - 1, 0, -1 do
    local t = extruders[i]
    local d = filament_diameter_mm[t]
    local nozzle = _G['nozzle_diameter_mm_' .. t]
    local e = length * nozzle * 2 * 0.3 / (math.pi * d * d / 4)
    local y = 5 + 3 * i
    output('T' .. t)
    output('G0 F6000 X5 Y' .. y .. ' Z0.3')
    output('G1 F1200 X' .. f(5 + length) .. ' E' .. ff(e))
    output('G0 F6000 X' .. f(10 + length) .. ' Z2 ; wipe')
  end
  -- The extruders are left primed: the slicer's extrusion starts from there.
end

function footer()
  output('; end of print')
  output('M107 ; fan off')
  for i = 0, number_of_extruders - 1 do
    output('M104 T' .. extruders[i] .. ' S0')
  end
  output('M140 S0')
  if chamber_temp_degree_c > 0 then
    output('M141 S0')
  end
  output('G1 F2400 E-2')
  output('G0 F600 Z' .. f(math.min(extent_z + 10, bed_size_z_mm)))
  output('G28 X Y ; home x and y')
  output('M84 ; motors off')
end

function layer_start(z)
  output('; layer ' .. layer_id .. ', z = ' .. f(z))
  output('G0' .. feed() .. height(z))
end

function layer_stop()
end

function extruder_start()
end

function extruder_stop()
end

function select_extruder(extruder)
  state.extruder = extruder
  output('T' .. extruder)
end

function swap_extruder(from, to, x, y, z)
  -- Lift off the part, change the tool; the slicer then waits for the new
  -- tool's temperature and moves back down at (x, y, z).
  local lifted = math.min(z + extruder_swap_zlift_mm, bed_size_z_mm)
  output('G0 F' .. int(z_lift_speed_mm_per_sec * 60) .. ' Z' .. f(lifted))
  output('T' .. to)
  if tool_change_dwell_sec ~= nil and tool_change_dwell_sec > 0 then
    output('G4 P' .. int(tool_change_dwell_sec * 1000))
  end
  state.extruder = to
  state.z = lifted
  state.written_feedrate = -1
end

function set_feedrate(feedrate)
  state.feedrate = feedrate
end

function set_fan_speed(percent)
  local value = math.max(0, math.min(255, math.floor(percent * 255 / 100 + 0.5)))
  if value ~= state.fan then
    state.fan = value
    if value == 0 then
      output('M107')
    else
      output('M106 S' .. value)
    end
  end
end

function set_extruder_temperature(extruder, temperature)
  output('M104 T' .. extruder .. ' S' .. int(temperature))
end

function set_and_wait_extruder_temperature(extruder, temperature)
  output('M109 T' .. extruder .. ' S' .. int(temperature))
end

-- The extruder's filament moved at 'speed' mm/s to the position e.
local function filament(extruder, e, speed)
  state.written_feedrate = speed * 60
  output('G1 F' .. int(state.written_feedrate) .. ' E' .. advance(extruder, e))
end

function retract(extruder, e)
  local length = filament_priming_mm[extruder]
  if length > 0 then
    e = e - length
    filament(extruder, e, retract_mm_per_sec[extruder])
  end
  return e
end

function prime(extruder, e)
  local length = filament_priming_mm[extruder]
  if length > 0 then
    e = e + length
    filament(extruder, e, priming_mm_per_sec[extruder])
  end
  return e
end

function move_xyz(x, y, z)
  output('G0' .. feed() .. ' X' .. f(x) .. ' Y' .. f(y) .. height(z))
end

function move_xyze(x, y, z, e)
  output('G1' .. feed() .. ' X' .. f(x) .. ' Y' .. f(y) .. height(z) .. ' E' .. advance(state.extruder, e))
end

function move_e(e)
  output('G1' .. feed() .. ' E' .. advance(state.extruder, e))
end

function progress(percent)
  output('M73 P' .. percent)
end
