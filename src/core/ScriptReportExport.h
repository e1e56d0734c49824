// Reports exported from scripts (Global.pas, desktop scripts):
//   function ExportReport(const TemplateFile, Format, FileName: string
//                         [; DataSet: TDataSet; const DataSetName: string]): Boolean
// prepares the template (a bare name is taken from the Forms folder) with the shared report
// variables and functions and, when given, the script's dataset under that name (by default
// the template's first dataset), and writes it in the format ("PDF", "XLS", "ODS", "CSV",
// "HTML", "RTF", "ODT", "XML", "BMP", "JPEG", "TIFF", "GIF"). A failure is a script error the
// script can catch; the result is True when the file was written.
#pragma once

#include "kit/report/report.h"
#include "kit/script/script.h"

#include <functional>

struct ScriptReportExportHooks {
    std::function<QString()> formsFolder;                 // the program's Forms folder
    std::function<void(kit::report::Report&)> bind;       // shared variables and report functions
};

void RegisterReportExportFunction(kit::script::GlobalUnit& unit, ScriptReportExportHooks hooks);
