// The extensions the system's GPU code declares, with their flags, so that
// every binary that links the loader reports the same list at start-up. The
// units that use them declare them again; repeated declarations only link.
// Nothing refers to this file: the loader's archive is linked whole.
#include "glimt/glimt.h"

// Shared by every GPU unit.
GLIMT_LOAD(GL_ARB_half_float_pixel);
GLIMT_LOAD(GL_ARB_texture_float);
GLIMT_LOAD(GL_ATI_texture_float);
GLIMT_LOAD(GL_NV_texture_shader2);
GLIMT_LOAD(GL_EXT_framebuffer_object);
GLIMT_LOAD(GL_ARB_draw_buffers);
GLIMT_LOAD(GL_EXT_texture3D);
GLIMT_LOAD(GL_ARB_multitexture);
GLIMT_LOAD(GL_ARB_vertex_program);
GLIMT_LOAD(GL_ARB_vertex_buffer_object);
GLIMT_LOAD(GL_ARB_vertex_array_object);
GLIMT_LOAD(GL_ARB_draw_instanced);
GLIMT_LOAD(GL_ARB_base_instance);
GLIMT_LOAD(GL_ARB_occlusion_query);
// The GL helper classes.
GLIMT_LOAD(GL_ARB_shader_objects);
GLIMT_LOAD(GL_ARB_vertex_shader);
GLIMT_LOAD(GL_ARB_fragment_shader);
GLIMT_LOAD(GL_EXT_geometry_shader4);
GLIMT_LOAD(GL_EXT_gpu_shader4);
GLIMT_LOAD(GL_ARB_timer_query);
GLIMT_LOAD(GL_ARB_texture_buffer_object);
GLIMT_LOAD(GL_ARB_shader_image_load_store);
GLIMT_LOAD(GL_ARB_map_buffer_range);
GLIMT_LOAD(GL_ARB_shader_atomic_counters);
GLIMT_LOAD(GL_NV_shader_buffer_load);
GLIMT_LOAD(GL_ARB_compute_shader);
GLIMT_LOAD(GL_NV_mesh_shader);
// The fragment-list engines.
GLIMT_REQUIRE(GL_ARB_sync);
GLIMT_REQUIRE(GL_VERSION_3_0);
GLIMT_REQUIRE(GL_VERSION_4_0);
GLIMT_REQUIRE(GL_VERSION_3_1);
// Buffer clearing.
GLIMT_LOAD(GL_ARB_clear_buffer_object);
