// The shortage-list windows as the main window opens them.
#pragma once

#include "shell/UMainForm.h"

struct OrderingServices;
struct DefectureServices;

// What the shortage-list windows and the windows that drive the selection engine work with.
DefectureServices MakeDefectureServices(TfrmMain& main, const OrderingServices& ordering);

// Registers "TFormDefecture", "TFormDefectBoby" and "TFormDefectBodyTemp"; `ordering` gives the live ordering services.
void WireDefectureForms(QHash<QString, FormFactory>& forms, std::function<OrderingServices()> ordering);

namespace core {
class Startup;
}
// The auto-order dialogs made once at program start ("TfrmAZSelectParams", "TfrmSelectAZPosition").
void WireDefectureSharedWindows(core::Startup& startup);
