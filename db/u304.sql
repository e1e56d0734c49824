/* Schema 304: indexes of the assortment structure's reads: checks by date (statistics, ABC
   periods, daily sales), stock lines by their catalogue pair (the day rows of one row), the
   need of one point; the inventory label box by computer and sheet row (its trigger deletes the
   row's entry on every insert and update of a sheet row). */

CREATE INDEX TBL_CHECK_IDX_DT ON TBL_CHECK (DT_CHECK);
CREATE INDEX TBL_PRIHOD_DOC_LINES_SDT ON TBL_PRIHOD_DOC_LINES (SDT_TRANDE_NAME_ID, SDT_PRODUCER_ID);
CREATE INDEX TBL_ANALIZ_SALES_IDX_POINT ON TBL_ANALIZ_SALES (POINT_ID);
CREATE INDEX TBL_PACKET_INV_IDX_INV ON TBL_PACKET_INV (COMP_ID, ID_IN_INV);

ALTER SEQUENCE BASE_VERSION RESTART WITH 304;

COMMIT WORK;
