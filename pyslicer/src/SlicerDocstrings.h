// The docstrings of the module `zizadovi.slicer`, as help() shows them: what
// each class, method and property does, its arguments and what it raises.
#pragma once

namespace PyBindings {
namespace Doc {

// ---- Fatal ----

inline constexpr const char *Fatal = R"doc(An error of the slicer or of the modeler, with its message.

Raised for a damaged file, a failing script, a scene that cannot be measured
or planned, a printer whose saved settings do not load, and every other
failure of the work itself (argument errors raise ValueError or TypeError).
Once zizadovi.modeler is imported, every call of either module raises
zizadovi.modeler.Fatal, which derives from zizadovi.slicer.Fatal: catch
zizadovi.slicer.Fatal to catch both.)doc";

// ---- Application ----

inline constexpr const char *Application = R"doc(The application: the hidden window with its OpenGL context, the preferences
and the printer profiles that every slicer and 3D texture use.

One per process: make it before any FilamentSlicer or Tex3D, on the thread
that will slice, and end it with Application.dispose() once the slicers are
deleted.)doc";

// The raw string ends only at the closing delimiter with its "doc" tag, so quotes, parentheses and
// line breaks in the text need no escaping. Every space and newline reaches help() as typed, so
// the indentation under Args and Raises is part of the output. A second
// Application(root_asset_dir=...) in the same process silently hands back the first one with its
// old folder; get the arguments right on the first call.
inline constexpr const char *ApplicationInit = R"doc(Starts the application, or returns the one already running.

Opens the OpenGL 4.3 context on the calling thread (Mesa's software renderer
without a GPU), reads the preferences of the per-user folder and finds the
printer profiles. When an application is already running it is returned and
the arguments are not used.

Args:
    use_plugins: load the plugin libraries of the folders "korvan-plugins"
        (the package's data, then the per-user folder).
    root_asset_dir: the folder of the data (printers, interface texts and
        font); None for the package's own data.

Raises:
    Fatal: the start-up failed (no OpenGL 4.3 context, no window), with the
        cause.
    TypeError: an argument of the wrong type.)doc";

// The order matters: delete each FilamentSlicer first, then dispose. A refused disposal leaves the
// application running as it was, so the caller can drop the remaining slicer and call again.
// Calling it twice is harmless, since the second call finds nothing running.
inline constexpr const char *ApplicationDispose = R"doc(Ends the application: writes the preferences and frees the OpenGL context,
the textures and the printers. Does nothing when no application is running.

Raises:
    Fatal: "[Application] a slicer is still alive" while a FilamentSlicer
        exists, or the disposal was refused (other resources still in use);
        nothing changes then.
    UserWarning (a warning, not raised): the preferences file could not be
        written, with the cause.)doc";

// The empty string stands for "no application" so that this can be asked at any time, before the
// start or after dispose(). Test for it before joining a file name to the result, or the path
// becomes relative to the working folder.
inline constexpr const char *ApplicationAssetsDir = R"doc(The folder of the running application's data (printers, interface texts).

Returns:
    The absolute folder, or "" when no application is running.

Raises:
    Nothing.)doc";

// ---- Shape ----

inline constexpr const char *Shape = R"doc(A solid shape: a primitive, a mesh, a boolean of shapes or an implicit shape.

Shapes come from the functions of zizadovi.modeler; this class has no
constructor (calling it raises TypeError). A shape never changes: a 4 x 4
NumPy matrix times a shape (matrix @ shape or matrix * shape) gives a new,
moved shape. A Brush takes shapes to slice.)doc";

// Matrices pile up on the outside: a shape at x = 5 moved by 10 stands at x = 15, and a scaling by
// 2 applied to that result puts it at x = 30. Chain matrices with @, because in B * A * shape
// Python first computes B * A, which NumPy multiplies element by element. The TypeError is marked
// "from Python" because the operator itself rejects an operand that neither side accepts.
inline constexpr const char *ShapeTransformed = R"doc(The shape moved by a 4 x 4 matrix: matrix @ shape or matrix * shape.

The matrix is applied after the shape's own placement; the shape itself does
not change.

Args:
    m: a 4 x 4 NumPy array of finite numbers (converted to float32).

Returns:
    A new Shape.

Raises:
    ValueError: m is not 4 x 4 or holds a number that is not finite.
    TypeError: (from Python) m is not a numeric array.)doc";

// The (minimum, maximum) order is the one used for field_bbox and tight_box too, and maximum minus
// minimum gives the size. A property has no Raises section, so the error on assigning stands in
// the text itself.
inline constexpr const char *ShapeBox = R"doc(The shape's bounding box in mm: (minimum corner, maximum corner), two float32
NumPy arrays of 3 values (x, y, z). Read-only: assigning raises AttributeError.)doc";

