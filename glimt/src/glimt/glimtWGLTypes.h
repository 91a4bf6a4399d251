/* Stand-ins for the Windows types of the WGL prototypes, with the widths the
 * Win32 ABI gives them (BOOL and INT 32-bit, INT64 64-bit, handles pointer
 * sized). WGL entry points never exist here; the types only let the catalogue
 * declare their pointers with the registry's signatures. */
#pragma once

#include <stdint.h>

#define GLIMT_WINAPI

/* Scalar typedefs, opaque handles and plain structures supply the parameter types of WGL
   prototypes where windows.h is absent. The scalars fix the sizes, the handles are pointers to
   structs left incomplete here, and the structures combine scalars so that member order and widths
   alone give the Win32 layout. */
typedef int glimtBOOL;
typedef char glimtCHAR;
/* A Win32 DWORD is an unsigned long of 32 bits; on 64-bit Linux that type has 64, hence the fixed
   width. */
typedef uint32_t glimtDWORD;
typedef float glimtFLOAT;
typedef void *glimtHANDLE;
typedef int glimtINT;
typedef int32_t glimtINT32;
typedef int64_t glimtINT64;
typedef unsigned int glimtUINT;
typedef unsigned short glimtUSHORT;
typedef const char *glimtLPCSTR;
typedef void *glimtLPVOID;
typedef glimtDWORD glimtCOLORREF;
typedef intptr_t (*glimtPROC)(void);

/* A separate incomplete struct per handle makes the compiler reject a glimtHGLRC passed as a
   glimtHDC, which plain void pointers would allow. */
typedef struct glimtHDC__ *glimtHDC;
typedef struct glimtHGLRC__ *glimtHGLRC;
typedef struct glimtHENHMETAFILE__ *glimtHENHMETAFILE;
typedef struct glimtHPBUFFERARB__ *glimtHPBUFFERARB;
typedef struct glimtHPBUFFEREXT__ *glimtHPBUFFEREXT;
typedef struct glimtHVIDEOOUTPUTDEVICENV__ *glimtHVIDEOOUTPUTDEVICENV;
typedef struct glimtHPVIDEODEV__ *glimtHPVIDEODEV;
typedef struct glimtHPGPUNV__ *glimtHPGPUNV;
typedef struct glimtHGPUNV__ *glimtHGPUNV;
typedef struct glimtHVIDEOINPUTDEVICENV__ *glimtHVIDEOINPUTDEVICENV;

typedef struct glimtRECT
{
  int32_t left, top, right, bottom;
} glimtRECT;

typedef struct glimtGPU_DEVICE
{
  /* No padding arises: 4 + 32 + 128 + 4 + 16 = 184 bytes. */
  glimtDWORD cb;
  glimtCHAR DeviceName[32];
  glimtCHAR DeviceString[128];
  glimtDWORD Flags;
  glimtRECT rcVirtualScreen;
} glimtGPU_DEVICE, *glimtPGPU_DEVICE;

typedef struct glimtPIXELFORMATDESCRIPTOR
{
  /* Two 16-bit fields, one DWORD, 20 single bytes and three DWORDs: 4 + 4 + 20 + 12 = 40 bytes. */
  uint16_t nSize, nVersion;
  glimtDWORD dwFlags;
  uint8_t iPixelType, cColorBits, cRedBits, cRedShift, cGreenBits, cGreenShift,
    cBlueBits, cBlueShift, cAlphaBits, cAlphaShift, cAccumBits, cAccumRedBits,
    cAccumGreenBits, cAccumBlueBits, cAccumAlphaBits, cDepthBits, cStencilBits,
    cAuxBuffers, iLayerType, bReserved;
  glimtDWORD dwLayerMask, dwVisibleMask, dwDamageMask;
} glimtPIXELFORMATDESCRIPTOR;

typedef struct glimtLAYERPLANEDESCRIPTOR
{
  uint16_t nSize, nVersion;
  glimtDWORD dwFlags;
  uint8_t iPixelType, cColorBits, cRedBits, cRedShift, cGreenBits, cGreenShift,
    cBlueBits, cBlueShift, cAlphaBits, cAlphaShift, cAccumBits, cAccumRedBits,
    cAccumGreenBits, cAccumBlueBits, cAccumAlphaBits, cDepthBits, cStencilBits,
    cAuxBuffers, iLayerPlane, bReserved;
  glimtCOLORREF crTransparent;
} glimtLAYERPLANEDESCRIPTOR;

typedef struct glimtGLYPHMETRICSFLOAT
{
  glimtFLOAT gmfBlackBoxX, gmfBlackBoxY;
  struct { glimtFLOAT x, y; } gmfptGlyphOrigin;
  glimtFLOAT gmfCellIncX, gmfCellIncY;
} glimtGLYPHMETRICSFLOAT, *glimtLPGLYPHMETRICSFLOAT;
