-- Generic single-extruder printer (0.4 mm nozzle, 1.75 mm filament).
--
-- G-code: millimetres, absolute X, Y, Z and absolute E (M82). The slicer
-- calls the functions below with positions in mm, extrusion as the absolute
-- position of the filament in mm and feedrates in mm/min; output() writes one
-- line of the file. Only functions and plain values are defined at load time.

local state = {
  feedrate = 0,          -- feedrate asked for by the slicer (mm/min)
  written_feedrate = -1, -- feedrate of the last move written
  z = -1,                -- height of the last move written
  fan = -1,              -- fan value last written (0 to 255)
}

-- A number rounded to an integer, as text.
local function int(v)
  return string.format('%d', math.floor(v + 0.5))
end

-- The feedrate word of a move, only when the feedrate changed.
local function feed()
  if state.feedrate ~= state.written_feedrate then
    state.written_feedrate = state.feedrate
    return ' F' .. int(state.feedrate)
  end
  return ''
end

-- The height word of a move, only when the height changed.
local function height(z)
  if z ~= state.z then
    state.z = z
    return ' Z' .. f(z)
  end
  return ''
end

function comment(text)
  output('; ' .. text)
end

function header()
  output('; ' .. slicer_name .. ' ' .. slicer_version .. ', printer ' .. printer_name)
  output('; estimated print time: ' .. time_sec .. ' s')
  output('; filament: ' .. f(filament_tot_length_mm[0]) .. ' mm')
  output('G21 ; millimetres')
  output('G90 ; absolute positions')
  output('M82 ; absolute extrusion')
  output('M107 ; fan off')
  if bed_temp_degree_c > 0 then
    output('M140 S' .. int(bed_temp_degree_c))
  end
  output('M104 S' .. int(extruder_temp_degree_c[0]))
  output('G28 ; home all axes')
  if auto_bed_leveling then
    output('G29 ; probe the bed')
  end
  if bed_temp_degree_c > 0 then
    output('M190 S' .. int(bed_temp_degree_c))
  end
  output('M109 S' .. int(extruder_temp_degree_c[0]))
  -- Purge line along the front edge of the bed.
  local length = math.min(100, bed_size_x_mm - 10)
  local d = filament_diameter_mm[0]
  local e = length * nozzle_diameter_mm_0 * 2 * 0.3 / (math.pi * d * d / 4)
  output('G92 E0')
  output('G0 F6000 X5 Y5 Z0.3')
  output('G1 F1200 X' .. f(5 + length) .. ' E' .. ff(e))
  output('G0 F6000 X' .. f(10 + length) .. ' Z2 ; wipe')
  -- The print's own extrusion starts from zero, the filament primed.
  output('G92 E0')
end

function footer()
  output('; end of print')
  output('M107 ; fan off')
  output('M104 S0')
  output('M140 S0')
  output('M83')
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
end

function swap_extruder(from, to, x, y, z)
  -- One extruder only: nothing to change.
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
  output('M104 S' .. int(temperature))
end

function set_and_wait_extruder_temperature(extruder, temperature)
  output('M109 S' .. int(temperature))
end

-- Filament moved at 'speed' mm/s to the absolute position e.
local function filament(e, speed)
  state.written_feedrate = speed * 60
  output('G1 F' .. int(state.written_feedrate) .. ' E' .. ff(e))
end

function retract(extruder, e)
  local length = filament_priming_mm[extruder]
  if length > 0 then
    e = e - length
    filament(e, retract_mm_per_sec[extruder])
  end
  return e
end

function prime(extruder, e)
  local length = filament_priming_mm[extruder]
  if length > 0 then
    e = e + length
    filament(e, priming_mm_per_sec[extruder])
  end
  return e
end

function move_xyz(x, y, z)
  output('G0' .. feed() .. ' X' .. f(x) .. ' Y' .. f(y) .. height(z))
end

function move_xyze(x, y, z, e)
  output('G1' .. feed() .. ' X' .. f(x) .. ' Y' .. f(y) .. height(z) .. ' E' .. ff(e))
end

function move_e(e)
  output('G1' .. feed() .. ' E' .. ff(e))
end

function wait(seconds, x, y, z)
  -- Lift the nozzle off the part while the layer cools.
  local lifted = math.min(z + 5, bed_size_z_mm)
  output('G0 F600 Z' .. f(lifted))
  output('G4 S' .. int(seconds))
  output('G0 F600 Z' .. f(z))
  state.written_feedrate = 600
  state.z = z
end

function progress(percent)
  output('M73 P' .. percent)
end
