#include "TweakSet.h"

void bindTweakApi(lua_State *) {}