// ---- Brush ----

inline constexpr const char *Brush = R"doc(A numbered part of the print: the union of the shapes emitted into it and the
setting values recorded for it.

Every setting whose name ends in "_<brush>" applies per brush, so brushes may
be printed differently (infill, shells, extruder). FilamentSlicer.run,
slice and get_processing_and_tight_boxes take a list of brushes.)doc";

// The number can fail in two ways: 256 is a whole number out of range and raises ValueError, while
// -1 is not a whole number from 0 and raises TypeError. None is accepted as the shape here, unlike
// in the method that adds one later.
inline constexpr const char *BrushInit = R"doc(Makes a brush.

Args:
    shape: a Shape emitted into the brush at once; None for an empty brush.
    id_brush: the brush's number, 0 to 255.

Raises:
    ValueError: id_brush is above 255.
    TypeError: shape is not a Shape, or id_brush is not a whole number from 0.)doc";

// Sharing is harmless because a shape never changes: moving it by a matrix makes a new Shape, and
// the one emitted earlier stays where it was. To have the moved shape in the brush, emit the new
// one. None raises RuntimeError here, though the constructor takes it as "no shape yet".
inline constexpr const char *BrushEmit = R"doc(Adds a shape to the brush (by union with the shapes emitted before).

Args:
    shape: the Shape to add; it is shared, not copied.

Raises:
    TypeError: shape is not a Shape.
    RuntimeError: shape is None.)doc";

// This allows one brush, with its recorded values, to be used for several scenes in turn. Until a
// shape is emitted again the brush counts as having none, and slicing or measuring it raises
// ValueError.
inline constexpr const char *BrushClear = R"doc(Removes every shape emitted into the brush; its number and the setting values
recorded for it stay.

Raises:
    Nothing.)doc";

// Give the name without the number: "infill_percentage" on brush 0 is recorded as
// "infill_percentage_0", so passing the full name would add the suffix twice. Only the kind of the
// value is judged at once, with TypeError. A misspelt name or an unfit value goes unnoticed here
// and raises from the later call that uses the brush, so look for its cause at this call.
inline constexpr const char *BrushSetSettingValue = R"doc(Records a setting value for this brush, under the name "<setting>_<brush>".

The value is applied to the slicer each time a FilamentSlicer call uses the
brush, for that call only: when the call returns, the slicer's settings are
as they were before it. It is checked then, as
FilamentSlicer.set_setting_value checks it.
The forms are those of FilamentSlicer.set_setting_value.

Args:
    setting: the setting's name without the brush number, such as
        "infill_percentage".
    value: a bool, an int, a float, a text, a list, tuple or array of five
        mixing ratios, or a dict of per-layer values {height in mm: value}.
    field: a 3D (or 4D) float32 array of voxels, or the voxels as a packed
        text (zlib stream in base64) with its size.
    size: the packed field's size in voxels (x, y, z).
    field_bbox: the field's box in mm: (minimum corner, maximum corner).

Raises:
    TypeError: a value of a kind no setting takes (None, bytes, a complex
        number, another object).
    ValueError, KeyError, Fatal: when the brush is used, as
        FilamentSlicer.set_setting_value raises them.)doc";

// The field forms of both set_setting_value methods, after the full text of
// the first form.
inline constexpr const char *SetSettingField = R"doc(The field form: a float32 array of voxels spread over field_bbox (see the
first form for the arguments and what it raises).)doc";

// The size has to be given because a zlib stream carries bytes but no dimensions: (10, 20, 30)
// announces 6000 voxels. This text serves the brush's method and the slicer's alike, so it must
// stay true of both, and it relies on the first form's text for the arguments and errors.
inline constexpr const char *SetSettingPackedField = R"doc(The packed field form: the voxels as a zlib stream in base64, of size
voxels, spread over field_bbox (see the first form for the arguments and
what it raises).)doc";

// ---- Outline, Contour, Path ----

inline constexpr const char *Outline = R"doc(The planar outline shared by Contour and Path: points in mm, stored on an
integer grid of fp_per_int mm. Abstract: calling it raises TypeError.)doc";

// On a grid of 0.01 mm, 250 units are 2.5 mm. Most decimal steps have no exact float32 value, so
// compare this with the value read from another outline and not with a decimal literal.
inline constexpr const char *OutlineFpPerInt = R"doc(The length in mm of one unit of the outline's integer grid (float32).
Read-only: assigning raises AttributeError.)doc";

