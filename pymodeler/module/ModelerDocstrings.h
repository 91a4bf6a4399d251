// The docstrings of the module `zizadovi.modeler`, as help() shows them: what
// each class and function does, its arguments and what it raises.
#pragma once

namespace PyModeler {
namespace Doc {

// Supplies the help texts of a Python module as string constants that the registration code hands
// to the bindings, as registerModeler does with the one below. Nothing here is executed: ranges,
// defaults and exceptions are promises that the bound functions keep, so a change of behaviour
// needs a change of text by hand. The raw strings end only at the closing delimiter with its doc
// tag, so quotes, brackets, line breaks and leading spaces reach Python as typed. As inline
// constants they can be included in several source files.
inline constexpr const char *Fatal = R"doc(An error of the modeler or of the slicer, with its message.

Derives from zizadovi.slicer.Fatal; once this module is imported, every call
of either module raises this class for a damaged file, a failing shader or
script, or another failure of the work itself (argument errors raise
ValueError or TypeError).)doc";

// ---- Tex3D ----

inline constexpr const char *Tex3D = R"doc(A 3D texture on the GPU, made from a NumPy array, that the GLSL code of an
implicit shape samples (give it to Implicit.set_uniforms).

The texture lives in the Application's OpenGL context; the Application
keeps it until it is disposed of.)doc";

// The array index runs opposite to the texel coordinate: in an array of shape (2, 3, 4), texel (3,
// 0, 1) is element [1][0][3]. Keeping the low 8 bits means that integers wrap instead of
// saturating: 300 becomes 44 and reads as about 0.17, and 256 becomes 0. Two channels r, g read as
// (r, g, 0, 1).
inline constexpr const char *Tex3DInit = R"doc(Uploads a NumPy array as a 3D texture.

Texel (x, y, z) is the array's element [z][y][x]. Floats give float texels;
integers keep their low 8 bits (a shader reads v / 255).

Args:
    array: a NumPy array of ints or floats of shape (depth, height, width)
        for one channel, or (depth, height, width, channels) for four
        (missing channels are 0, 0, 0, 1).
    application: the running Application of zizadovi.slicer.

Raises:
    ValueError: array is not of ints or floats, or not 3D or 4D.
    Fatal: the application was disposed of, or the texture does not fit
        the GPU.
    RuntimeError: application is None.
    TypeError: array is not a NumPy array, or application not an
        Application.)doc";

// ---- Implicit ----

inline constexpr const char *Implicit = R"doc(A shape given by GLSL code that the GPU evaluates: a distance field or a
solid function over a box (made by implicit_distance_field and
implicit_solid). A Shape like any other: emit it into a Brush, move it with
a matrix, combine it. Calling the class raises TypeError.)doc";

// A vec3 and a voxel volume both have three entries, and the first one tells them apart: [1.0,
// 2.0, 3.0] is a vec3, while a 3D array followed by two floats is a volume. The texts of both
// implicit shape functions refer to this list for their uniforms keyword, so a kind added or
// removed here changes their contract too.
inline constexpr const char *ImplicitSetUniforms = R"doc(Set uniforms.

Gives values to uniform variables of the shape's GLSL code.

Args:
    uniforms: a dict {uniform name: value}; a value is a bool, an int or a
        float, a list of 3 floats or a NumPy 3-vector (vec3), a 4 x 4 NumPy
        matrix (mat4), a Tex3D (sampler3D), or a voxel volume (voxels, voxel
        size, threshold): a 3D int32 or float32 NumPy array and two floats.

Raises:
    ValueError: a value of none of these kinds or shapes, or a voxel volume
        too large.
    TypeError: uniforms is not a dict, or a name is not a str.)doc";

// ---- Booleans ----

inline constexpr const char *Union = R"doc(Union of N shapes.

Args:
    *args: the shapes, any number (none gives an empty shape).

Returns:
    A new Shape: what lies in any of the shapes.

Raises:
    TypeError: an argument is not a Shape (named by its position).)doc";

