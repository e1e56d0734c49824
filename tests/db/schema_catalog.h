// Reads a database's schema from its system tables into the record lines of
// tests/data/schema_tables.tsv, so that the two can be compared line by line.
#pragma once

#include <QSet>
#include <QString>

namespace kit::fb {
class Database;
}

namespace schematest {

// The records of the expected-schema file (comments and blank lines left out), normalised
// the same way as readCatalog() writes them.
QSet<QString> loadExpectedSchema(const QString& path);

// The schema of an attached database as record lines (domains, exceptions, generators with
// their values, tables, columns, keys, foreign keys and indexes).
QSet<QString> readCatalog(kit::fb::Database& db);

// Expression text as compared: upper case, no white space.
QString normaliseExpression(QString text);

} // namespace schematest