// The closing edge is implied by this flag and is not stored as a repeated point. Contour and Path
// each have their own text for it, because a Contour's value is fixed and a Path's may change.
inline constexpr const char *OutlineClosed = R"doc(True when the outline is closed (its last point joins its first).
Read-only: assigning raises AttributeError.)doc";

// The array is new on each call, so editing it leaves the outline as it was; hand the edited array
// to set_points to store it. A closed square gives 4 rows, and code that draws it must add the
// first point again. The values come from the grid, so they can differ slightly from those once
// passed in.
inline constexpr const char *OutlineGetPoints = R"doc(The outline's points in mm.

Returns:
    A new float32 NumPy array of shape (N, 2); a closed outline does not
    repeat its first point.

Raises:
    Nothing.)doc";

// Rounding moves points: on a grid of 0.01 mm, x = 1.237 is kept as 124 units and reads back as
// 1.24. The finer the grid, the sooner a far point leaves the 32-bit range and raises ValueError.
// The minimum of 2 points holds for a Path only. This text covers both subclasses, so a change of
// rule belongs in their own texts as well.
inline constexpr const char *OutlineSetPoints = R"doc(Replaces the outline's points.

Args:
    points: an (N, 2) array of x, y in mm (converted to float32), rounded to
        the integer grid.
    is_closed: whether the outline is closed (a Contour is always closed and
        keeps that).

Raises:
    ValueError: points is not (N, 2), a point lies beyond the 32-bit integer
        grid, or a Path gets fewer than 2 points.
    TypeError: points is not numeric.)doc";

inline constexpr const char *Contour = R"doc(One closed contour of one brush in one slice, as FilamentSlicer.slice gives
them and FilamentSlicer.process takes them.)doc";

// To mix contours made in Python with those of a slice call, take fp_per_int from one of the
// latter, since process raises ValueError when the values differ. Their points must also be
// relative to the same corner of the processing box, as slice gives them, or the new contours land
// shifted against the rest.
inline constexpr const char *ContourInit = R"doc(Makes a closed contour.

Args:
    vertices: an (N, 2) array of x, y in mm (converted to float32), rounded to
        the integer grid.
    brush_id: the brush the contour belongs to.
    fp_per_int: the length in mm of one unit of the integer grid; the
        contours given to one process call must share it (the slicer's
        xy_mm_per_int).

Raises:
    ValueError: vertices is not (N, 2), a vertex lies beyond the 32-bit
        integer grid, or fp_per_int is not a positive finite number.
    TypeError: an argument of the wrong type.)doc";

// The brush is fixed when the contour is made. To give the outline to another brush, build a new
// Contour from get_points(), the new brush number and the same fp_per_int.
inline constexpr const char *ContourBrush = R"doc(The brush the contour belongs to. Read-only: assigning raises
AttributeError.)doc";

inline constexpr const char *ContourClosed = R"doc(Always True: a contour is closed. Read-only: assigning raises
AttributeError.)doc";

// The argument is still accepted so that a Contour and a Path can be called in the same way.
// Passing False raises nothing and leaves the contour closed, so an open line has to be a Path.
inline constexpr const char *ContourSetPoints = R"doc(Replaces the contour's points; the contour stays closed.

Args:
    points: an (N, 2) array of x, y in mm (converted to float32), rounded to
        the integer grid.
    is_closed: ignored (a contour is always closed).

Raises:
    ValueError: points is not (N, 2), or a point lies beyond the 32-bit
        integer grid.
    TypeError: points is not numeric.)doc";

inline constexpr const char *Path = R"doc(One toolpath of a layer: a polyline with its tool (extruder), its kind
(Path.Type bits) and named attributes, as FilamentSlicer.process gives them
and FilamentSlicer.save takes them.)doc";

// At least 2 points are asked for because a polyline needs one segment. The constructor cannot see
// other paths, so a differing fp_per_int goes through here and raises ValueError only in save.
inline constexpr const char *PathInit = R"doc(Makes a path.

Args:
    points: an (N, 2) array of x, y in mm (converted to float32), N at least
        2, rounded to the integer grid.
    is_closed: whether the path returns to its first point.
    fp_per_int: the length in mm of one unit of the integer grid; the paths
        given to one save call must share it.
    tool: the extruder that prints the path.
    path_type: the path's kind, Path.Type values or'ed together.

Raises:
    ValueError: points is not (N, 2), has fewer than 2 points or a point
        beyond the 32-bit integer grid, or fp_per_int is not a positive
        finite number.
    TypeError: an argument of the wrong type.)doc";