// No argument gives the empty shape, as for Union, and not all of space, which a purely
// mathematical reading would suggest. A single shape gives just what lies in that shape.
inline constexpr const char *Intersection = R"doc(Intersection of N shapes.

Args:
    *args: the shapes, any number (none gives an empty shape).

Returns:
    A new Shape: what lies in every one of the shapes.

Raises:
    TypeError: an argument is not a Shape (named by its position).)doc";

// Order matters here, unlike in Union and Intersection: (a, b, c) is a without b and c, the same
// solid as a minus the union of b and c. Since there must be a first shape to subtract from, an
// empty call is an error and not an empty shape.
inline constexpr const char *Difference = R"doc(Difference of N shapes.

Args:
    *args: the shapes, at least one: the first minus all the others.

Returns:
    A new Shape.

Raises:
    ValueError: no shape is given.
    TypeError: an argument is not a Shape (named by its position).)doc";

// ---- Meshes ----

inline constexpr const char *Load = R"doc(Load a mesh

Reads a mesh file by its extension: STL (binary and ASCII), OBJ (with its
.mtl beside it), OFF, 3DS, DAE, and the native .mesh, .proc and .map. PLY
and WRL are written, not read: loading one raises Fatal.

Args:
    mesh_file: the file (a path, str or bytes).

Returns:
    A new Shape holding the mesh.

Raises:
    Fatal: the file cannot be read, is damaged, or its extension is not a
        mesh format; the message names the file, the cause and, for an
        unknown extension, the accepted ones.
    TypeError: mesh_file is not a path, str or bytes.)doc";

// ---- Primitives ----

inline constexpr const char *Sphere = R"doc(Creates a sphere

Args:
    radius: the radius in mm, not negative.

Returns:
    A new Shape centred on the origin.

Raises:
    ValueError: radius is negative or not finite.
    TypeError: radius is not a number.)doc";

// One of three texts with the same heading, each for another way to give the size. Sizes 10, 20,
// 30 span 0 to 10, 0 to 20 and 0 to 30, or, when centred, -5 to 5, -10 to 10 and -15 to 15. Zero
// is within the stated range.
inline constexpr const char *CubeSizes = R"doc(Creates a cube

A box of the three sizes.

Args:
    size_x: the size along x in mm, not negative.
    size_y: the size along y in mm, not negative.
    size_z: the size along z in mm, not negative.
    centered: centre the box on the origin; otherwise its minimum corner is
        at the origin.

Returns:
    A new Shape.

Raises:
    ValueError: a size is negative or not finite.
    TypeError: an argument is not a number.)doc";

// The same solid as the three-size form with equal values: size 10 spans 0 to 10 on each axis, or
// -5 to 5 when centred.
inline constexpr const char *CubeSize = R"doc(Creates a cube

A cube of one size on every axis.

Args:
    size: the edge in mm, not negative.
    centered: centre the cube on the origin; otherwise its minimum corner is
        at the origin.

Returns:
    A new Shape.

Raises:
    ValueError: size is negative or not finite.
    TypeError: size is not a number.)doc";

// A missing size is 1 and does not repeat the given one: [10] makes a box of 10 x 1 x 1, whereas
// the plain number 10 makes a cube of edge 10. [10, 20] makes 10 x 20 x 1.
inline constexpr const char *CubeArray = R"doc(Creates a cube

A box of the sizes in an array or a list.

Args:
    size: up to three sizes x, y, z in mm (converted to float32; a missing
        one is 1), not negative.
    centered: centre the box on the origin; otherwise its minimum corner is
        at the origin.

Returns:
    A new Shape.

Raises:
    ValueError: a size is negative or not finite.
    TypeError: size is None or not numeric.)doc";

// Centring moves the cone along z only, since its axis passes through the origin either way:
// height 20 spans z from 0 to 20, or from -10 to 10. A top radius of 0 gives a pointed cone, and
// two equal radii give a cylinder.
inline constexpr const char *Cone = R"doc(Creates a cone

A cone (or a truncated cone) whose axis is z.

