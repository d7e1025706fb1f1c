// Prints the length of every Bikram Sambat month of the years asked for, as the independent
// converter nepali-date-converter computes them (the days from the month's first day to the
// next month's first day, both converted to the Gregorian calendar):
//   node bs_month_days.mjs FIRST_YEAR LAST_YEAR
// Output: {"2081": [31, 32, ...], ...}.
import converter from "nepali-date-converter";

const NepaliDate = converter.default ?? converter;
const [first, last] = process.argv.slice(2).map(Number);
const dayNumber = (year, monthIndex) => {
  const ad = new NepaliDate(year, monthIndex, 1).getAD();
  return Date.UTC(ad.year, ad.month, ad.date) / 86400000;
};
const out = {};
for (let year = first; year <= last; ++year) {
  out[year] = [];
  for (let m = 0; m < 12; ++m) {
    const next = m === 11 ? dayNumber(year + 1, 0) : dayNumber(year, m + 1);
    out[year].push(next - dayNumber(year, m));
  }
}
process.stdout.write(JSON.stringify(out) + "\n");