// The flag is changed through the is_closed argument of set_points, together with the points, and
// not by assignment.
inline constexpr const char *PathClosed = R"doc(True when the path returns to its first point. Read-only: assigning raises
AttributeError.)doc";

// Unlike the closed flag this can be assigned, so paths returned by process can be given another
// extruder before save. A value such as 2**31 raises TypeError and does not wrap round to a
// negative number.
inline constexpr const char *PathTool = R"doc(The extruder that prints the path (int). Assigning a value that is not a
32-bit int raises TypeError.)doc";

// Assigning replaces all the bits at once; use |= to add a kind and keep the others. Negative
// numbers raise TypeError, so a bare inverted mask such as ~4, which is -5 in Python, cannot be
// stored, whereas path_type & ~4 can.
inline constexpr const char *PathPathType = R"doc(The path's kind: Path.Type values or'ed together (int). Assigning a value
that is not a 32-bit unsigned int raises TypeError.)doc";

// Four corners with is_closed True give four edges, and with False three. Leave the first point
// out of the end of a closed path, as get_points does.
inline constexpr const char *PathSetPoints = R"doc(Replaces the path's points.

Args:
    points: an (N, 2) array of x, y in mm (converted to float32), N at least
        2, rounded to the integer grid.
    is_closed: whether the path returns to its first point.

Raises:
    ValueError: points is not (N, 2), has fewer than 2 points, or a point
        lies beyond the 32-bit integer grid.
    TypeError: points is not numeric.)doc";

// A name's position in this list is the index that add_path_attribute returned for it, because
// names are added at the end and an added name is not entered twice.
inline constexpr const char *PathAttributes = R"doc(The names of the path's attributes (one number for the whole path), in the
order they were added. Read-only: assigning raises AttributeError.)doc";

// Adding "a", "b" and then "a" again returns 0, 1 and 0, and the value set for "a" in between
// survives. Code may therefore add the name before each use without first checking whether it
// exists.
inline constexpr const char *PathAddAttribute = R"doc(Adds a path attribute, 0 until set. A name the path has already changes
nothing: its attribute keeps its index and its value.

Args:
    name: the attribute's name (str, or bytes taken as they stand).

Returns:
    The attribute's index: 0 for the first name added, 1 for the next, and
    the same index again for a name added before.

Raises:
    TypeError: name is not a str or bytes.
    ValueError: name is bytes that are not UTF-8.)doc";

// Test the result with "is None": an attribute that was added but not set gives 0.0, which Python
// also treats as false. A missing name is an answer here, whereas setting a missing name is an
// error.
inline constexpr const char *PathGetAttribute = R"doc(The value of a path attribute.

Args:
    name: the attribute's name.

Returns:
    The value (float), or None when the path has no such attribute.

Raises:
    TypeError: name is not a text.)doc";

// Setting does not create the attribute, so a misspelt name raises ValueError and does not leave a
// second, stray attribute on the path.
inline constexpr const char *PathSetAttribute = R"doc(Sets the value of a path attribute.

Args:
    name: the attribute's name (add it first with add_path_attribute).
    value: the value (float).

Raises:
    ValueError: the path has no attribute of that name.
    TypeError: an argument of the wrong type.)doc";

// This list is separate from the one of whole-path attributes, and each counts its indices from 0.
// An index is thus meaningful only together with the kind of attribute it came from.
inline constexpr const char *PathVertexAttributes = R"doc(The names of the path's per-vertex attributes (one number per point), in
the order they were added. Read-only: assigning raises AttributeError.)doc";

// It follows the same rule as add_path_attribute: a repeated name returns its first index and
// keeps what was set at the points. Add the name before setting values, since neither setter
// creates it.
inline constexpr const char *PathAddVertexAttribute = R"doc(Adds a per-vertex attribute, 0 at every point until set. A name the path
has already changes nothing: its attribute keeps its index and its values.

Args:
    name: the attribute's name (str, or bytes taken as they stand).

Returns:
    The attribute's index: 0 for the first name added, 1 for the next, and
    the same index again for a name added before.

Raises:
    TypeError: name is not a str or bytes.
    ValueError: name is bytes that are not UTF-8.)doc";

// Entry i belongs to row i of get_points(). A closed path has no extra entry for its return to the
// first point, so 4 corners have 4 values.
inline constexpr const char *PathGetVertexValues = R"doc(The values of a per-vertex attribute, one per point.

Args:
    name: the attribute's name.

Returns:
    A float64 NumPy array, or None when the path has no such attribute.

Raises:
    TypeError: name is not a text.)doc";

