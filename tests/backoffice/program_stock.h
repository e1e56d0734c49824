// Stock written the way the program writes it, for the back-office fixtures: an incoming invoice
// through InvoiceDocument (a new header, its fields edited, lines typed one by one, then
// "Провести"), a sale or an outgoing document through OutgoingDocument (picked stock lines,
// then "Провести"). Ids come from the program's own generators; a test names its documents and
// lines by keys of its own and asks for their ids.
//
// Sales at the cash register are written as the register writes them (the program has no command
// for them): a check opened, its lines added while it is open, then closed (and, for a deleted
// check, ended); the moment of a sale or document is the test's, not the present.
#pragma once

#include "backoffice/InvoiceDocument.h"
#include "backoffice/StockDocuments.h"
#include "kit/fb/fb.h"
#include "kit/text/decimal.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace stocktest {

struct StockLineEntry {
    std::int64_t key = 0;
    int trade = 0;
    int fabr = 1;
    kit::Decimal qnt;
    int pack = 1;
    QString ean;
    kit::Decimal priceDistr;
    kit::Decimal priceRozn;
    QString series;
    QDate gdate;
    int gnvls = 0;
};

struct InvoiceEntry {
    int key = 0;
    QString number;
    QDate day;
    int storage = 1;
    int state = 3;
    int distrib = 0;
    std::vector<StockLineEntry> lines;
};

struct SaleEntry {
    QDateTime when;
    int storage = 1;
    int state = 3;            // 3 closed; 4 deleted at the register after closing; 1 still open
    int typePay = 1;
    int userId = 1;               // the cashier (or the clerk of an outgoing document)
    qint64 clientId = 0;      // the buyer's card (SERVER_ID of TBL_CLIENTS), 0: none
    int agentId = 0;          // the recipient (< 0 a point), 0: the selling point itself
    QString kkm;              // the cash desk, empty: none
    struct Pick {
        std::int64_t stockLine = 0;
        kit::Decimal qnt;
        kit::Decimal price;
    };
    std::vector<Pick> picks;
};

class ProgramStock {
public:
    explicit ProgramStock(kit::fb::Database& db) : m_db(db)
    {
        // The block of chain-wide document ids the server hands out.
        kit::fb::Transaction tr(m_db);
        kit::fb::execute(tr, QStringLiteral("EXECUTE BLOCK AS DECLARE X BIGINT; BEGIN "
                                            "X = GEN_ID(GEN_MAX_ID_FROM_SERVER, 100000); END"));
        tr.commit();
    }

    // Writes the invoice and its lines and leaves it in its state (2 saved, 3 posted); returns
    // its id and puts the lines' ids under their keys.
    int write(const InvoiceEntry& entry)
    {
        backoffice::InvoiceDocumentHooks hooks;
        const QString number = entry.number;
        hooks.nextInvoiceNumber = [number] { return number; };
        hooks.userId = [] { return 1; };
        backoffice::InvoiceDocument doc(m_db, hooks);
        doc.Open(0);
        if (entry.day.isValid())
            doc.EditHeader(QStringLiteral("DATA_DOC"), entry.day);
        doc.EditHeader(QStringLiteral("STORAGE_ID"), entry.storage);
        if (entry.distrib)
            doc.EditHeader(QStringLiteral("DISTRIB_ID"), entry.distrib);
        for (const StockLineEntry& l : entry.lines) {
            const int row = doc.AddLine(l.trade);
            kit::fb::MemTable& t = doc.lines();
            t.setValue(row, QStringLiteral("FABR_NAME_ID"), l.fabr);
            t.setValue(row, QStringLiteral("QNT"), l.qnt);
            t.setValue(row, QStringLiteral("FASOVKA"), l.pack);
            t.setValue(row, QStringLiteral("PRICE_DISTR"), l.priceDistr);
            t.setValue(row, QStringLiteral("PRICE_ROZN"), l.priceRozn);
            t.setValue(row, QStringLiteral("GNVLS"), l.gnvls);
            if (!l.ean.isEmpty())
                t.setValue(row, QStringLiteral("EAN13"), l.ean);
            if (!l.series.isEmpty())
                t.setValue(row, QStringLiteral("SERIES_TOVAR"), l.series);
            if (l.gdate.isValid())
                t.setValue(row, QStringLiteral("GDATE"), l.gdate);
            doc.PostLine(row);
            lineIds[l.key] = t.value(row, QStringLiteral("ID")).asInt64();
        }
        if (entry.state >= backoffice::StatePosted)
            doc.Post();
        else
            doc.Save();
        docIds[entry.key] = doc.id();
        return doc.id();
    }

