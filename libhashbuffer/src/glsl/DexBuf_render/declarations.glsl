// CSG id of every primitive id (-1: none).
layout(r32i) coherent readonly uniform iimageBuffer u_PrimIds2CSGIds;

in vec4 u_Pos;
out vec4 o_PixColor;
layout(depth_any) out float gl_FragDepth;

uniform sampler2D u_PreviousTarget;
uniform mat4 u_Model;
uniform mat4 u_View;
uniform mat4 u_Projection;
uniform float InnerDensity = 1.0;
uniform float InnerOpacity = 1.0;
uniform float InnerExponent = 1.5;
uniform vec3 InnerColor = vec3(0.5, 0.5, 0.5);
uniform vec3 BkgColor = vec3(1.0, 1.0, 1.0);
uniform vec3 u_Brush2Color[256];
uniform float Opacity = 0.4;
uniform float ZNear;
uniform float ZFar;
// Non-zero: the union of every CSG id instead of the scene's expression.
uniform int u_ViewAll;
uniform mat4 u_InvViewProj;
uniform float u_FilterSize;
uniform bool IsFirstStep;
uniform bool IsLastStep;

// The state outside every solid; above every brush index.
const int empty = 256;