// Indices run from 0 to the number of points minus 1, so on a path of 5 points the last is 4.
// Python's habit of counting back from the end with -1 does not apply. None tells of a missing
// attribute, not of a missing point.
inline constexpr const char *PathGetVertexValue = R"doc(The value of a per-vertex attribute at one point.

Args:
    name: the attribute's name.
    vertex_id: the point's index, from 0.

Returns:
    The value (float), or None when the path has no such attribute.

Raises:
    ValueError: vertex_id is not the index of a point.
    TypeError: an argument of the wrong type.)doc";

// Nothing is spread over the points: a path of 5 points needs exactly 5 numbers, and an array
// holding one number raises ValueError. To change a single point, use the setter that takes a
// vertex_id.
inline constexpr const char *PathSetVertexValues = R"doc(Sets the values of a per-vertex attribute at every point.

Args:
    name: the attribute's name (add it first with add_per_vertex_attribute).
    values: a 1D array of one number per point (converted to float64).

Raises:
    ValueError: values does not hold one number per point, or the path has
        no attribute of that name.
    TypeError: an argument of the wrong type.)doc";

// The other points keep their values. A missing attribute raises here, while the matching getter
// answers None, so a read that gives None warns that the write would fail.
inline constexpr const char *PathSetVertexValue = R"doc(Sets the value of a per-vertex attribute at one point.

Args:
    name: the attribute's name (add it first with add_per_vertex_attribute).
    vertex_id: the point's index, from 0.
    value: the value (float).

Raises:
    ValueError: vertex_id is not the index of a point, or the path has no
        attribute of that name.
    TypeError: an argument of the wrong type.)doc";

// 4100 is 4096 + 4, two bits at once, so test a path for a kind with & and not with ==. For
// instance 4100 & 2 is 0, which tells that this path is not Travel.
inline constexpr const char *PathType = R"doc(The kinds of path, as bits: or them together for Path.path_type (Travel is 2;
no kind has the value 1): Path.Type.Perimeter | Path.Type.Visible is 4100.
Path.Type(value) gives the member of that value.)doc";

// A value without a member gives the placeholder and raises nothing, so this text cannot serve as
// proof that a value is valid.
inline constexpr const char *PathTypeName = R"doc(The member's name, such as "Travel" ("???" for a value that is no member).
Read-only: assigning raises AttributeError.)doc";

// This is the plain number to use where an int is needed, such as when comparing with or masking
// Path.path_type, which is read as an int.
inline constexpr const char *PathTypeValue = R"doc(The member's value (int), such as 2 for Travel. Read-only: assigning raises
AttributeError.)doc";

// ---- Slicing plans ----

inline constexpr const char *SlicingPlan = R"doc(The heights of a print's slices: one (bottom, top) pair in mm per slice.

Subclass it and override get_slice_range to choose which slices a height
range covers.)doc";

// The array's shape is what gets checked here; the rule that each slice starts where the last one
// ends belongs to AdaptiveSlicingPlan. A plan made this way has heights but no way to choose among
// them, so slice and process raise NotImplementedError unless a subclass defines get_slice_range.
inline constexpr const char *SlicingPlanInit = R"doc(Makes a plan of the given slices.

Args:
    slices: (positional only) an (N, 2) NumPy array of (bottom, top) pairs in
        mm (converted to float64).

Raises:
    ValueError: slices is not an (N, 2) array.
    TypeError: slices is not numeric, or given by keyword.)doc";

// With base 0 and thickness 0.25, the range 1 to 2 gives round(4) = 4 and round(8) - 1 = 7. Ranges
// that meet share no slice: a border at 0.625 is 2.5 thicknesses, rounds to 3, and so ends one
// range at 2 and starts the next at 3. The adaptive example has middles 0.25 and 0.75, both below
// 2, hence first = N = 2 and last = 1. Check both ends against the plan before indexing with them.
inline constexpr const char *SlicingPlanRange = R"doc(The slices that a height range covers: those whose middle height lies above
from_mm and at or below to_mm.

Args:
    from_mm: the bottom of the range in mm.
    to_mm: the top of the range in mm.

Returns:
    (first, last): the indices of the first and last slice covered; first
    above last when the range covers none. Nothing is clamped to the plan's
    slices (0 to N - 1 for a plan of N slices). A UniformSlicingPlan counts
    on in its thickness beyond them: first = round((from_mm - base) /
    thickness) and last = round((to_mm - base) / thickness) - 1, halves
    rounded away from zero, so heights below the base give negative indices
    and heights above the last slice N or more: UniformSlicingPlan(0, 1,
    0.25) gives (4, 7) from 1 to 2 and (-2, -1) from -0.5 to 0. An
    AdaptiveSlicingPlan finds each height among its slices: first from 0 to
    N, last from -1 to N - 1 (AdaptiveSlicingPlan([[0, 0.5], [0.5, 1]])
    gives (2, 1) from 2 to 3). A subclass's own get_slice_range answers as
    it defines, and the pipeline takes any pair, treating first above last
    as no slice.