    // A check of the picked stock lines: an outgoing document posted through OutgoingDocument
    // when it has a recipient, else a sale at the cash register (opened, its lines added while it
    // is open, then closed, as the register writes it). Returns its id.
    int sell(const SaleEntry& entry)
    {
        if (entry.agentId == 0)
            return cashRegisterSale(entry);
        int id = 0;
        {
            kit::fb::Transaction tr(m_db);
            id = backoffice::CreateOutgoingDocument(tr, entry.typePay, entry.storage, entry.userId);
            tr.commit();
        }
        backoffice::OutgoingDocument doc(m_db, id);
        doc.Load();
        if (entry.agentId)
            doc.header.agentId = entry.agentId;
        if (entry.when.isValid())
            doc.header.date = entry.when;
        for (const SaleEntry::Pick& p : entry.picks)
            doc.AddPicked(p.stockLine, p.qnt, p.price);
        doc.Post(entry.storage, [] { return QString(); });
        // The moment of the document: CreateOutgoingDocument stamps the database's present and
        // takes no date of its own, and a test needs the past.
        kit::fb::Transaction tr(m_db);
        if (entry.when.isValid())
            kit::fb::execute(tr, QStringLiteral("UPDATE TBL_CHECK SET DT_CHECK = :W WHERE ID = :ID"),
                             {{QStringLiteral("W"), entry.when}, {QStringLiteral("ID"), id}});
        tr.commit();
        return id;
    }

    int cashRegisterSale(const SaleEntry& entry)
    {
        kit::fb::Transaction tr(m_db);
        const qint64 id = kit::fb::nextValue(tr, QStringLiteral("GEN_TBL_CHECK_ID"));
        kit::fb::execute(tr, QStringLiteral("INSERT INTO TBL_CHECK (ID, STORAGE_ID, DT_CHECK, STATE_CHECK, CONNECTION_ID, CLIENT_ID, "
                                            "TYPE_PAY, USER_ID, NUM_KKM, POSITIONS_IN_CHECK) "
                                            "VALUES (:ID, :S, :W, 1, 0, :C, :P, :U, :K, :N)"),
                         {{QStringLiteral("ID"), id},
                          {QStringLiteral("S"), entry.storage},
                          {QStringLiteral("W"), entry.when.isValid() ? entry.when : QDateTime::currentDateTime()},
                          {QStringLiteral("C"), entry.clientId},
                          {QStringLiteral("P"), entry.typePay},
                          {QStringLiteral("U"), entry.userId},
                          {QStringLiteral("K"), entry.kkm.isEmpty() ? kit::fb::Value() : kit::fb::Value(entry.kkm)},
                          {QStringLiteral("N"), int(entry.picks.size())}});
        for (const SaleEntry::Pick& p : entry.picks)
            kit::fb::execute(tr, QStringLiteral("INSERT INTO TBL_CHECK_LINES (ID, CHECK_ID, PRIHOD_DOC_TOVAR, QNT_SALE, PRICE_SALE, "
                                                "PRICE_WITH_DISCOUNT, FASOVKA) VALUES (GEN_ID(GEN_TBL_CHECK_LINES_ID, 1), :C, :L, "
                                                ":Q, :P, :P, 1)"),
                             {{QStringLiteral("C"), id},
                              {QStringLiteral("L"), qlonglong(p.stockLine)},
                              {QStringLiteral("Q"), p.qnt},
                              {QStringLiteral("P"), p.price}});
        // Closed, then (a deleted check) ended, or left open at the register. The moment is the
        // one the register gave the check when it opened it: closing does not change it.
        const std::vector<int> steps = entry.state == 1   ? std::vector<int>{}
                                       : entry.state == 3 ? std::vector<int>{3}
                                                          : std::vector<int>{3, entry.state};
        for (int state : steps)
            kit::fb::execute(tr, QStringLiteral("UPDATE TBL_CHECK SET STATE_CHECK = :S WHERE ID = :ID"),
                             {{QStringLiteral("S"), state}, {QStringLiteral("ID"), id}});
        tr.commit();
        return int(id);
    }

    std::map<int, int> docIds;
    std::map<std::int64_t, std::int64_t> lineIds;

private:
    kit::fb::Database& m_db;
};

}  // namespace stocktest
