/* Schema 304: indexes of the assortment structure's reads: checks by date (statistics, ABC
   periods, daily sales), stock lines by their catalogue pair (the day rows of one row), the
   need of one point. */

CREATE INDEX TBL_CHECK_IDX_DT ON TBL_CHECK (DT_CHECK);
CREATE INDEX TBL_PRIHOD_DOC_LINES_SDT ON TBL_PRIHOD_DOC_LINES (SDT_TRANDE_NAME_ID, SDT_PRODUCER_ID);
CREATE INDEX TBL_ANALIZ_SALES_IDX_POINT ON TBL_ANALIZ_SALES (POINT_ID);

ALTER SEQUENCE BASE_VERSION RESTART WITH 304;

COMMIT WORK;
