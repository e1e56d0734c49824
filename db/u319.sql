/* Schema 319: a server invoice is stored once, whichever workplace loads it.
   - TBL_PRIHOD_DOC_SERVER_UNQ: unique over the server invoice id where one is set (0 and NULL
     mark documents that did not come from the server and may repeat), so that two workplaces
     loading the same invoice at the same instant cannot both store it.
   - A database that already holds one server invoice twice keeps every document and its stock:
     the first stored document (the lowest id) keeps the server id, the later copies lose it and
     stay as ordinary documents, which the clerk can find, compare and take back by hand. */

UPDATE TBL_PRIHOD_DOC D SET D.SERVER_NAKLAD_ID = NULL
 WHERE D.SERVER_NAKLAD_ID <> 0
   AND EXISTS (SELECT 1 FROM TBL_PRIHOD_DOC E
                WHERE E.SERVER_NAKLAD_ID = D.SERVER_NAKLAD_ID AND E.ID < D.ID);

COMMIT WORK;

CREATE UNIQUE INDEX TBL_PRIHOD_DOC_SERVER_UNQ ON TBL_PRIHOD_DOC COMPUTED BY (NULLIF(SERVER_NAKLAD_ID, 0));

COMMIT WORK;

ALTER SEQUENCE BASE_VERSION RESTART WITH 319;

COMMIT WORK;
