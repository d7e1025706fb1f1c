#include "notify/notice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "notify/notify_address.h"

namespace dravo::notify {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const Identity kShop{"SHOPDB", "db.local", "acme", "backoffice", "dravo 0.1.0 on backoffice pid 7"};

Notice Unreachable() {
  Notice notice;
  notice.event = Event::kIrdUnreachable;
  notice.since = "2026-12-13T10:15:00";
  notice.lasted_seconds = 300;
  notice.summary = "no answer from the IRD";
  notice.what_to_do = "Check the internet connection.";
  notice.counts = {{"pending_bills", 4}};
  return notice;
}

TEST(NoticeTest, JsonCarriesOneReadableLineUnderTextAndContent) {
  const nlohmann::json json = nlohmann::json::parse(NoticeJson(Unreachable(), kShop));
  EXPECT_EQ(json["event"], "ird_unreachable");
  EXPECT_EQ(json["text"], json["content"]);
  const std::string line = json["text"];
  EXPECT_EQ(line,
            "[Dravo] SHOPDB on backoffice, IRD account acme: no answer from the IRD (since "
            "2026-12-13T10:15:00, 5 min). Check the internet connection.");
  EXPECT_EQ(json["database"], "SHOPDB");
  EXPECT_EQ(json["account"], "acme");
  EXPECT_EQ(json["counts"]["pending_bills"], 4);
  EXPECT_TRUE(json["ended"].is_null());
}

TEST(NoticeTest, TextFormatIsTheLineAloneAndNeverBreaksALine) {
  Notice notice = Unreachable();
  notice.summary = "a failure\nwith two lines";
  const auto [body, type] = NoticeBody(notice, kShop, Format::kText);
  EXPECT_EQ(body, ReadableLine(notice, kShop));
  EXPECT_THAT(body, Not(HasSubstr("\n")));
  EXPECT_THAT(type, HasSubstr("text/plain"));
}

TEST(NotifyAddressTest, OnlySchemeAndHostAreEverShown) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://api.telegram.org/bot123456:SECRET-TOKEN/sendMessage?chat_id=42",
       "https://api.telegram.org"},
      {"https://user:pa55@hooks.example.com:8443/x/SECRET", "https://hooks.example.com:8443"},
      {"http://127.0.0.1:9000/_sandbox/notify/SECRET", "http://127.0.0.1:9000"},
      {"https://ntfy.sh", "https://ntfy.sh"},
      {"https://ntfy.sh?SECRET#SECRET", "https://ntfy.sh"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShownAddress(c.url), c.shown) << c.url;
    const std::string error = std::string("posting to ") + c.url + " failed: Timeout";
    const std::string scrubbed = Scrubbed(error, c.url);
    EXPECT_THAT(scrubbed, Not(HasSubstr("SECRET"))) << scrubbed;
    EXPECT_THAT(scrubbed, Not(HasSubstr("pa55"))) << scrubbed;
    EXPECT_THAT(scrubbed, HasSubstr(c.shown));
  }
  // The path alone, as some libraries quote it.
  EXPECT_EQ(Scrubbed("GET /bot1:SECRET/sendMessage failed",
                     "https://api.telegram.org/bot1:SECRET/sendMessage"),
            "GET /... failed");
}

TEST(NotifyAddressTest, HttpsOrThisComputerOnly) {
  EXPECT_EQ(RefusedAddress("https://hooks.slack.com/services/T/B/X"), "");
  EXPECT_EQ(RefusedAddress("http://localhost:8080/notify"), "");
  EXPECT_THAT(RefusedAddress("http://ntfy.sh/topic"), HasSubstr("https://"));
  EXPECT_THAT(RefusedAddress("ftp://example.com"), HasSubstr("https"));
  EXPECT_THAT(RefusedAddress("https://example.com/a b"), HasSubstr("spaces"));
}

}  // namespace
}  // namespace dravo::notify
