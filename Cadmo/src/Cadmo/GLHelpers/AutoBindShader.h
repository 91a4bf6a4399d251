// AutoBindShader::Shader<P>: the generic wrapper of one stored GLSL program.
// P, the program's own class, holds one GLParameter per uniform, the code slots
// (GLSL text its owner fills in, inserted as it is) and option flags, and gives:
//   typedef Cadmo::GLHelpers::GLShader t_Program;   (or GLCompute)
//   std::string vertexSource() const;  std::string fragmentSource() const;
//     (compute programs: std::string computeSource() const)
//   optionally std::string geometrySource() const: a geometry stage, whose
//     input and output layout its GLSL 4.30 text declares;
//   void bindParameters(t_Program &program, bool first);
// bindParameters looks every uniform up by name in the program's order and, when
// 'first' is true, sets the program's default uniform values between begin/end.
// Texts are assembled from pieces decoded with loadShaderSource at every init.
#pragma once

#include "Cadmo/GLHelpers/GLShader.h"
#include "Cadmo/GLHelpers/ShaderSource.h"
#include "Cadmo/Math/Tuple.h"

#include <concepts>
#include <string>
#include <type_traits>

namespace AutoBindShader {

// Program classes that offer a geometry stage.
template <class P>
concept HasGeometrySource = requires(const P &p) {
  { p.geometrySource() } -> std::convertible_to<std::string>;
};

template <class P>
class Shader : public P
{
public:
  using t_Program = typename P::t_Program;
  static constexpr bool e_Compute = std::is_same_v<t_Program, Cadmo::GLHelpers::GLCompute>;

  Shader() = default;
  ~Shader() { m_Shader.terminateNoCheck(); }
  Shader(const Shader &) = delete;
  Shader &operator=(const Shader &) = delete;

  // Assembles, compiles and binds the program. Owners call it after filling the
  // code slots and again after changing a slot or an option. Every stage is
  // compiled into a fresh program that replaces the current one only once it
  // linked: when a text fails, the exception (GLException) reaches the caller
  // and the program and parameters of the last successful call stay in use.
  // The build parameters are kept from the first successful call.
  void init(int a = 0, int b = 0, int c = 0)
  {
    if (m_FirstInit) {
      m_Params = Cadmo::Math::v3i(a, b, c);
    }
    t_Program fresh;
    if constexpr (e_Compute) {
      std::string compute = P::computeSource();
      fresh.init(compute.c_str());
    } else {
      std::string vertex = P::vertexSource();
      std::string fragment = P::fragmentSource();
      if constexpr (HasGeometrySource<P>) {
        const std::string geometry = P::geometrySource();
        fresh.init(vertex.c_str(), fragment.c_str(), &geometry);
      } else {
        fresh.init(vertex.c_str(), fragment.c_str(), nullptr);
      }
    }
    m_Shader.swapProgram(fresh);
    // The earlier program, now held by 'fresh', is deleted.
    fresh.terminate();
    // Uniforms the compiler removed are no error for stored programs.
    m_Shader.setStrict(false);
    P::bindParameters(m_Shader, m_FirstInit);
    if (m_FirstInit) {
      m_Shader.begin();
      m_Shader.end();
      m_FirstInit = false;
    }
  }

  t_Program &shader() { return m_Shader; }
  const t_Program &shader() const { return m_Shader; }
  void begin() { m_Shader.begin(); }
  void end() { m_Shader.end(); }
  void run(const Cadmo::Math::v3i &numGroups)
    requires e_Compute
  {
    m_Shader.run(numGroups);
  }

  bool isFirstInit() const { return m_FirstInit; }
  const Cadmo::Math::v3i &buildParameters() const { return m_Params; }

private:
  Cadmo::Math::v3i m_Params = Cadmo::Math::v3i(0, 0, 0);
  t_Program m_Shader;
  bool m_FirstInit = true;
};

} // namespace AutoBindShader
