#pragma once
// The Bikram Sambat calendar as the IRD's documents use it: the length of each month of the
// years the interface can meet, as data (the calendar follows no formula; it is fixed by the
// almanac each year). The tests cross-check the table against an independent converter.
namespace dravo::ird {

inline constexpr int kFirstBsYear = 2070;  // Baisakh 1, 2070 = 14 April 2013
inline constexpr int kLastBsYear = 2089;   // Chaitra 2089 ends in April 2033

// Days of `month` (1 = Baisakh ... 12 = Chaitra) of BS `year`; 0 when the year is outside
// kFirstBsYear..kLastBsYear or the month outside 1..12.
int BsMonthDays(int year, int month);

}  // namespace dravo::ird
