-- Single-extruder printer with a 223 x 223 x 205 mm heated bed, a 0.4 mm
-- nozzle and 2.85 mm filament fed through a long tube (longer retractions).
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

-- Filament moved at 'speed' mm/s to the absolute position e.
local function filament(e, speed)
  state.written_feedrate = speed * 60
  output('G1 F' .. int(state.written_feedrate) .. ' E' .. ff(e))
end

function comment(text)
  output('; ' .. text)
end

function header()
  output('; ' .. printer_name .. ', G-code by ' .. slicer_name .. ' ' .. slicer_version)
  output('; print time (s): ' .. time_sec)
  output('; filament (mm): ' .. f(filament_tot_length_mm[0]))
  output('G21')
  output('G90')
  output('M82')
  output('M107')
  if bed_temp_degree_c > 0 then
    output('M140 S' .. int(bed_temp_degree_c))
  end
  output('M104 S' .. int(extruder_temp_degree_c[0]))
  output('G28')
  output('G0 F3000 Z15 ; clear of the bed while heating')
  if bed_temp_degree_c > 0 then
    output('M190 S' .. int(bed_temp_degree_c))
  end
  output('M109 S' .. int(extruder_temp_degree_c[0]))
  -- Fill the nozzle: push filament out at the front left corner, then wipe.
  output('G92 E0')
  output('G0 F6000 X2 Y2 Z0.3')
  output('G1 F200 E15 ; purge')
  output('G0 F6000 X30 Y2 ; wipe')
  output('G0 F3000 Z2')
  output('G92 E0')
end

function footer()
  output('; end of print')
  output('M107')
  output('M104 S0')
  output('M140 S0')
  output('M83')
  output('G1 F2700 E-5 ; keep the nozzle from oozing')
  output('G0 F600 Z' .. f(math.min(extent_z + 15, bed_size_z_mm)))
  output('G28 X Y')
  output('M84')
end

function layer_start(z)
  output('; layer ' .. layer_id)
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
  -- A single extruder: there is nothing to swap.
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

function progress(percent)
  output('M73 P' .. percent)
end
