// The windows of the price registry, the rejected batches and the reports on them, as the
// main window opens them, and the hook that shows a rejected batch.
#pragma once

#include "shell/UMainForm.h"

namespace kit::report {
class Report;
}

// `currentReport`: the print menu's report now (the monthly report mails the one it formed).
void WireRegistryAndBrakForms(MainWindowServices& services, std::function<kit::report::Report*()> currentReport);
