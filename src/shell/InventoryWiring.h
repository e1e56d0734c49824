// The inventory windows as the main window opens them.
#pragma once

#include "shell/UMainForm.h"

// Registers "TfrmInventarization" (created with the sheet id of its tab, the sheet opened in it)
// and fills "Инвентаризация"'s choice of a sheet (the modal list of sheets).
void WireInventory(MainWindowServices& services);
