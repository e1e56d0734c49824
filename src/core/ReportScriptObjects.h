// The pages, bands and objects of a report template as its script sees them: the main block
// and the object handlers (OnBeforePrint, OnAfterData, OnAfterPrint) read and change
// Memo1.Text, Memo1.Font.Color, Memo1.Visible, MasterData1.Height and the like.
//
// An object value holds only its name; every access finds the object anew in the template the
// report is preparing, so a handler always acts on what will print, and a value kept past the
// preparing reports that the object is no longer there instead of touching freed memory.
// Lengths are the template's pixels (96 to the inch), colours Windows colour values.
#pragma once

#include "kit/report/report_model.h"
#include "kit/script/script.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace report_script {

// What finds the template being prepared (null outside a preparing).
using TemplateSource = std::function<kit::report::ReportTemplate*()>;

// The classes (TfrxComponent and its kinds, TfrxFont, TfrxFrame, TfrxMemoLines) and constants
// (clRed.., fsBold.., haLeft.., vaTop.., ftLeft..) of report scripts, registered on `scope`.
void RegisterClasses(kit::script::Scope& scope);

// Every named page, band and object of the template, each with its class name.
struct NamedObject {
    QString name;
    QString className;
};
QList<NamedObject> NamedObjects(const kit::report::ReportTemplate& t);

// The script value of the object of that name.
kit::script::Value ObjectValue(const kit::script::Scope& scope, const QString& name, const QString& className,
                               TemplateSource source);

} // namespace report_script
