/* Schema 302: the lowest offer price and the number of offers of a computed shortage line. */

ALTER TABLE TBL_DEFEC_LINES ADD MIN_PRICE TPRICE DEFAULT 0;
ALTER TABLE TBL_DEFEC_LINES ADD COUNT_POS INTEGER DEFAULT 0;

COMMIT WORK;

/* Lines computed before this upgrade read like new ones. */
UPDATE TBL_DEFEC_LINES SET COUNT_POS = 0 WHERE COUNT_POS IS NULL;

ALTER SEQUENCE BASE_VERSION RESTART WITH 302;

COMMIT WORK;
