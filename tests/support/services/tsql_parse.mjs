// Parses each SQL Server statement given on standard input (a JSON array of texts) with the
// independent T-SQL grammar of node-sql-parser and prints one answer per statement:
//   node tsql_parse.mjs < statements.json
//   -> [{"types": ["select"]}, {"error": "Expected ... but \"x\" found."}, ...]
// `types` are the kinds of the statements the text was read as, in order. A text can parse as
// something other than it says (the grammar reads "Selct 1" as an assignment), so the caller
// compares them with the text's own first words.
// Two gaps of the grammar are bridged first: ODBC's "?" markers become named parameters (@p1,
// @p2, ...), and server globals such as @@SPID become calls of a function of that name, which
// the grammar reads where it does not read the globals. Quoted texts and names are left alone.
import parser from "node-sql-parser";

const { Parser } = parser.default ?? parser;
const sql = new Parser();

function bridged(text) {
  let out = "";
  let quote = null;
  let n = 0;
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (quote) {
      if (c === quote) quote = null;
      out += c;
    } else if (c === "'" || c === '"') {
      quote = c;
      out += c;
    } else if (c === "[") {
      quote = "]";
      out += c;
    } else if (c === "?") {
      out += "@p" + ++n;
    } else if (c === "@" && text[i + 1] === "@") {
      const name = /^@@(\w+)/.exec(text.slice(i))[1];
      out += "GLOBAL_" + name + "()";
      i += 1 + name.length;
    } else {
      out += c;
    }
  }
  return out;
}

let input = "";
process.stdin.setEncoding("utf8");
for await (const chunk of process.stdin) input += chunk;
const answers = JSON.parse(input).map((statement) => {
  try {
    const ast = sql.astify(bridged(statement), { database: "TransactSQL" });
    return { types: (Array.isArray(ast) ? ast : [ast]).map((s) => String(s.type)) };
  } catch (e) {
    return { error: String(e.message ?? e) };
  }
});
process.stdout.write(JSON.stringify(answers) + "\n");
