/* Schema 303: the marks that keep the price lists whole when an update is cut short or two
   workplaces update at once. */

/* The connection that runs a full update or a price-list download (0 when none). Taken in one
   generator step; a mark whose holder's attachment is gone is taken over. */
CREATE SEQUENCE PRICE_UPDATE_IN_PROCESS;

/* One row: REBUILD_NEEDED = 1 while TBL_PRICE_CROSS may not match TBL_PRICE_LISTS. Set in the
   transaction of a price-list import or withdrawal, cleared in the one that ends the rebuild. */
CREATE TABLE TBL_PRICE_CROSS_STATE (
    ID              SMALLINT NOT NULL,
    REBUILD_NEEDED  SMALLINT DEFAULT 0 NOT NULL,
    CONSTRAINT PK_TBL_PRICE_CROSS_STATE PRIMARY KEY (ID)
);

COMMIT WORK;

/* A database of an older program may hold a consolidated table that no longer matches: the
   first start after the upgrade rebuilds it. */
INSERT INTO TBL_PRICE_CROSS_STATE (ID, REBUILD_NEEDED) VALUES (1, 1);

ALTER SEQUENCE BASE_VERSION RESTART WITH 303;

COMMIT WORK;
