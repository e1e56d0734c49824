/*
 * Builds two sets of tab-separated text records that describe a Firebird schema, one from a text
 * file and one from the RDB$ system tables of a live database, so that a schema can be checked by
 * comparing sets. A record starts with a letter for its kind, and its fields follow in a fixed
 * order that both sides must share. Expressions are normalised the same way on both paths, so
 * layout and letter case in them don't show up as differences. The catalog side gathers index data
 * into lookup maps first, because constraint and index records are assembled from several system
 * tables.
 */
#include "schema_catalog.h"

#include "kit/fb/fb.h"

#include <QFile>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

namespace schematest {

using kit::fb::Dataset;
using kit::fb::Transaction;

// Drops all whitespace and upper-cases the rest, so "value > 0" and "VALUE>0" both become
// "VALUE>0". This reaches inside string literals too: 'a b' and 'AB' compare as equal.
QString normaliseExpression(QString text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return text.remove(blanks).toUpper();
}

namespace {

// Tab is the separator that normaliseRecord splits on, so both sides must keep using it.
QString join(const QStringList& fields)
{
    return fields.join(QLatin1Char('\t'));
}

// Normalises one record of the file: expressions and checks compared without blanks.
QString normaliseRecord(const QString& line)
{
    QStringList f = line.split(QLatin1Char('\t'));
    // Field 5 holds the column list or expression of an index. Index 11 is just past "COMPUTED
    // BY", so "COMPUTED BY ( upper(NAME) )" becomes "COMPUTED BY (UPPER(NAME))", the form
    // readCatalog writes. Plain column lists stay as they are, and so do records with fewer than
    // six fields.
    if (f.value(0) == QLatin1String("I") && f.size() >= 6 && f[5].startsWith(QLatin1String("COMPUTED BY")))
        f[5] = QStringLiteral("COMPUTED BY ") + normaliseExpression(f[5].mid(11));
    // Field 5 of a domain record is its check; the default in field 3 is left exactly as written.
    if (f.value(0) == QLatin1String("D") && f.size() >= 6)
        f[5] = normaliseExpression(f[5]);
    return join(f);
}

// Strips the leading keyword, which is seven letters long, in any case: " default 0" gives "0". A
// source without the keyword is just trimmed, and an empty one stays empty.
QString defaultText(const QString& source)
{
    QString s = source.trimmed();
    if (s.startsWith(QLatin1String("DEFAULT"), Qt::CaseInsensitive))
        s = s.mid(7).trimmed();
    return s;
}

// The declared type of a column or domain from RDB$FIELDS.
QString typeText(const Dataset& ds)
{
    const int type = ds[u"FT"].asInt();
    const int sub = ds[u"FST"].asInt();
    const int precision = ds[u"FP"].asInt();
    // The catalog stores scale as zero or a negative number, so -2 here becomes the 2 of
    // NUMERIC(15,2).
    const int scale = -ds[u"FS"].asInt();
    switch (type) {
    case 7:
    case 8:
    case 16:
        // Exact numerics share the storage types of the integers, so subtype or scale tells them
        // apart. Type 8 with subtype 2, precision 9 and stored scale -2 gives DECIMAL(9,2); with
        // subtype 0 and scale 0 it gives INTEGER. A nonzero scale without a subtype is reported as
        // NUMERIC.
        if (sub == 1 || sub == 2 || scale != 0)
            return QStringLiteral("%1(%2,%3)")
                .arg(sub == 2 ? QStringLiteral("DECIMAL") : QStringLiteral("NUMERIC"))
                .arg(precision)
                .arg(scale);
        return type == 7 ? QStringLiteral("SMALLINT") : type == 8 ? QStringLiteral("INTEGER") : QStringLiteral("BIGINT");
    case 10: return QStringLiteral("FLOAT");
    case 27: return QStringLiteral("DOUBLE PRECISION");
    case 12: return QStringLiteral("DATE");
    case 13: return QStringLiteral("TIME");
    case 35: return QStringLiteral("TIMESTAMP");
    case 14: return QStringLiteral("CHAR(%1)").arg(ds[u"FCL"].asInt());
    case 37: return QStringLiteral("VARCHAR(%1)").arg(ds[u"FCL"].asInt());
    case 261: return QStringLiteral("BLOB SUB_TYPE %1 SEGMENT SIZE %2").arg(sub).arg(ds[u"FSEG"].asInt());
    // An unlisted type code still yields a distinct text, so it shows up in the comparison instead
    // of vanishing.
    default: return QStringLiteral("TYPE%1").arg(type);
    }
}

// Shared by the domain and column queries. The query must alias RDB$FIELDS as F, and the result
// names must match those typeText reads.
const char* const kFieldColumns =
    "F.RDB$FIELD_TYPE AS FT, F.RDB$FIELD_SUB_TYPE AS FST, F.RDB$FIELD_PRECISION AS FP, "
    "F.RDB$FIELD_SCALE AS FS, F.RDB$CHARACTER_LENGTH AS FCL, F.RDB$SEGMENT_LENGTH AS FSEG";

} // namespace

// Blank lines and lines with # in the very first position are skipped. A file that can't be opened
// gives an empty set, the same result as a file without records. Text mode turns CRLF into LF, so
// no carriage return ends up in the last field; other trailing blanks stay part of the record.
QSet<QString> loadExpectedSchema(const QString& path)
{
    QSet<QString> records;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return records;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        records.insert(normaliseRecord(line));
    }
    return records;
}

