// Prints a table of a Jet file as JSON, read by the independent reader mdb-reader:
//   node jet_dump.mjs FILE TABLE
// Output: {"password": the database password or null, "tables": [user table names],
//          "columns": [names], "rows": [[values]]}.
import { readFileSync } from "node:fs";
import MDBReader from "mdb-reader";

const [file, table] = process.argv.slice(2);
const reader = new MDBReader(readFileSync(file));
const t = reader.getTable(table);
const columns = t.getColumnNames();
const rows = t.getData().map((row) => columns.map((c) => row[c]));
process.stdout.write(JSON.stringify({ password: reader.getPassword(), tables: reader.getTableNames(), columns, rows }) + "\n");
