/* Schema 318: a posting confirms only the stock lines it moved.
   - RECALC_STOCK_LINE: the balance and reservation of one stock line recomputed from its check
     lines by the rule of RECALC_BALANCE, which stays for the whole stock. */

SET TERM ^ ;

/* Recomputes the balance and reservation of one stock line from its check
   lines, by the rule of RECALC_BALANCE. A posting confirms the stock lines it
   moved with this, inside its own transaction: the triggers have taken those
   rows already, so no other connection's lock is met and the rest of the stock
   is not read. A line that does not exist is left alone. */
CREATE OR ALTER PROCEDURE RECALC_STOCK_LINE (LINE_ID INTEGER)
AS
DECLARE VARIABLE QNT NUMERIC(18,4);
DECLARE VARIABLE OLD_BALANCE NUMERIC(18,4);
DECLARE VARIABLE OLD_RESERVED NUMERIC(18,4);
DECLARE VARIABLE QNT_SALED NUMERIC(18,4);
DECLARE VARIABLE QNT_RESERVED NUMERIC(18,4);
DECLARE VARIABLE NEW_BALANCE NUMERIC(18,4);
BEGIN
  FOR SELECT L.QNT, L.QNT_BALANCE, L.QNT_RESERVED,
             (SELECT COALESCE(SUM(CL.QNT_SALE), 0)
                FROM TBL_CHECK_LINES CL JOIN TBL_CHECK C ON C.ID = CL.CHECK_ID
               WHERE CL.PRIHOD_DOC_TOVAR = L.ID
                 AND C.STATE_CHECK = 3
                 AND (C.DT_CHECK IS NULL OR C.DT_CHECK > TIMESTAMP '2001-01-01 00:00:00')),
             (SELECT COALESCE(SUM(CL.QNT_SALE), 0)
                FROM TBL_CHECK_LINES CL JOIN TBL_CHECK C ON C.ID = CL.CHECK_ID
               WHERE CL.PRIHOD_DOC_TOVAR = L.ID
                 AND COALESCE(C.STATE_CHECK, 1) < 3)
        FROM TBL_PRIHOD_DOC_LINES L
       WHERE L.ID = :LINE_ID
        INTO :QNT, :OLD_BALANCE, :OLD_RESERVED, :QNT_SALED, :QNT_RESERVED
  DO
  BEGIN
    NEW_BALANCE = QNT - QNT_SALED - QNT_RESERVED;
    IF (OLD_BALANCE IS DISTINCT FROM NEW_BALANCE OR OLD_RESERVED IS DISTINCT FROM QNT_RESERVED) THEN
      UPDATE TBL_PRIHOD_DOC_LINES
         SET QNT_BALANCE = :NEW_BALANCE, QNT_RESERVED = :QNT_RESERVED
       WHERE ID = :LINE_ID;
  END
END^

SET TERM ; ^

COMMIT WORK;

ALTER SEQUENCE BASE_VERSION RESTART WITH 318;

COMMIT WORK;
