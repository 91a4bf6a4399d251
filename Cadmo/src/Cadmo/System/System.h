// The operating-system layer of the utility library in one include: clock and
// timers, console colours and progress, files, folders and path texts.
#pragma once

#include "Cadmo/System/Console.h"
#include "Cadmo/System/File.h"
#include "Cadmo/System/Sprint.h"
#include "Cadmo/System/Time.h"
