// kit::fb - a thin layer over Firebird 3's OO API.
//
// Usage:
//   #include "kit/fb/fb.h"
//   kit::fb::Database db;
//   db.attach({QStringLiteral("/path/velmora.fdb")});          // bare path: embedded engine
//   // db.create({path});  (dialect 3, WIN1251, page size 4096)
//   // db.attach({"host/3050:/data/x.fdb", "SYSDBA", password, role});
//
//   kit::fb::Transaction tr(db);                                  // read committed, rec_version, nowait
//   kit::fb::Statement ins(tr, "INSERT INTO T (ID, NAME, PRICE) VALUES (:ID, :NAME, :PRICE)");
//   for (...) { ins.set("ID", id).set("NAME", name).set("PRICE", kit::Decimal::fromScaled(1999, 2));
//               ins.execute(); }                                  // prepared once, run many times
//   // names: "ID", u"ID" or a QString, any case; in hot loops bind by index: ins.set(ins.paramIndex("ID"), id)
//   tr.commit();                                                  // (tr.savepoint("X") / rollbackToSavepoint)
//
//   kit::fb::Transaction rd(db, kit::fb::Transaction::Read);
//   kit::fb::Statement sel(rd, "SELECT ID, NAME, PRICE FROM T WHERE NAME STARTING WITH :P");
//   sel.set("P", QStringLiteral("Ас"));
//   std::unique_ptr<kit::fb::Dataset> ds = sel.open();           // one open dataset per statement
//   while (ds->next()) { ds->field("PRICE").asDecimal(); ds->field(0).asInt64(); (*ds)["NAME"].asString(); }
//
//   kit::fb::execute(tr, "DELETE FROM T WHERE ID = :ID", {{"ID", 5}});   // one-shot helpers
//   kit::fb::Value n = kit::fb::queryValue(rd, "SELECT COUNT(*) FROM T");
//   std::int64_t id = kit::fb::nextValue(tr, "GEN_T");
//   kit::fb::ScriptRunner(db).run(scriptText);                   // SET TERM, COMMIT WORK, DDL
//
//   kit::fb::TableModel model;  model.setDataset(sel.open());    // grid model, rows fetched lazily
//   kit::fb::EventListener ev(db, {"PRICE_CHANGED"});  ev.start();   // signal eventReceived(name, count)
//   kit::fb::backupDatabase({path}, fbk);  kit::fb::restoreDatabase(fbk, {path}, {8192, true});
//
// Text crosses as QString (the connection is UTF8); CHAR values arrive without trailing blanks.
// NUMERIC/DECIMAL arrive as kit::Decimal, never as double. Every value reaches SQL as a bound
// parameter; quoteString()/quoteIdentifier() are for the rare text that must stand in SQL.
// Errors are kit::fb::Error (kind(): LostConnection, LoginFailed, ServerUnreachable,
// ConnectionRefused, PermissionDenied, UniqueViolation, ForeignKeyViolation, CheckViolation,
// UserException, LockConflict, Conversion, Usage, Other).
// Before the first Firebird call the layer points FIREBIRD/FIREBIRD_LOCK at its own folders
// (environment.h; setupEnvironment() to choose them).
#pragma once

#include "kit/fb/database.h"
#include "kit/fb/environment.h"
#include "kit/fb/error.h"
#include "kit/fb/script.h"
#include "kit/fb/sql_text.h"
#include "kit/fb/value.h"
#include "kit/fb/events.h"
#include "kit/fb/memtable.h"
#include "kit/fb/services.h"
#include "kit/fb/table_model.h"