Raises:
    NotImplementedError: the plan was made by the SlicingPlan constructor
        and its class does not define get_slice_range (a plan of given slices
        has no rule of its own to choose them).
    TypeError: an argument is not a number.)doc";

// Row i holds the heights of the slice whose contours are entry i of slice's result and whose
// paths are entry i of save's input.
inline constexpr const char *SlicingPlanSlices = R"doc(The plan's slices: an (N, 2) float64 NumPy array of (bottom, top) in mm.
Read-only: assigning raises AttributeError.)doc";

inline constexpr const char *UniformSlicingPlan = R"doc(A plan of slices of one thickness from one height to another.)doc";

// In the first example 0.4 becomes about 0.400000006 in single precision; divided by 0.2 that is
// just above 2, and ceil makes it 3. In the second, 1 and 0.25 are exact, so the quotient is 4.
// Take the number of slices from the plan and do not compute it again from the heights. Equal
// heights pass the checks and give ceil(0) = 0 slices, a plan that process and save refuse with
// ValueError.
inline constexpr const char *UniformSlicingPlanInit = R"doc(Makes slices of equal thickness from from_mm up to at least to_mm.

The heights are taken in single precision: the plan holds ceil((to_mm -
from_mm) / thickness) slices with from_mm and to_mm rounded to single
precision, so the last slice ends at or above to_mm, and a whole slice above
it where to_mm in single precision lies a little above a multiple of the
thickness: UniformSlicingPlan(0, 0.4, 0.2) holds 3 slices reaching 0.6 mm,
UniformSlicingPlan(0, 1, 0.25) 4 reaching 1 mm. The first slice starts at
from_mm in single precision; each slice starts where the one below ends.

Args:
    from_mm: the bottom of the first slice in mm.
    to_mm: the height the slices reach at least, in mm.
    thickness: the thickness of every slice in mm.

Raises:
    ValueError: a height is not finite in single precision, from_mm is
        above to_mm, thickness is not positive, or the range would give more
        slices than a plan holds.
    TypeError: an argument is not a number.)doc";

inline constexpr const char *AdaptiveSlicingPlan = R"doc(A plan of slices of varying thickness, given one by one.)doc";

// [[0, 0.5], [0.5, 1]] is accepted; [[0, 0.5], [0.6, 1]] leaves a gap and [[0, 0.5], [0.5, 0.5]]
// has a slice without thickness, so both raise ValueError. Reuse each top as the next bottom when
// building the array. An empty array raises IndexError, which a handler for ValueError does not
// catch.
inline constexpr const char *AdaptiveSlicingPlanInit = R"doc(Makes a plan of the given slices, each starting where the one below ends.

Args:
    slices: an (N, 2) NumPy array of (bottom, top) pairs in mm (converted to
        float64), N at least 1.

Raises:
    ValueError: slices is not an (N, 2) array, a height is not finite in
        single precision, a slice does not start at the top of the one below
        or does not end above its bottom.
    IndexError: slices is empty.
    TypeError: slices is not numeric.)doc";

// ---- FilamentSlicer ----

inline constexpr const char *FilamentSlicer = R"doc(The slicer of filament (FDM) printers: its settings (printer, profile,
material and every value), and the calls that turn brushes into G-code.

run does the whole job; slice, process and save expose its stages
(contours per slice, paths per layer, writing); get_slicing_plan and
get_processing_and_tight_boxes give the plan and boxes they work on. Delete
every slicer before Application.dispose().)doc";

// The starting values depend on what the per-user folder remembers, so the same script can begin
// with different settings for two users. A script that needs fixed results should select the
// printer first and then set its values.
inline constexpr const char *FilamentSlicerInit = R"doc(Makes a slicer with the settings of the last printer used (the default
printer in an empty per-user folder), its profile and material.

Args:
    application: the running Application.

Raises:
    Fatal: the application was disposed of.
    RuntimeError: application is None.
    TypeError: application is not an Application.)doc";

// Failures come back in two ways: some as the returned text, others as exceptions. A call that
// returns has therefore not necessarily written a file; compare the result with the absolute form
// of the name. An empty list of brushes is such a returned text here, while slice answers it with
// an empty list. Because the file is replaced only once complete, a refused or interrupted job
// leaves the earlier one whole.
inline constexpr const char *FilamentSlicerRun = R"doc(Slices the brushes and writes the G-code file: the whole job.

