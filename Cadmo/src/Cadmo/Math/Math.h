// All value types of the math folder at once: tuples, vectors, matrices, quaternions.
#pragma once

#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Quaternion.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Math/Vector.h"
