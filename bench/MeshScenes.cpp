// Loading generated scenes through the level and document formats: a brush
// map of 10,000 brushes of 6 to 12 planes and 100 patches of 9 x 9 points, an
// area file of about 1,000,000 indices and a COLLADA document of 200,000
// triangles (written once into the temporary folder). Time and peak memory
// of one load (the peak is reset before each benchmark where Linux allows).
#include "Cadmo/Mesh/Mesh.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <sys/resource.h>

using namespace Cadmo::Mesh;

namespace {

std::string tempPath(const char *name)
{
  return (std::filesystem::temp_directory_path() / name).string();
}

// Writes 'path' once through 'write' unless a file of the same generator
// version exists.
template <class F>
const std::string &generated(std::string &path, const char *name, F &&write)
{
  // The path is a static of the calling function, so it is empty only on the first call in a
  // process; later calls return it without touching the disk. Only the existence of the file is
  // checked, not its content: a generator whose output changes needs a new version in its file
  // name, or the old scene keeps being loaded.
  if (path.empty()) {
    path = tempPath(name);
    if (!std::filesystem::exists(path)) {
      // The scene gets its final name only once it is written, so a run stopped halfway leaves a
      // ".partial" file, which the next run overwrites, and not a short scene taken for a whole
      // one.
      const std::string partial = path + ".partial";
      {
        // The inner block closes the stream, and so flushes it, before the rename.
        std::ofstream out(partial);
        write(out);
      }
      std::filesystem::rename(partial, path);
    }
  }
  return path;
}

// Writes one side of a brush: the normal, the fourth plane number, a fixed texture matrix and a
// material. The material follows from the normal's a and b: (1, 0, 0) gives 7 % 5, "m2", and (0,
// 1, 0) gives "m3". With fabs, opposite sides share a material and the index is never negative.
void plane(std::ostream &out, double a, double b, double c, double d)
{
  out << "  ( " << a << " " << b << " " << c << " " << d << " ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/m"
      << (int(std::fabs(a * 7 + b * 3)) % 5) << "\" 0 0 0\n";
}

const std::string &mapFile()
{
  static std::string path;
  return generated(path, "cadmo_bench_scene_v1.map", [](std::ostream &out) {
    out << "Version 2\n{\n \"classname\" \"worldspawn\"\n";
    const double h = 20.0;
    for (int k = 0; k < 10000; ++k) {
      // Centres lie 100 apart on a 100 x 100 grid: brush 250 is at (5000, 200, 0). With a half
      // side of 20 neighbours stay 60 apart.
      const double cx = 100.0 * (k % 100), cy = 100.0 * (k / 100), cz = 0.0;
      out << " {\n  brushDef3\n  {\n";
      // In each of the six sides the last number is the dot product of normal and centre, less the
      // distance h from centre to side. For cx = 100 the two x sides get 80 and -120.
      plane(out, 1, 0, 0, cx - h);
      plane(out, -1, 0, 0, -(cx + h));
      plane(out, 0, 1, 0, cy - h);
      plane(out, 0, -1, 0, -(cy + h));
      plane(out, 0, 0, 1, cz - h);
      plane(out, 0, 0, -1, -(cz + h));
      // 0 to 6 bevels cutting vertical edges and the top corners.
      const int bevels = k % 7;
      for (int b = 0; b < bevels; ++b) {
        // Bevels 0 to 3 face the four vertical edges at 45, 135, 225 and 315 degrees. Bevels 4 and
        // 5 come round to 45 and 135 degrees again, but tilted by nz.
        const double angle = M_PI / 4 + b * M_PI / 2;
        const double nx = -std::cos(angle) * M_SQRT1_2, ny = -std::sin(angle) * M_SQRT1_2;
        const double nz = b >= 4 ? -M_SQRT1_2 : 0.0;
        // The first four normals are 0.707 long and the tilted ones 1, so they are brought to unit
        // length; otherwise 1.2 * h below would not be a true distance.
        const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
        const double ux = nx / len, uy = ny / len, uz = nz / len;
        // A bevel lies 24 from the centre, between the faces at 20 and the vertical edges at 28.3,
        // so it cuts the edge and still leaves part of each face.
        plane(out, ux, uy, uz, ux * cx + uy * cy + uz * cz - 1.2 * h);
      }
      out << "  }\n }\n";
    }
    for (int k = 0; k < 100; ++k) {
      out << " {\n  patchDef2\n  {\n   \"textures/patch\"\n   ( 9 9 0 0 0 )\n   (\n";
      for (int i = 0; i < 9; ++i) {
        out << "    ( ";
        for (int j = 0; j < 9; ++j) {
          // Points are 16 apart, so a patch is 128 wide, and patches start 1000 apart along x
          // without touching each other.
          out << "( " << 1000.0 * k + 16.0 * i << " " << 16.0 * j << " " << 24.0 * std::sin(0.7 * i + 0.3 * j) << " 0 0 ) ";
        }
        out << ")\n";
      }
      out << "   )\n  }\n }\n";
    }
    out << "}\n";
  });
}

const int AreaGrid = 30;      // vertices a side per surface
const int AreaSurfaces = 198; // 198 * 29 * 29 * 6 = 999,108 indices

const std::string &procFile()
{
  static std::string path;
  return generated(path, "cadmo_bench_scene_v1.proc", [](std::ostream &out) {
    out << "mapProcFile003\n\nmodel { /* name = */ \"_area0\" /* numSurfaces = */ " << AreaSurfaces << "\n\n";
    const int quads = AreaGrid - 1;
    for (int s = 0; s < AreaSurfaces; ++s) {
      out << "/* surface " << s << " */ {\n\t\"textures/s" << s % 9 << "\" /* numVerts = */ " << AreaGrid * AreaGrid
          << " /* numIndexes = */ " << quads * quads * 6 << "\n";
      for (int j = 0; j < AreaGrid; ++j) {
        for (int i = 0; i < AreaGrid; ++i) {
          // Each surface is a flat sheet at height s. The divisor 29.0 is AreaGrid - 1, which
          // brings the texture coordinates to 0..1; it has to change along with AreaGrid.
          out << "( " << i << " " << j << " " << s << " " << i / 29.0 << " " << j / 29.0 << " 0 0 1 ) ";
        }
        out << "\n";
      }
      for (int j = 0; j < quads; ++j) {
        for (int i = 0; i < quads; ++i) {
          // Indices start again from 0 in each surface, as s plays no part in them. The first quad
          // gives 0 1 31 and 0 31 30.
          const int a = i + j * AreaGrid;
          out << a << " " << a + 1 << " " << a + 1 + AreaGrid << " " << a << " " << a + 1 + AreaGrid << " " << a + AreaGrid << " ";
        }
        out << "\n";
      }
      out << "}\n\n";
    }
    out << "}\n\ninterAreaPortals { /* numAreas = */ 1 /* numIAP = */ 0\n}\n";
  });
}

const int DaeX = 400, DaeY = 250; // 400 * 250 * 2 = 200,000 triangles

const std::string &daeFile()
{
  static std::string path;
  return generated(path, "cadmo_bench_scene_v1.dae", [](std::ostream &out) {
    // 401 * 251 = 100,651 vertices. The counts declared below derive from n and must match the
    // numbers the loops write.
    const int nx = DaeX + 1, ny = DaeY + 1, n = nx * ny;
    out << "<?xml version=\"1.0\"?>\n<COLLADA version=\"1.4.1\"><library_geometries><geometry id=\"g\"><mesh>\n"
        << "<source id=\"p\"><float_array count=\"" << 3 * n << "\">";
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nx; ++i) {
        out << i << " " << j << " " << 0.5 * std::sin(0.1 * i) << " ";
      }
    }
    out << "</float_array></source>\n<source id=\"n\"><float_array count=\"" << 3 * n << "\">";
    for (int k = 0; k < n; ++k) {
      out << "0 0 1 ";
    }
    out << "</float_array></source>\n<source id=\"t\"><float_array count=\"" << 2 * n << "\">";
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nx; ++i) {
        out << double(i) / DaeX << " " << double(j) / DaeY << " ";
      }
    }
    out << "</float_array></source>\n<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/>"
        << "<input semantic=\"NORMAL\" source=\"#n\"/></vertices>\n<triangles count=\"" << 2 * DaeX * DaeY
        << "\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><input semantic=\"TEXCOORD\" source=\"#t\" offset=\"1\"/><p>";
    for (int j = 0; j < DaeY; ++j) {
      for (int i = 0; i < DaeX; ++i) {
        const int a = i + j * nx, b = a + 1, c = b + nx, d = a + nx;
        // Each corner is two indices, one for the VERTEX input (offset 0) and one for TEXCOORD
        // (offset 1). They are equal because both arrays run over the grid in the same order. The
        // first quad has a = 0, b = 1, c = 402, d = 401.
        out << a << " " << a << " " << b << " " << b << " " << c << " " << c << " " << a << " " << a << " " << c << " " << c
            << " " << d << " " << d << " ";
      }
    }
    out << "</p></triangles>\n</mesh></geometry></library_geometries></COLLADA>\n";
  });
}

