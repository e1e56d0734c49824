// The dBase writer offered to scripts as the class TDBF, with its field-type constants.
#pragma once

namespace kit::script {
class GlobalUnit;
}

// Registers TDBF (parent TComponent) and the constants bfBoolean..bfUnkown in `unit`; a unit
// that already has the class is left as it is.
void RegisterDbfScriptClass(kit::script::GlobalUnit& unit);
