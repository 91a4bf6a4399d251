// ViewportGuard: keeps the GL viewport in force at construction and puts it
// back when it goes out of scope, exceptions included (pixels).
#pragma once

#include "Cadmo/GLHelpers/Screen.h"

class ViewportGuard
{
public:
  ViewportGuard() : m_Saved(Cadmo::GLHelpers::Viewport::current()) {}
  ~ViewportGuard() { Cadmo::GLHelpers::Viewport::apply(m_Saved); }
  ViewportGuard(const ViewportGuard &) = delete;
  ViewportGuard &operator=(const ViewportGuard &) = delete;

  const Cadmo::GLHelpers::Viewport &saved() const { return m_Saved; }

private:
  Cadmo::GLHelpers::Viewport m_Saved;
};
