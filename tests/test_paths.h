#pragma once

#include <QString>

// Folders the tests read their data from and write their artifacts to. They are known only at
// build time; keeping them out of the test sources (one small file is compiled with them) lets
// the compiler cache reuse the test compilations of another work tree or clone.
namespace testpaths {

// tests/data of the source tree.
QString dataDir();
// The build folder: the program, the connector libraries, artifacts, cached test databases.
QString binaryDir();

}  // namespace testpaths
