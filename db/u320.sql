/* Schema 320: what other workplaces need to follow a rebuild of the consolidated price rows.
   - TBL_PRICE_CROSS_STATE.INDEX_DATA: the search index of the rows as the rebuild left them,
     written in the rebuild's own transaction under INDEX_VERSION (= the VERSION it raised), so
     every workplace takes it at once instead of reading the rows again.
   - TBL_PRICE_CROSS_CHANGES: one row per distributor whose rows a rebuild replaced, under the
     version of TBL_PRICE_CROSS_STATE that rebuild raised; DISTRIB_ID NULL marks a rebuild that
     checked every row. Another workplace whose search index is of an older version reads again
     only those distributors' rows instead of the whole list. A version without rows here (an
     older program's rebuild) is read whole. */

CREATE TABLE TBL_PRICE_CROSS_CHANGES (
    VERSION     BIGINT NOT NULL,
    DISTRIB_ID  INTEGER
);

CREATE INDEX TBL_PRICE_CROSS_CHANGES_VER ON TBL_PRICE_CROSS_CHANGES (VERSION);

ALTER TABLE TBL_PRICE_CROSS_STATE ADD INDEX_VERSION BIGINT;
ALTER TABLE TBL_PRICE_CROSS_STATE ADD INDEX_DATA BLOB SUB_TYPE 0;

COMMIT WORK;

ALTER SEQUENCE BASE_VERSION RESTART WITH 320;

COMMIT WORK;
