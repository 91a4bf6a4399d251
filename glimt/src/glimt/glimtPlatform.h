/* The platform's OpenGL declarations as the glimt loader sees them: the
 * OpenGL 1.1 functions and every type and enumerant of glext.h, without the
 * extension prototypes, plus the stand-ins of the WGL types. */
#pragma once

#ifdef GL_GLEXT_PROTOTYPES
#error "glimt: GL_GLEXT_PROTOTYPES must not be defined; entry points go through glimt"
#endif

#include <GL/gl.h>
#include <GL/glext.h>

#include "glimt/glimtWGLTypes.h"

#ifndef APIENTRY
#define APIENTRY
#endif