// Runs every query in one transaction and adds one record per domain, exception, generator, table,
// column, key, foreign key and remaining index. The later blocks depend on order: segments,
// indexes and rules must be filled before the constraints are read, and the constraints before the
// plain indexes are written.
QSet<QString> readCatalog(kit::fb::Database& db)
{
    QSet<QString> out;
    Transaction tr(db, Transaction::Read);

    // Domains of our own.
    {
        // The engine names the domains it creates for directly typed columns with an RDB$ prefix.
        // They are left out here, and their type is spelled out in the column record instead.
        // COALESCE keeps rows whose system flag is NULL, which a bare "= 0" would drop.
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT TRIM(F.RDB$FIELD_NAME) AS NAME, %1, CAST(F.RDB$DEFAULT_SOURCE AS VARCHAR(500)) AS DFLT, "
            "F.RDB$NULL_FLAG AS NF, CAST(F.RDB$VALIDATION_SOURCE AS VARCHAR(1000)) AS CHK "
            "FROM RDB$FIELDS F WHERE COALESCE(F.RDB$SYSTEM_FLAG, 0) = 0 AND F.RDB$FIELD_NAME NOT STARTING WITH 'RDB$'")
            .arg(QLatin1String(kFieldColumns)));
        while (ds->next())
            out.insert(join({QStringLiteral("D"), ds->field(u"NAME").asString(), typeText(*ds),
                             defaultText(ds->field(u"DFLT").asString()),
                             ds->field(u"NF").asInt() == 1 ? QStringLiteral("NOT NULL") : QStringLiteral("NULL"),
                             normaliseExpression(ds->field(u"CHK").asString())}));
    }

    // Exceptions.
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT TRIM(RDB$EXCEPTION_NAME) AS NAME, RDB$MESSAGE AS MSG FROM RDB$EXCEPTIONS "
            "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"));
        while (ds->next())
            out.insert(join({QStringLiteral("E"), ds->field(u"NAME").asString(), ds->field(u"MSG").asString()}));
    }

    // Generators and their current values (identity generators are the engine's own).
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT TRIM(RDB$GENERATOR_NAME) AS NAME FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"));
        // The names are collected first because each value needs a query of its own. An identifier
        // can't be passed as a parameter, so it is quoted into the SQL text.
        QStringList names;
        while (ds->next())
            names << ds->field(u"NAME").asString();
        for (const QString& name : names) {
            // A step of 0 reads the generator without advancing it. The value is part of the
            // record, so a generator that has moved from 0 to 5 no longer matches.
            const auto value = kit::fb::queryValue(
                tr, QStringLiteral("SELECT GEN_ID(%1, 0) FROM RDB$DATABASE").arg(kit::fb::quoteIdentifier(name)));
            out.insert(join({QStringLiteral("G"), name, QString::number(value.asInt64())}));
        }
    }

    // Tables.
    {
        // Views also live in RDB$RELATIONS; a NULL view BLR leaves just the tables.
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT TRIM(RDB$RELATION_NAME) AS NAME, RDB$RELATION_TYPE AS KIND FROM RDB$RELATIONS "
            "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL"));
        while (ds->next()) {
            const int kind = ds->field(u"KIND").asInt();
            const QString kindText = kind == 4   ? QStringLiteral("GTT_PRESERVE")
                                     : kind == 5 ? QStringLiteral("GTT_DELETE")
                                     : kind == 0 ? QStringLiteral("TABLE")
                                                 : QStringLiteral("KIND%1").arg(kind);
            out.insert(join({QStringLiteral("T"), ds->field(u"NAME").asString(), kindText}));
        }
    }

    // Columns.
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT TRIM(RF.RDB$RELATION_NAME) AS TBL, RF.RDB$FIELD_POSITION AS POS, TRIM(RF.RDB$FIELD_NAME) AS COL, "
            "TRIM(RF.RDB$FIELD_SOURCE) AS SRC, RF.RDB$NULL_FLAG AS NF, "
            "CAST(RF.RDB$DEFAULT_SOURCE AS VARCHAR(500)) AS DFLT, RF.RDB$IDENTITY_TYPE AS IDT, %1 "
            "FROM RDB$RELATION_FIELDS RF "
            "JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RF.RDB$RELATION_NAME "
            "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
            "WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0 AND R.RDB$VIEW_BLR IS NULL")
            .arg(QLatin1String(kFieldColumns)));
        while (ds->next()) {
            const QString source = ds->field(u"SRC").asString();
            // A column based on a named domain shows the domain's name as its type, and the
            // details stand in the D record. Otherwise the type is spelled out, such as
            // VARCHAR(40).
            QString type = source.startsWith(QLatin1String("RDB$")) ? typeText(*ds) : source;
            if (!ds->field(u"IDT").isNull())
                type += ds->field(u"IDT").asInt() == 1 ? QStringLiteral(" GENERATED BY DEFAULT AS IDENTITY")
                                                       : QStringLiteral(" GENERATED ALWAYS AS IDENTITY");
            // The null flag comes from the column itself, so NOT NULL inherited from a domain
            // appears in the domain's record and not here.
            out.insert(join({QStringLiteral("C"), ds->field(u"TBL").asString(), ds->field(u"POS").asString(),
                             ds->field(u"COL").asString(), type,
                             ds->field(u"NF").asInt() == 1 ? QStringLiteral("NOT NULL") : QStringLiteral("NULL"),
                             defaultText(ds->field(u"DFLT").asString())}));
        }
    }

    // Index segments, indexes and constraints.
    QHash<QString, QStringList> segments;
    {
        // Rows are appended as they arrive, so the sort by position is what keeps the key order:
        // an index on (B, A) must give "B,A".
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT TRIM(RDB$INDEX_NAME) AS IDX, TRIM(RDB$FIELD_NAME) AS COL FROM RDB$INDEX_SEGMENTS "
            "ORDER BY RDB$INDEX_NAME, RDB$FIELD_POSITION"));
        while (ds->next())
            segments[ds->field(u"IDX").asString()] << ds->field(u"COL").asString();
    }
    struct IndexInfo {
        QString table;
        bool unique = false;
        bool descending = false;
        QString expression;
        QString foreignKey;   // the referenced index of a foreign-key index
    };
    QMap<QString, IndexInfo> indexes;
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT TRIM(RDB$INDEX_NAME) AS IDX, TRIM(RDB$RELATION_NAME) AS TBL, RDB$UNIQUE_FLAG AS UQ, "
            "RDB$INDEX_TYPE AS IT, CAST(RDB$EXPRESSION_SOURCE AS VARCHAR(2000)) AS EXPR, "
            "TRIM(RDB$FOREIGN_KEY) AS FK FROM RDB$INDICES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"));
        while (ds->next()) {
            IndexInfo info;
            info.table = ds->field(u"TBL").asString();
            info.unique = ds->field(u"UQ").asInt() == 1;
            info.descending = ds->field(u"IT").asInt() == 1;
            info.expression = ds->field(u"EXPR").asString();
            info.foreignKey = ds->field(u"FK").asString();
            indexes.insert(ds->field(u"IDX").asString(), info);
        }
    }
    // Update and delete rules, in that order, keyed by constraint name.
    QHash<QString, QPair<QString, QString>> rules;
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT TRIM(RDB$CONSTRAINT_NAME) AS NAME, TRIM(RDB$UPDATE_RULE) AS UPD, TRIM(RDB$DELETE_RULE) AS DEL "
            "FROM RDB$REF_CONSTRAINTS"));
        while (ds->next())
            rules.insert(ds->field(u"NAME").asString(), {ds->field(u"UPD").asString(), ds->field(u"DEL").asString()});
    }
    // Names of the indexes that back a key or foreign key, so the last loop doesn't report them a
    // second time as plain indexes.
    QSet<QString> constraintIndexes;
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT TRIM(RC.RDB$RELATION_NAME) AS TBL, TRIM(RC.RDB$CONSTRAINT_TYPE) AS CT, "
            "TRIM(RC.RDB$CONSTRAINT_NAME) AS NAME, TRIM(RC.RDB$INDEX_NAME) AS IDX "
            "FROM RDB$RELATION_CONSTRAINTS RC "
            "JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RC.RDB$RELATION_NAME "
            "WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0 "
            "AND RC.RDB$CONSTRAINT_TYPE IN ('PRIMARY KEY', 'UNIQUE', 'FOREIGN KEY')"));
        while (ds->next()) {
            const QString table = ds->field(u"TBL").asString();
            const QString type = ds->field(u"CT").asString();
            const QString name = ds->field(u"NAME").asString();
            const QString index = ds->field(u"IDX").asString();
            constraintIndexes.insert(index);
            const QString columns = segments.value(index).join(QLatin1Char(','));
            if (type == QLatin1String("FOREIGN KEY")) {
                // The target is found through indexes: the constraint's own index names the
                // referenced index, which in turn gives the target table and its columns. A lookup
                // that finds nothing yields empty fields rather than dropping the record.
                const QString refIndex = indexes.value(index).foreignKey;
                const auto rule = rules.value(name);
                out.insert(join({QStringLiteral("F"), table, name, columns, indexes.value(refIndex).table,
                                 segments.value(refIndex).join(QLatin1Char(',')), rule.first, rule.second}));
            } else {
                out.insert(join({QStringLiteral("K"), table, type, name, columns}));
            }
        }
    }
    for (auto it = indexes.cbegin(); it != indexes.cend(); ++it) {
        if (constraintIndexes.contains(it.key()))
            continue;
        const IndexInfo& info = it.value();
        // An expression index is described by its source, others by their columns. The prefix must
        // stay identical to the one normaliseRecord writes, or the two sides would never match.
        const QString what = info.expression.isEmpty()
            ? segments.value(it.key()).join(QLatin1Char(','))
            : QStringLiteral("COMPUTED BY ") + normaliseExpression(info.expression);
        out.insert(join({QStringLiteral("I"), info.table, it.key(), info.unique ? QStringLiteral("UNIQUE") : QStringLiteral("-"),
                         info.descending ? QStringLiteral("DESC") : QStringLiteral("ASC"), what}));
    }
    tr.commit();
    return out;
}

} // namespace schematest
