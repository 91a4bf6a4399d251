// lua_voxelize_implicit: an implicit node sampled into a voxel volume by a
// compute program written around the node's own GLSL code, one slice per
// dispatch, straight into an 8-bit integer 3D texture.
#include "luabindings.h"

#include "CSGTree_implicit.h"
#include "CSGTree_volume.h"
#include "VoxelCells.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLException.h"
#include "Cadmo/GLHelpers/GLShader.h"
#include "Cadmo/GPUTex/GPUTex.h" // complete where the uniform textures are released
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/System/Time.h"

#include "glimt/glimt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>

using Cadmo::Math::v3f;

namespace {

// One message serves each way a grid can be too large: an axis over the limits, a voxel total over
// 32 bits, or a texture the driver refuses to allocate.
const char *const kDensityMessage =
  "[voxelize] hardware doesn't support this voxel density (try increasing voxel size or decreasing box area)";

// "<n> bytes", "<n/1024> KB" or "<n/1048576> MB", counted in 64 bits.
std::string memorySize(uint64_t n)
{
  // The stream's default of six significant digits applies, so 1536 gives "1.5 KB" and 1572864
  // gives "1.5 MB".
  std::ostringstream os;
  if (n < 1024) {
    os << n << " bytes";
  } else if (n < 0x100000) {
    os << double(n) / 1024.0 << " KB";
  } else {
    os << double(n) / 1048576.0 << " MB";
  }
  return os.str();
}

// Reads the info log of a program or of a shader object, which need different GL calls. Call it
// before the object is deleted, as the failure paths below do.
std::string shaderLog(GLuint object, bool program)
{
  GLint length = 0;
  if (program) {
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  } else {
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  }
  // The reported length counts the terminating null and is 0 when there is no log, so at least one
  // byte is kept for the call to write to.
  std::string log(size_t(std::max(length, 1)), '\0');
  if (program) {
    glGetProgramInfoLog(object, GLsizei(log.size()), nullptr, log.data());
  } else {
    glGetShaderInfoLog(object, GLsizei(log.size()), nullptr, log.data());
  }
  // Cuts the string at the first null, so that the terminator and unused bytes don't end up in the
  // error message.
  log.resize(std::strlen(log.c_str()));
  return log;
}

} // namespace

// Builds the GLSL text around the node's code, which has to supply distance() or solid(),
// whichever 'distance' selects. The grid sizes, corner and pitch are written in as literals, the
// floats with nine digits so that they read back as the same values; only the slice stays a
// uniform. The early return in main drops the invocations past the last column, which exist
// because whole work groups are dispatched.
std::string voxelizeImplicitSource(const CSGTree_implicit &node, unsigned localSizeX, const int dims[3],
                                   bool distance)
{
  const CSGTree::Box &D = node.domain();
  const uint64_t N = uint64_t(dims[0]) * uint64_t(dims[1]) * uint64_t(dims[2]);
  std::ostringstream os;
  os << "#version 430\nlayout(local_size_x = " << localSizeX << ", local_size_y = " << 1
     << ", local_size_z = " << 1 << ") in;\nlayout(r8ui, binding = " << 0
     << ") uniform writeonly uimage3D voxels;\nuniform int slice;\n";
  // The node's code goes after the #version line, which must come first, and before main, which
  // calls its functions.
  os << node.code();
  // Each voxel samples its centre: the grid spans the domain exactly.
  os << "\nvoid main()\n{\n   uint  nVoxels     = " << N << "u;"
     << "\n   ivec3 vox_dim     = ivec3(" << dims[0] << "," << dims[1] << "," << dims[2]
     << ");\n   if (gl_GlobalInvocationID.x >= vox_dim.x) return; \n   vec3  vox_corner  = vec3("
     << std::setprecision(9) << D.mins[0] << "," << D.mins[1] << "," << D.mins[2] << ");"
     << "\n   vec3  vox_pitch   = vec3(" << (D.maxs[0] - D.mins[0]) / float(dims[0]) << ","
     << (D.maxs[1] - D.mins[1]) / float(dims[1]) << "," << (D.maxs[2] - D.mins[2]) / float(dims[2])
     << std::setprecision(6) << ");"
     << "\n   ivec3 vox_coord   = ivec3(gl_GlobalInvocationID.xy, slice);"
     << "\n   vec3  world_coord = (vec3(vox_coord) + vec3(0.5)) * vox_pitch + vox_corner;\n   uint value = ";
  if (distance) {
    // The bytes of every distance field: 128 on the surface, 32 a unit.
    char factor[64];
    // "%f" puts a decimal point in the factor even for a whole number, so GLSL reads a float. With
    // 32 bytes a unit, a distance of 1 becomes 128 + 32 = 160, while -5 gives -32 and is clamped
    // to 0, and 4 gives 256 and is clamped to 255.
    std::snprintf(factor, sizeof(factor), "%f", double(CSGTree_volume::e_DistanceBytesPerUnit));
    os << "uint(clamp(128.0 + distance(world_coord) * " << factor << ", 0.0, 255.0));\n";
  } else {
    // Zero and negative results are the solid side and become 0, since bytes below a volume's
    // threshold count as solid.
    os << "(solid(world_coord) <= 0 ? 0 : 255);\n";
  }
  os << "   imageStore(voxels, vox_coord, uvec4(value));\n }\n ";
  return os.str();
}

