        {
          float nx = 2.0 * float((prev_data >> 24) & 127u) / 127.0 - 1.0;
          float ny = 2.0 * float((prev_data >> 16) & 255u) / 255.0 - 1.0;
          float sgn = float((prev_data >> 31) & 1u);
          float nz = (2.0 * sgn - 1.0) * sqrt(max(0.0, 1.0 - nx * nx - ny * ny));
          float diff = abs(nz) + 0.2;
          float spec = pow(abs(nz), 30.0);
          vec3 base = diff * vec3(0.7, 0.8, 0.9) + vec3(0.5 * spec);
          float opp = Opacity;
          float atten = 0.0;
          if (inside == empty) {
            float len = float(lastd - prev_depth) / float(MAX_DEPTH);
            atten = pow(min(30.0 * len, 1.0), 0.75);
          }
          clr.rgb += (base * opp * (1.0 - atten) + (1.0 - opp) * atten * vec3(0.1, 0.1, 0.1)) * clr.a;
          clr.a = (1.0 - opp) * (1.0 - atten) * clr.a;
          lastd = prev_depth;
        }
