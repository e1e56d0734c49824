/*
 * Returns two build-time macros, which must be string literals, as QStrings.
 */
#include "test_paths.h"

namespace testpaths {

QString dataDir() { return QStringLiteral(VELMORA_TEST_DATA); }
QString binaryDir() { return QStringLiteral(VELMORA_BINARY_DIR); }

}  // namespace testpaths