// Resets the peak resident size where Linux allows it.
void resetPeak()
{
  // When the file cannot be opened the peak is simply not reset, and the figure then covers the
  // whole life of the process.
  if (FILE *f = fopen("/proc/self/clear_refs", "w")) {
    fputs("5", f);
    fclose(f);
  }
}

double peakMegabytes()
{
  if (FILE *f = fopen("/proc/self/status", "r")) {
    char line[256];
    while (fgets(line, sizeof(line), f)) {
      long kb;
      // The match succeeds only on the "VmHWM" line, the peak that resetPeak() lowers. Without
      // that line the code falls back to getrusage, which on Linux also counts in kB.
      if (sscanf(line, "VmHWM: %ld kB", &kb) == 1) {
        fclose(f);
        return double(kb) / 1024.0;
      }
    }
    fclose(f);
  }
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

void loadScene(benchmark::State &state, const std::string &path)
{
  // The readers report on stderr per load: keep the figures readable.
  std::ostringstream sink;
  std::streambuf *old = std::cerr.rdbuf(sink.rdbuf());
  // The scene file already exists here, since it is made while the caller evaluates its argument;
  // writing it counts neither in the time nor, after a reset, in the peak. The memory the process
  // held before the load is included.
  resetPeak();
  uint triangles = 0;
  for (auto _ : state) {
    std::unique_ptr<TriangleMesh> m(loadTriangleMesh(path.c_str()));
    triangles = m->numTriangles();
    benchmark::DoNotOptimize(triangles);
    // Emptied after each load, so that messages do not pile up in memory over the iterations.
    sink.str("");
  }
  // The old buffer must be back before sink is destroyed, or std::cerr would be left pointing at a
  // dead one.
  std::cerr.rdbuf(old);
  state.counters["triangles"] = triangles;
  state.counters["peak_MB"] = peakMegabytes();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}

void BM_MeshSceneMap(benchmark::State &state) { loadScene(state, mapFile()); }
BENCHMARK(BM_MeshSceneMap)->Unit(benchmark::kMillisecond);

void BM_MeshSceneProc(benchmark::State &state) { loadScene(state, procFile()); }
BENCHMARK(BM_MeshSceneProc)->Unit(benchmark::kMillisecond);

void BM_MeshSceneDae(benchmark::State &state) { loadScene(state, daeFile()); }
BENCHMARK(BM_MeshSceneDae)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