The scene is centred on the bed and set down on it. Your settings for the
printer are saved first (settings_<printer>.lua of the per-user folder).

Args:
    brushes: a non-empty list of Brush objects, each with a shape emitted.
    saveFilename: the G-code file to write (a path, str or bytes); it is
        replaced in one step once complete.

Returns:
    The file's absolute path (str) on success; otherwise the error's text,
    such as "Geometry exceeds bed size! ..." for a print that does not fit
    the bed, or "[run] brushes must not be empty.": compare the result with
    the path.

Raises:
    Fatal: the scene cannot be measured or planned, the printer's saved
        settings do not load, another slicing call is running, or the call
        is not made on the Application's thread.
    ValueError: saveFilename is empty, or a brush has no shape.
    TypeError: brushes is not a list of Brush objects.
    KeyboardInterrupt: Ctrl-C stopped the job (the earlier file stays).
    UserWarning (a warning, not raised): the run's warnings, such as a print
        beyond the bed, nothing to print or walls left out (a refusal is also
        the result), and settings that could not be saved.)doc";

inline constexpr const char *FilamentSlicerSlice = R"doc(Slices the brushes: the contours of every slice of the plan.

Args:
    brushes: a list of Brush objects, each with a shape emitted; an empty
        list gives an empty list.
    slicing_plan: the SlicingPlan whose slices are cut.

Returns:
    A list with one list of Contour objects per slice. Their points are
    relative to the minimum corner (x, y) of the processing box that
    get_processing_and_tight_boxes gives for the same brushes, that corner
    taken on the contours' grid of fp_per_int mm (rounded towards zero): add
    it to have the contours where the brushes lie. process takes them as
    they are.

Raises:
    Fatal: the slicing failed (nothing to slice, a scene that cannot be
        measured, a print that lays nothing), another slicing call is
        running, or the call is not made on the Application's thread.
    UserWarning (a warning, not raised): the run's warnings, such as a mesh
        left out because it encloses no volume.
    ValueError: a brush has no shape.
    TypeError: brushes is not a list of Brush objects, or slicing_plan is not
        a SlicingPlan.
    RuntimeError: slicing_plan is None.
    NotImplementedError: slicing_plan was made by the SlicingPlan
        constructor and its class does not define get_slice_range (what that
        definition raises is raised as it is).
    KeyboardInterrupt: Ctrl-C stopped the slicing.)doc";

// Pass the same plan that slice was given, since entry i is taken as slice i. Contours from
// separate slice calls cannot be mixed in one call, even on an equal grid. The result may be
// shorter than the plan, because empty slices above the print are left out, so loop over the
// result and not over the plan.
inline constexpr const char *FilamentSlicerProcess = R"doc(Plans the toolpaths of sliced contours: perimeters, infill, supports, travel.

Args:
    contours_per_slice: one list of Contour objects per slice, as slice gives
        them (or made in Python), all with the same fp_per_int.
    slicing_plan: the SlicingPlan of those slices.

Returns:
    A list with one (paths, spiral) tuple per layer: a list of Path objects
    and whether the layer is printed as a spiral.

Raises:
    Fatal: the processing failed, another slicing call is running, or the
        call is not made on the Application's thread.
    ValueError: the plan has no slices, the contours hold no point, or their
        fp_per_int or slicing differ.
    RuntimeError: contours_per_slice is empty or holds something else than
        lists of Contour objects, or slicing_plan is None.
    TypeError: slicing_plan is not a SlicingPlan.
    NotImplementedError: slicing_plan was made by the SlicingPlan
        constructor and its class does not define get_slice_range (what that
        definition raises is raised as it is).
    KeyboardInterrupt: Ctrl-C stopped the processing.
    UserWarning (a warning, not raised): the run's warnings.)doc";

// Entries are matched to slices by position from the bottom: with a plan of 10 slices, 8 entries
// fill slices 0 to 7 and 11 raise ValueError. To drop a layer in the middle, keep its entry with
// an empty list of paths; removing the entry would lower every layer above it by one slice. Errors
// of the writing raise here, unlike in run, which may return them as text.
inline constexpr const char *FilamentSlicerSave = R"doc(Writes the G-code of toolpaths, as process gives them.

Args:
    input: one (paths, spiral) entry per slice of the plan, from the first
        slice up, as process gives them: a list of Path objects (the same
        fp_per_int throughout; a layer may have none) and a bool. There may
        be fewer entries than slices (process leaves out the empty slices
        above the print), never more.
    slicing_plan: the SlicingPlan of those layers.
    saveFilename: the G-code file to write (a path, str or bytes); it is
        replaced in one step once complete.