Args:
    radius_bottom: the radius at the base in mm, not negative.
    radius_top: the radius at the top in mm, not negative.
    height: the height in mm, not negative.
    centered: centre the cone on the origin; otherwise its base is at z = 0
        around the origin.

Returns:
    A new Shape.

Raises:
    ValueError: a radius or the height is negative or not finite.
    TypeError: an argument is not a number.)doc";

// Describes the same solid as a cone with two equal radii, placed by the same rule. Radius 5 and
// height 20 reach from -5 to 5 in x and y, centred or not, and from 0 to 20 in z unless centred.
inline constexpr const char *Cylinder = R"doc(Creates a cylinder

A cylinder whose axis is z.

Args:
    radius: the radius in mm, not negative.
    height: the height in mm, not negative.
    centered: centre the cylinder on the origin; otherwise its base is at
        z = 0 around the origin.

Returns:
    A new Shape.

Raises:
    ValueError: the radius or the height is negative or not finite.
    TypeError: an argument is not a number.)doc";

// Indices count from 0, so with 4 points the valid ones are 0 to 3 and a 4 raises ValueError. A
// tetrahedron takes 4 points and 4 triangles. That the mesh is closed is a condition on the
// caller; the listed errors concern array shapes, counts, finite values and indices.
inline constexpr const char *Polyhedron = R"doc(Creates a polyhedron

A closed mesh given by its points and triangles.

Args:
    points: an (M, 3) array of x, y, z in mm (converted to float32), M at
        least 3, every value finite.
    triangles: an (N, 3) array of point indices (whole numbers, from 0),
        N at least 1.

Returns:
    A new Shape holding the mesh.

Raises:
    ValueError: an array of the wrong shape, too few points or triangles, a
        point that is not finite, or an index that names no point.
    TypeError: triangles is not an array of numbers.)doc";

// ---- Implicit shapes ----

inline constexpr const char *ImplicitDistanceField = R"doc(Creates an implicit shape from a distance field.

The GLSL code defines "float distance(vec3 p)": the signed distance in mm
from p to the surface, negative inside. The GPU evaluates it within the box.

Args:
    glsl_runtime: the GLSL code.
    implicit_bbox: the box the field fills: (minimum corner, maximum corner),
        each three numbers in mm.
    **kwargs: progressive (a bool: draw the shape progressively in a view)
        and uniforms (a dict, as set_uniforms takes); other keywords are
        ignored.

Returns:
    A new Implicit.

Raises:
    ValueError: the code has no function distance, a corner is not three
        numbers, the box is empty on an axis, or a uniform is refused.
    TypeError: an argument of the wrong type.)doc";

// Unlike the distance form, the surface here is found from samples: with threshold 0.5,
// neighbouring samples of 0.2 and 0.8 have it between them. Detail finer than voxel_size can fall
// between samples, while a smaller size costs more: a 10 mm box at 0.5 mm has about 20 voxels per
// axis, 8000 in all, and half the size means eight times as many. A misspelt keyword is ignored
// like other unknown ones.
inline constexpr const char *ImplicitSolid = R"doc(Creates an implicit shape from a solid function.

The GLSL code defines "float solid(vec3 p)"; the GPU samples it on a grid of
voxel_size within the box, and the surface lies where it crosses
solid_threshold.

Args:
    glsl_runtime: the GLSL code.
    implicit_bbox: the box the solid fills: (minimum corner, maximum corner),
        each three numbers in mm.
    voxel_size: the size of the sampling grid's voxels in mm, above 0.
    solid_threshold: the value of the function at the surface.
    **kwargs: progressive (a bool: draw the shape progressively in a view)
        and uniforms (a dict, as set_uniforms takes); other keywords are
        ignored.

Returns:
    A new Implicit.

Raises:
    ValueError: the code has no function solid, voxel_size is not above 0,
        a corner is not three numbers, the box is empty on an axis, or a
        uniform is refused.
    TypeError: an argument of the wrong type.)doc";

} // namespace Doc
} // namespace PyModeler
