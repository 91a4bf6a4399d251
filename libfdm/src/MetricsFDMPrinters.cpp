// MetricsFDM: the printer list and the preferences written at teardown. The
// printer-profile tree fills these in; until then no printer folder is
// scanned, so the printer list stays empty.
#include "MetricsFDM.h"

void MetricsFDM::listPrinterNames() {}

void MetricsFDM::onSelectedPrinterChanged(void *data) {}

void MetricsFDM::saveProfileSelection() {}