Returns:
    The file's absolute path (str).

Raises:
    Fatal: the writing failed (a printer callback's error, a print beyond the
        bed, an output that cannot be written), another slicing call is
        running, or the call is not made on the Application's thread.
    ValueError: the plan has no slices, input holds no entry or more
        entries than the plan has slices, no path holds a point, or the
        paths' fp_per_int or processing differ.
    RuntimeError: an entry is not a (paths, spiral) pair (a number, say), its
        paths are not a list of Path objects or its spiral flag is not a
        bool; or slicing_plan is None.
    IndexError: an entry lacks its paths or its spiral flag.
    TypeError: input is not iterable, or slicing_plan is not a SlicingPlan.
    KeyboardInterrupt: Ctrl-C stopped the writing (the earlier file stays).)doc";

// This is the second step of the staged way: boxes, plan, slice, process, save. Pass the tight
// box, the second of the pair, as it bounds the solid itself. The empty tuple returned for no
// brushes is not a valid box and raises ValueError here.
inline constexpr const char *FilamentSlicerPlan = R"doc(The slicing plan the settings give for a box: uniform layers of
z_layer_height_mm, or adaptive ones.

Args:
    tight_box: (minimum corner, maximum corner) in mm, two arrays of 3
        numbers, as get_processing_and_tight_boxes gives the tight box.

Returns:
    A SlicingPlan.

Raises:
    ValueError: tight_box is not two 3-element arrays, or a corner is not
        finite or the minimum is above the maximum.
    Fatal: the planning failed, another slicing call is running, or the call
        is not made on the Application's thread.)doc";

// Check for the empty tuple before unpacking, because "processing, tight = ..." fails in Python
// when the list of brushes was empty. The first box supplies the corner that slice's contours are
// relative to, and the second goes to get_slicing_plan.
inline constexpr const char *FilamentSlicerBoxes = R"doc(The boxes of the brushes' scene where its shapes stand.

The boxes are in the shapes' own coordinates, as the modeler or a mesh file
gives them: run slices the scene there and then moves the print's middle to
the bed's middle (shifted by the part offsets), so the boxes do not say where
on the bed it lands.

Args:
    brushes: a list of Brush objects, each with a shape emitted; an empty
        list gives an empty tuple.

Returns:
    (processing box, tight box), each (minimum corner, maximum corner) as
    float32 arrays of 3 values in mm: the box the slicing works in and the
    box of the solid itself.

Raises:
    Fatal: the scene cannot be measured, another slicing call is running, or
        the call is not made on the Application's thread.
    ValueError: a brush has no shape.
    TypeError: brushes is not a list of Brush objects.)doc";

// Order matters: a value set before the printer is chosen is lost with the printer's change.
// Values out of range and values of the wrong sort are treated differently: with an upper bound of
// 100, 150 becomes 100 with a warning, while a NaN raises ValueError. Names are full here, so what
// a brush numbered 0 calls "infill_percentage" is "infill_percentage_0". Values set here stay for
// later calls, whereas a brush's recorded values hold only during the call that uses it.
inline constexpr const char *FilamentSlicerSetSettingValue = R"doc(Sets a setting of the slicer at once (the full name, "_<brush>" or
"_<extruder>" included).

Select the printer first: set_setting_value("printer", name) replaces every
value set before it. A value outside the setting's range is clamped to it,
with a UserWarning naming the bound used.

Args:
    setting: the setting's full name, such as "z_layer_height_mm" or
        "infill_percentage_0" (the settings reference lists them).
    value: a bool, an int, a float, a text (a choice's name, a printer's
        folder name), a list, tuple or array of five mixing ratios, or a dict
        of per-layer values {height in mm: value}.
    field: a 3D (or 4D) float32 array of voxels, or the voxels as a packed
        text (zlib stream in base64) with its size.
    size: the packed field's size in voxels (x, y, z).
    field_bbox: the field's box in mm: (minimum corner, maximum corner).

Raises:
    KeyError: no setting has that name (the nearest names are given).
    ValueError: a value of the wrong kind, a number that is not finite or not
        whole for an integer setting, a length that is not above 0, a text
        that is no choice, a printer that is not installed, or a field that
        does not fit the setting.
    TypeError: a value of a kind no setting takes (None, bytes, a complex
        number, another object).
    Fatal: the printer's saved settings do not load.
    UserWarning (a warning, not raised): a value was clamped, or your
        settings for a printer could not be saved.)doc";

} // namespace Doc
} // namespace PyBindings
