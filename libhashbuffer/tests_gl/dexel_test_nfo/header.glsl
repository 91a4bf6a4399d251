#version 420 core
#extension GL_ARB_shader_image_load_store : enable
