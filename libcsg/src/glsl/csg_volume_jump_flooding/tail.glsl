          if (sqd < closest_sqd) {
            closest_sqd = sqd;
            closest = v;
          }
        }
      }
    }
  }
  imageStore(u_JfaGridOut, vox.x + vox.y * X + vox.z * X * Y, ivec4(closest));
  o_PixColor = vec4(vec3(vox) / vec3(u_GridSize), 0.0);
}