// Needs a current OpenGL context with compute shaders. Sizes are checked and memory is charged
// before any GL object is made, and each failure after that deletes the objects made so far and
// throws Fatal. When 'charge' is given, it receives the charge for the returned grid, so that the
// caller can keep it as long as the volume.
CSGTree::Holder lua_voxelize_implicit(const CSGTree_implicit &node, double voxelSize, bool distance,
                                      LuaMemoryBudget::Charge *charge)
{
  Cadmo::System::Timer timer("[lua_voxelize_implicit] total");
  GLint groupCount[3] = {0, 0, 0}, groupSize[3] = {0, 0, 0}, maxTexture = 0;
  for (GLuint i = 0; i < 3; ++i) {
    glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, i, &groupCount[i]);
    glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_SIZE, i, &groupSize[i]);
  }
  glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &maxTexture);

  const CSGTree::Box &D = node.domain();
  // The depth is not held to a group count, because each dispatch covers a single slice. Rows are,
  // because a group is one row high.
  const int64_t M = std::min<int64_t>({maxTexture, groupCount[0], groupCount[1]});
  // Counted in doubles first: a tiny voxel must not wrap the integer sizes.
  double n[3];
  for (int k = 0; k < 3; ++k) {
    // Rounds up, so the cells may be smaller than asked: an extent of 10 at voxel size 3 gives 4
    // cells of 2.5.
    n[k] = std::ceil(double(D.maxs[k] - D.mins[k]) / voxelSize);
    // Written as a negation so that nan is refused as well as an empty domain. A voxel size of
    // zero gives infinity, which the second test refuses.
    if (!(n[k] >= 1.0) || n[k] > double(M)) {
      throw Cadmo::Errors::Fatal("%s", kDensityMessage);
    }
  }
  int dims[3] = {int(n[0]), int(n[1]), int(n[2])};
  const uint64_t N = uint64_t(dims[0]) * uint64_t(dims[1]) * uint64_t(dims[2]);
  // The total is also written into the shader as a 32-bit unsigned literal, so it must fit one.
  if (N > 0xFFFFFFFFull) {
    throw Cadmo::Errors::Fatal("%s", kDensityMessage);
  }
  const unsigned Lx = unsigned(std::min(groupSize[0], 512));
  // The row length rounded up to whole work groups. With 600 voxels and groups of 512, (600 + 511)
  // / 512 is 2, so P is 1024 and two groups run; the invocations from 600 on return at once.
  const unsigned P = (unsigned(dims[0]) + Lx - 1) / Lx * Lx;

  std::cout << "[voxelize] output voxels dimensions (X,Y,Z): (" << dims[0] << "," << dims[1] << "," << dims[2]
            << ")\n";
  std::cout << "[voxelize] # of total voxels: " << N << "\n";
  std::cout << "[voxelize] 3D texture size: " << memorySize(N) << "\n";
  std::cout << "[voxelize] max. # of voxels in one dimension: " << M << std::endl;

  // The texture (host memory on a software renderer) and the padded grid
  // read back from it, charged before either is made.
  const uint64_t gridBytes = VoxelCells::paddedBytes(dims);
  char what[128];
  std::snprintf(what, sizeof(what), "voxelizing an implicit at %d x %d x %d voxels", dims[0], dims[1], dims[2]);
  LuaMemoryBudget::Charge memory = LuaMemoryBudget::chargeCurrent(size_t(N + gridBytes), what);

  // Errors have to be dealt with before the allocation: glGetError below would report an older one
  // as a failure of glTexImage3D.
  CADMO_GL_CHECK_ERROR;
  GLuint texture = 0;
  glActiveTexture(GL_TEXTURE0);
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_3D, texture);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage3D(GL_TEXTURE_3D, 0, GL_R8UI, dims[0], dims[1], dims[2], 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE, nullptr);
  // The size limits alone don't prove that the driver has room for this texture, so the allocation
  // itself is tested.
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &texture);
    throw Cadmo::Errors::Fatal("%s", kDensityMessage);
  }

  const std::string source = voxelizeImplicitSource(node, Lx, dims, distance);
  GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
  const char *text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    const std::string log = shaderLog(shader, false);
    glDeleteShader(shader);
    glDeleteTextures(1, &texture);
    throw Cadmo::Errors::Fatal("[voxelize] compute shader failed:\n%s", log.c_str());
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, shader);
  glLinkProgram(program);
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  // Used on every way out from here on. A shader still attached is only marked by glDeleteShader
  // and goes away with its program.
  const auto release = [&] {
    glDeleteTextures(1, &texture);
    glDeleteShader(shader);
    glDeleteProgram(program);
  };
  if (ok != GL_TRUE) {
    const std::string log = shaderLog(program, true);
    release();
    throw Cadmo::Errors::Fatal("[voxelize] compute shader failed:\n%s", log.c_str());
  }

  CSGTree_volume::GridPtr grid;
  try {
    Cadmo::GLHelpers::GLShader wrapped(program);
    // The cache lives to the end of this block, past the dispatches and the glFinish that waits
    // for them.
    CSGTree_implicit::TextureCache cache;
    wrapped.begin();
    node.setUniforms(wrapped, 1, cache);
    wrapped.end();

    // Binds the whole 3D texture (layered) to image unit 0, the binding named in the shader, so
    // that the slice can be chosen by the z coordinate of the store.
    glBindImageTexture(0, texture, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R8UI);
    glUseProgram(program);
    const GLint slice = glGetUniformLocation(program, "slice");
    for (int z = 0; z < dims[2]; ++z) {
      glUniform1i(slice, z);
      // P is a multiple of Lx, so the division is exact. One group per row is enough, as the local
      // size in y is 1.
      glDispatchCompute(P / Lx, GLuint(dims[1]), 1);
    }
    // The read-back goes through the texture, not an image load.
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
    CADMO_GL_CHECK_ERROR;

    // Read straight into the cells of the padded grid (see VoxelCells): its
    // rows, slices and first cell set where the pack skips and strides.
    grid = VoxelCells::paddedGrid(dims);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_3D, texture);
    // Rows are packed bytes of any length; a larger alignment would add padding and shift the rows
    // that follow.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, GLint(grid->width));
    glPixelStorei(GL_PACK_IMAGE_HEIGHT, GLint(grid->height));
    // Skipping one pixel, row and image puts the first voxel at cell (1, 1, 1) and leaves the
    // border as paddedGrid made it. For 4 voxels an axis the grid is 6 wide and 6 high, so writing
    // starts at byte 36 + 6 + 1 = 43.
    glPixelStorei(GL_PACK_SKIP_PIXELS, 1);
    glPixelStorei(GL_PACK_SKIP_ROWS, 1);
    glPixelStorei(GL_PACK_SKIP_IMAGES, 1);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE, grid->data);
    // Pack settings belong to the context, not to this call: left set, they would displace the
    // data of later read-backs.
    for (const GLenum mode : {GL_PACK_ROW_LENGTH, GL_PACK_IMAGE_HEIGHT, GL_PACK_SKIP_PIXELS, GL_PACK_SKIP_ROWS,
                              GL_PACK_SKIP_IMAGES}) {
      glPixelStorei(mode, 0);
    }
    glFinish();
    glUseProgram(0);
    glBindImageTexture(0, 0, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R8UI);
    CADMO_GL_CHECK_ERROR;
  } catch (...) {
    // A program in use is only marked for deletion, so it is unbound before release() deletes it.
    glUseProgram(0);
    release();
    throw;
  }
  release();
  // The texture is gone, so only the padded grid's share stays charged.
  memory.resize(size_t(gridBytes), "");
  if (charge != nullptr) {
    *charge = std::move(memory);
  }

  // The samples are the cells of the domain, placed where the node's
  // transform takes the domain (rotations included).
  const float s = float(voxelSize);
  return VoxelCells::volumeOverBox(D, dims, v3f(s, s, s), grid, node.transform());
}
