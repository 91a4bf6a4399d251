function header() end
function footer() end
function comment() end
function layer_start() end
function layer_stop() end
function extruder_start() end
function extruder_stop() end
function select_extruder() end
function swap_extruder() end
function prime(extruder, e) return e end
function retract(extruder, e) return e end
function move_e() end
function move_xyz() end
function move_xyze() end
function progress() end
function set_feedrate() end
function set_fan_speed() end
function set_extruder_temperature() end
