
// ---- checks ----------------------------------------------------------------
#define EvenNumberOfFragments 1u
#define IncreasingOrEqualZ 2u
#define FirstFragmentInListIsFrontFacing 4u
#define AlternatingFrontFacingBackFacing 8u

layout(binding = 1, offset = 0) uniform atomic_uint u_NumErrors;
uniform uint u_CheckFlags;

uint g_Count = 0u;
uint g_Errors = 0u;
float g_PrevZ = 0.0;
uint g_PrevFacing = 0u;

void aBuffer_processFragment(float viewZ, uint facing)
{
  if (g_Count == 0u) {
    if ((u_CheckFlags & FirstFragmentInListIsFrontFacing) != 0u && facing != 1u) {
      ++g_Errors;
    }
  } else {
    // Lists run nearest first: a smaller view z than the one before is wrong;
    // equal depths are legal.
    if ((u_CheckFlags & IncreasingOrEqualZ) != 0u && viewZ < g_PrevZ) {
      ++g_Errors;
    }
    if ((u_CheckFlags & AlternatingFrontFacingBackFacing) != 0u && facing == g_PrevFacing) {
      ++g_Errors;
    }
  }
  g_PrevZ = viewZ;
  g_PrevFacing = facing;
  ++g_Count;
}

void aBuffer_postProcess()
{
  if ((u_CheckFlags & EvenNumberOfFragments) != 0u && (g_Count & 1u) != 0u) {
    ++g_Errors;
  }
  for (uint i = 0u; i < g_Errors; ++i) {
    atomicCounterIncrement(u_NumErrors);
  }
}
