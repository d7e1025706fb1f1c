-- Staging tables of the accounting database on PostgreSQL, for installations, demos and tests
-- that do not use SQL Server. The accounting system owns and fills these tables; Dravo only
-- reads the staged rows, writes the outcome columns and adds or removes its lock triggers.
--
-- Load with: psql -v ON_ERROR_STOP=1 -d <database> -f schema/postgresql.sql
-- Plain statements separated by semicolons outside quotes (the test helper splits the file on
-- them).
--
-- Names are unquoted, so PostgreSQL folds them to lower case; Dravo's statements spell them
-- as SQL Server does and quote only the aliases whose case matters. Amounts are exact
-- NUMERIC values. Connect through psqlODBC with BoolsAsChar=0 in the connection string.

CREATE TABLE SP (
  UserName           text,
  Password           text,
  seller_pan         text,
  Buyer_pan          text,
  fiscal_year        text,
  buyer_name         text,
  Invoice_Number     text,
  invoice_date       text,
  total_sales        numeric(18,2),
  taxable_sales_vat  numeric(18,2),
  vat                numeric(18,2),
  excisable_amount   numeric(18,2),
  excise             numeric(18,2),
  taxable_sales_hst  numeric(18,2),
  hst                numeric(18,2),
  amount_for_esf     numeric(18,2),
  esf                numeric(18,2),
  export_sales       numeric(18,2),
  tax_exempted_sales numeric(18,2),
  IsRealTime         boolean DEFAULT false,
  DateTimeClient     timestamp,
  send               integer DEFAULT 0,
  Voucher_No         integer,
  Response_Code      integer DEFAULT 0
);

-- Returns share the bill's columns; the return code keeps a fraction (e.g. 200.5).
CREATE TABLE SR (
  UserName           text,
  Password           text,
  seller_pan         text,
  buyer_pan          text,
  fiscal_year        text,
  buyer_name         text,
  Ref_Invoice_Number text,
  credit_note_number text,
  credit_note_date   text,
  reason_for_return  text,
  total_sales        numeric(18,2),
  taxable_sales_vat  numeric(18,2),
  vat                numeric(18,2),
  excisable_amount   numeric(18,2),
  excise             numeric(18,2),
  taxable_sales_hst  numeric(18,2),
  hst                numeric(18,2),
  amount_for_esf     numeric(18,2),
  esf                numeric(18,2),
  export_sales       numeric(18,2),
  tax_exempted_sales numeric(18,2),
  IsRealTime         boolean DEFAULT false,
  DateTimeClient     timestamp,
  send               integer DEFAULT 0,
  Voucher_No         integer,
  Response_Code      numeric DEFAULT 0
);

CREATE TABLE Master (
  Voucher_No    integer PRIMARY KEY,
  Sync_With_IRD integer DEFAULT 0,
  Is_RealTime   integer DEFAULT 0
);

CREATE TABLE URLAccount (
  UName    text,
  Password text
);

-- The cycle's selection of pending rows, and the uploads' re-reads and updates by number.
CREATE INDEX SP_pending ON SP (Response_Code, UserName, Password, Voucher_No);
CREATE INDEX SR_pending ON SR (Response_Code, UserName, Password, Voucher_No);
CREATE INDEX SP_invoice_number ON SP (Invoice_Number);
CREATE INDEX SR_ref_invoice_number ON SR (Ref_Invoice_Number);

-- Dravo's write lock: while a trigger TR_<table> exists, every insert, update and delete on the
-- table fails with the trigger's message. Dravo creates and drops only the triggers; this
-- function is created once, here, by the database owner, so that Dravo can run as an ordinary
-- login that owns the staging tables but may not create objects in the schema (PostgreSQL 15's
-- default for public). On an existing database, run this statement alone.
CREATE OR REPLACE FUNCTION dravo_reject_write() RETURNS trigger LANGUAGE plpgsql AS
  'BEGIN RAISE EXCEPTION ''%'', TG_ARGV[0]; END';
