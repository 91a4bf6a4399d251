#version 420 core
#extension GL_ARB_shader_image_load_store : enable
#extension GL_ARB_gpu_shader5 : enable
#extension GL_ARB_shader_image_size : enable
#extension GL_ARB_gpu_shader_int64 : enable
