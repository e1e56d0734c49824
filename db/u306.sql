/* Schema 306: user SQL reports read through a connection of their own that the engine holds to
   reading. The role REPORT_READER may SELECT from every table and view but the users (their
   passwords), the settings (mail and proxy passwords) and the report account; the users' names
   are read through V_USERS. It has no EXECUTE on procedures and functions and no USAGE of
   generators. TBL_REPORT_ACCOUNT holds the user name and password of that connection, drawn at
   random for this database; GRANT_REPORT_ACCESS grants the role what it may read (also the
   tables of later schemas: the program calls it before it opens a report connection) and the
   role to the account.
   The users' request for a new password at the next log-in is cleared: until now nothing acted
   on it, and every user had it from the column's default. */

CREATE TABLE TBL_REPORT_ACCOUNT (
    ID         INTEGER NOT NULL,
    USER_NAME  VARCHAR(31) NOT NULL,
    PASSWD     VARCHAR(32) NOT NULL,
    CONSTRAINT PK_TBL_REPORT_ACCOUNT PRIMARY KEY (ID)
);

CREATE VIEW V_USERS (ID, USERNAME, DESCRIPTION, ENABLED) AS
SELECT ID, USERNAME, DESCRIPTION, ENABLED FROM TBL_USERS;

CREATE ROLE REPORT_READER;

COMMIT WORK;

INSERT INTO TBL_REPORT_ACCOUNT (ID, USER_NAME, PASSWD)
VALUES (1, 'REPORTS_' || LEFT(REPLACE(UUID_TO_CHAR(GEN_UUID()), '-', ''), 16),
        REPLACE(UUID_TO_CHAR(GEN_UUID()), '-', ''));

UPDATE TBL_USERS SET CHANGE_PASS_FIRST_START = 0;

COMMIT WORK;

SET TERM ^ ;

CREATE OR ALTER PROCEDURE GRANT_REPORT_ACCESS
AS
DECLARE VARIABLE N VARCHAR(63);
DECLARE VARIABLE U VARCHAR(63);
BEGIN
  /* What reports must never read loses any grant it may have got. */
  FOR SELECT DISTINCT TRIM(P.RDB$RELATION_NAME) FROM RDB$USER_PRIVILEGES P
      WHERE P.RDB$USER = 'REPORT_READER' AND P.RDB$USER_TYPE = 13
        AND P.RDB$RELATION_NAME IN ('TBL_USERS', 'TBL_PROG_PARAMS', 'TBL_REPORT_ACCOUNT')
      INTO :N DO
    EXECUTE STATEMENT 'REVOKE ALL ON "' || N || '" FROM ROLE REPORT_READER';
  FOR SELECT TRIM(R.RDB$RELATION_NAME) FROM RDB$RELATIONS R
      WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0
        AND R.RDB$RELATION_NAME NOT IN ('TBL_USERS', 'TBL_PROG_PARAMS', 'TBL_REPORT_ACCOUNT')
        AND NOT EXISTS (SELECT 1 FROM RDB$USER_PRIVILEGES P
                        WHERE P.RDB$USER = 'REPORT_READER' AND P.RDB$USER_TYPE = 13
                          AND P.RDB$RELATION_NAME = R.RDB$RELATION_NAME AND P.RDB$PRIVILEGE = 'S')
      INTO :N DO
    EXECUTE STATEMENT 'GRANT SELECT ON "' || REPLACE(N, '"', '""') || '" TO ROLE REPORT_READER';
  U = (SELECT TRIM(A.USER_NAME) FROM TBL_REPORT_ACCOUNT A WHERE A.ID = 1);
  IF (U IS NOT NULL AND NOT EXISTS (SELECT 1 FROM RDB$USER_PRIVILEGES P
                                    WHERE P.RDB$USER = :U AND P.RDB$RELATION_NAME = 'REPORT_READER'
                                      AND P.RDB$PRIVILEGE = 'M')) THEN
    EXECUTE STATEMENT 'GRANT REPORT_READER TO USER "' || REPLACE(U, '"', '""') || '"';
END^

SET TERM ; ^

COMMIT WORK;

EXECUTE PROCEDURE GRANT_REPORT_ACCESS;

ALTER SEQUENCE BASE_VERSION RESTART WITH 306;

COMMIT WORK;
