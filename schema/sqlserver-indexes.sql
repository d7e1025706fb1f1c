-- Recommended indexes for Dravo on the accounting database in SQL Server. The tables belong to
-- the accounting system; these indexes only make Dravo's statements cheap on large tables:
-- the 100 ms cycle's search for pending rows of the account in Voucher_No order, and the
-- uploads' re-read and update of a bill or return by its number. Run by a login that may alter
-- the tables; running it again changes nothing. Dravo itself never creates or changes tables or
-- indexes.
--
-- An index key may be at most 900 bytes wide up to SQL Server 2014 (1,700 bytes for these
-- non-clustered indexes from 2016). Where UserName, Password and the numbers are wide columns
-- (nvarchar(255) counts 510 bytes), SQL Server creates the index with only a warning, and
-- later refuses every insert or update whose key is over the limit, including the accounting
-- program's own. Run `dravo doctor` first: it names an index whose key would be too wide, and
-- then that index must be left out.

IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE object_id = OBJECT_ID('SP') AND name = 'IX_SP_Pending')
  CREATE INDEX IX_SP_Pending ON SP (Response_Code, UserName, [Password], Voucher_No)
    INCLUDE (Invoice_Number);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE object_id = OBJECT_ID('SR') AND name = 'IX_SR_Pending')
  CREATE INDEX IX_SR_Pending ON SR (Response_Code, UserName, [Password], Voucher_No)
    INCLUDE (Ref_Invoice_Number);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE object_id = OBJECT_ID('SP') AND name = 'IX_SP_Invoice_Number')
  CREATE INDEX IX_SP_Invoice_Number ON SP (Invoice_Number);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE object_id = OBJECT_ID('SR') AND name = 'IX_SR_Ref_Invoice_Number')
  CREATE INDEX IX_SR_Ref_Invoice_Number ON SR (Ref_Invoice_Number);
