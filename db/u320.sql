/* Schema 320: which distributors each rebuild of the consolidated price rows changed.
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

COMMIT WORK;

ALTER SEQUENCE BASE_VERSION RESTART WITH 320;

COMMIT WORK;
