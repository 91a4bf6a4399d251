
// ---- fragment code: uint computeData(uint facing) --------------------------
