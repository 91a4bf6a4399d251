        clr = vec4(float(ID(prev_data)), 0.0, float(MAX_DEPTH - 1u - prev_depth) / float(MAX_DEPTH), float(brush));
        break;
