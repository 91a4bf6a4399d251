uint computeData(uint facing) { return 0; }
