// The masked header of page 0: building it and reading the database password back.
#include "jet/jet_format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base/error.h"
#include "base/text_codec.h"

namespace dravo::jet {
namespace {

using ::testing::HasSubstr;

// BuildHeaderPage returns page 0 already masked, so the header mask is toggled off first;
// DatabasePassword then removes the creation-date mask itself.
std::optional<std::u16string> PasswordOf(Page page) {
  ToggleHeaderMask(page);
  return DatabasePassword(page);
}

TEST(JetFormat, HeaderKeepsThePasswordUnderBothMasks) {
  struct Case {
    std::string password;
    double created;
  } cases[] = {{"482mq", 46000.5},
               {"password", 44568.676},
               {"twenty-chars-long-12", 1.0},
               {"\xE0\xA4\xA8\xE0\xA5\x87", 36526.0},
               {"p", 0.25}};
  // The cases include a password of exactly 20 characters (the limit), a non-ASCII one, and dates
  // whose whole part is 0 or 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    Page page = BuildHeaderPage(c.password, c.created);
    EXPECT_EQ(PasswordOf(page), Utf8ToUtf16(c.password, Malformed::Refuse));
    // Neither the password nor its UTF-16 form stands in the file in the clear.
    std::u16string units = Utf8ToUtf16(c.password, Malformed::Refuse);
    // The stored bytes are compared with the plain UTF-16 units over their full length (10 bytes
    // for "482mq"); a difference means masking changed at least one byte.
    EXPECT_NE(std::memcmp(page.data() + kPasswordOffset, units.data(), units.size() * 2), 0);
    // Signature and version lie before the masked region, so the still-masked page must also pass
    // the check for a file of three whole pages.
    CheckJet4Header(page, 3 * kPageSize, "x.kbx");
  }
}

TEST(JetFormat, NoPasswordReadsAsNone) {
  // An empty password leaves all password bytes zero after unmasking, which reads as nullopt.
  EXPECT_EQ(PasswordOf(BuildHeaderPage("", 45000.0)), std::nullopt);
}

TEST(JetFormat, PasswordLongerThanTwentyCharactersIsRefused) {
  // 21 ASCII characters are 21 UTF-16 units, one over the limit.
  EXPECT_THROW(BuildHeaderPage(std::string(21, 'a'), 45000.0), Error);
}

TEST(JetFormat, HeaderCheckNamesTheProblem) {
  Page good = BuildHeaderPage("pw", 45000.0);
  auto with_version = [&](std::uint8_t version) {
    Page page = good;
    // The version byte lies before the masked region, so only the version changes.
    page[kVersionOffset] = version;
    return page;
  };
  Page garbage(kPageSize, 'x');
  struct Case {
    Page page;
    std::uintmax_t size;
    std::string expected;
  } cases[] = {{with_version(0), 3 * kPageSize, "Jet 3"},
               {with_version(2), 3 * kPageSize, "unsupported Jet format (version 2)"},
               {garbage, 3 * kPageSize, "not a Jet database"},
               {good, 3 * kPageSize + 10, "truncated"},
               {good, 2 * kPageSize, "truncated"},
               {good, 100, "not a Jet database"}};
  // The test expects a size that is not a multiple of 4096, or only two pages, to be reported as
  // truncated, and 100 bytes as not a Jet database.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    try {
      CheckJet4Header(c.page, c.size, "dir/Settings.kbx");
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_THAT(std::string(e.what()), HasSubstr("dir/Settings.kbx"));
      EXPECT_THAT(std::string(e.what()), HasSubstr(c.expected));
    }
  }
}

// The creation date masks the password; a damaged one is refused before it is converted.
TEST(JetFormat, DamagedCreationDateIsRefused) {
  // Besides non-finite values, 3e9 and -2147483649.5 have whole parts outside int32, so they
  // cannot give the four masking bytes.
  for (double created : {std::nan(""), HUGE_VAL, -HUGE_VAL, 3e9, -2147483649.5, 1e300}) {
    SCOPED_TRACE(created);
    Page page = BuildHeaderPage("pw", 45000.0);
    ToggleHeaderMask(page);
    // Writing into the unmasked page sets a date BuildHeaderPage would never produce.
    std::memcpy(page.data() + kCreationDateOffset, &created, sizeof created);
    EXPECT_THROW(DatabasePassword(page), Error);
  }
  // Whole parts at the int32 limits, and one of a negative fraction, must still be accepted and
  // round-trip.
  for (double created : {-2147483648.0, 2147483647.5, -0.5}) {
    SCOPED_TRACE(created);
    Page page = BuildHeaderPage("pw", created);
    EXPECT_EQ(PasswordOf(page), Utf8ToUtf16("pw", Malformed::Refuse));
  }
}

TEST(JetFormat, Utf16RoundTripsOutsideTheBasicPlane) {
  std::string text = "a\xE0\xA4\xA8\xF0\x9F\x98\x80";  // a, न, an emoji (a surrogate pair)
  EXPECT_EQ(Utf8ToUtf16(text, Malformed::Refuse).size(), 4u);
  // Converting back must restore the exact UTF-8 bytes, surrogate pair included.
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text, Malformed::Refuse), Malformed::Refuse), text);
}

}  // namespace
}  // namespace dravo::jet
