#version 430 core
layout(local_size_x = 128, local_size_y = 1, local_size_z = 1) in;
