/* Schema 307: the price-list search follows every change of the consolidated price rows.
   - TBL_PRICE_CROSS_STATE.VERSION: raised by every rebuild of TBL_PRICE_CROSS in the rebuild's own
     transaction, which also posts the event PRICE_CROSS_CHANGED, so that every workplace on the
     database can tell that its search index of the rows is out of date.
   - TBL_PRICE_SEARCH_ROWS: the rows a search chose from that index, fetched by key in the
     search's own short transaction (each transaction sees only its own). */

ALTER TABLE TBL_PRICE_CROSS_STATE ADD VERSION BIGINT DEFAULT 0 NOT NULL;

CREATE GLOBAL TEMPORARY TABLE TBL_PRICE_SEARCH_ROWS (
    ID  BIGINT NOT NULL
) ON COMMIT DELETE ROWS;

COMMIT WORK;

ALTER SEQUENCE BASE_VERSION RESTART WITH 307;

COMMIT WORK;
