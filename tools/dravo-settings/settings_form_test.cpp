// The settings window's form, without a window: rows to the form and back, the rule that an
// empty password field keeps the stored password, the values refused with their row and column,
// and Test on the form's unsaved values.
#include "settings_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/stored_text.h"
#include "support/doubles/fake_database.h"
#include "support/doubles/test_env.h"
#include "support/doubles/platform_doubles.h"

namespace dravo::settings_tool {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Status = app::DoctorCheck::Status;

// Row 1 has every text field and a driver and is not in use; row 2 has a Null user and driver and
// is the one in use, so the tests cover Null fields and an in-use row past the first. The
// initializers follow SettingsRow's order: server, user, database, driver, password, in_use,
// trust.
SettingsFile TwoRows() {
  SettingsFile stored;
  stored.rows.push_back({"db.example,5432", "clerk", "books", "PostgreSQL Unicode",
                         config::GetEncData("old secret"), false, false});
  stored.rows.push_back(
      {"backup", std::nullopt, "books2", std::nullopt, config::GetEncData("other"), true, false});
  stored.has_driver = true;
  return stored;
}

TEST(SettingsFormTest, ShowsEveryRowAndTheRowInUseButNoPassword) {
  const SettingsForm form = FormOf(TwoRows());
  ASSERT_EQ(form.rows.size(), 2u);
  // Index 1, because only the second stored row is flagged in use.
  EXPECT_EQ(form.in_use, 1u);
  EXPECT_EQ(form.rows[0].server, "db.example,5432");
  EXPECT_EQ(form.rows[0].driver, "PostgreSQL Unicode");
  EXPECT_EQ(form.rows[1].user, "");  // Null shows as empty
  // No stored password is shown back; every password field starts empty.
  for (const FormRow& row : form.rows) EXPECT_EQ(row.password, "");
  // Labels number rows from 1, so index 1 is labelled "2".
  EXPECT_EQ(RowLabel(form, 1), "2: backup / books2 (in use)");

  // A new store: one empty row, in use.
  const SettingsForm empty = FormOf(SettingsFile{});
  // A store without rows still gives one row to fill in, and that row is in use.
  ASSERT_EQ(empty.rows.size(), 1u);
  EXPECT_EQ(empty.in_use, 0u);
}

TEST(SettingsFormTest, UnchangedFieldsKeepTheStoredValuesAndAnEmptyPasswordKeepsTheStoredOne) {
  const SettingsFile stored = TwoRows();
  SettingsForm form = FormOf(stored);
  // An untouched form keeps the encoded password exactly, since an empty password field leaves the
  // copied stored value in place.
  EXPECT_EQ(ApplyForm(form, stored, {}).rows[0].password, stored.rows[0].password);

  form.rows[0].database = "books3";
  // "" differs from the shown "PostgreSQL Unicode", so Edited turns the field into Null rather
  // than keeping the stored driver.
  form.rows[0].driver = "";  // emptied: Null
  form.rows[1].password = "new secret";
  // Moving in_use to row 1 must also clear the flag on row 2, because ApplyForm sets in_use on
  // every row from form.in_use.
  form.in_use = 0;
  const SettingsFile saved = ApplyForm(form, stored, {});
  EXPECT_EQ(saved.rows[0].database, "books3");
  EXPECT_EQ(saved.rows[0].driver, std::nullopt);
  EXPECT_EQ(saved.rows[0].password, stored.rows[0].password);
  EXPECT_EQ(saved.rows[1].user_name, std::nullopt);  // shown empty, left empty: still Null
  // A typed password is stored encoded; decoding it gives back the typed text.
  EXPECT_EQ(config::GetDecData(*saved.rows[1].password), "new secret");
  EXPECT_TRUE(saved.rows[0].in_use);
  EXPECT_FALSE(saved.rows[1].in_use);
}

TEST(SettingsFormTest, AnAddedRowIsNewAndOptionalColumnsComeWithTheirFirstValue) {
  SettingsFile stored;
  stored.rows.push_back(
      {"srv", "sa", "TDATA", std::nullopt, config::GetEncData("pw"), true, false});
  SettingsForm form = FormOf(stored);
  // The stored file has neither optional column, and no row names a driver or has trust checked,
  // so both flags stay false.
  SettingsFile saved = ApplyForm(form, stored, {});
  EXPECT_FALSE(saved.has_driver);
  EXPECT_FALSE(saved.has_trust_server_certificate);

  // An added row that names a driver and has trust checked turns both optional columns on;
  // form.in_use is still 0, so the new row is not in use.
  form.rows.push_back({"srv2", "sa", "TDATA2", "ODBC Driver 18 for SQL Server", "pw2", true});
  saved = ApplyForm(form, stored, {});
  ASSERT_EQ(saved.rows.size(), 2u);
  EXPECT_TRUE(saved.has_driver);
  EXPECT_TRUE(saved.has_trust_server_certificate);
  EXPECT_EQ(saved.rows[1].server_name, "srv2");
  EXPECT_EQ(config::GetDecData(*saved.rows[1].password), "pw2");
  EXPECT_TRUE(saved.rows[1].trust_server_certificate);
  EXPECT_FALSE(saved.rows[1].in_use);
}

TEST(SettingsFormTest, AValueTheDriverOrTheStoreCannotTakeIsRefusedNamingRowAndColumn) {
  struct Case {
    const char* driver;
    FormRow row;
    const char* says;
  } cases[] = {
      {"PostgreSQL Unicode",
       {"db", "clerk", "bo;oks", "PostgreSQL Unicode", "", false},
       "In row 2, the Database field contains"},
      {"FreeTDS",
       {"db", "cl}erk", "books", "FreeTDS", "", false},
       "In row 2, the Login field contains"},
      {"PostgreSQL Unicode",
       {"db,99999", "clerk", "books", "PostgreSQL Unicode", "", false},
       "In row 2, the Server field has a port"},
      {"PostgreSQL Unicode",
       {"db", "clerk", "books", "PostgreSQL Unicode", "pass\xe2\x82\xac\xf0\x9f\x98\x80", false},
       "In row 2, the Password field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    SettingsFile stored = TwoRows();
    SettingsForm form = FormOf(stored);
    // Row 2 differs from what was stored, so ApplyForm judges it rather than skipping it as
    // unchanged.
    form.rows[1] = c.row;
    try {
      ApplyForm(form, stored, {});
      // Reached only when ApplyForm threw nothing.
      ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.says));
    }
  }
}

TEST(SettingsFormTest, TestChecksTheFormsUnsavedValuesAndTheGivenIrdAddress) {
  testing::FakeDatabase database{db::Dialect::PostgreSql};
  testing::FakeClock clock;
  clock.now.utc_offset_minutes = 345;
  std::vector<std::string> probed;
  // Services: the installed driver list holds only "PostgreSQL Unicode", and the TLS probe records
  // each URL with its CA file and reports success.
  const app::DoctorServices services{
      database, clock, [] { return std::vector<std::string>{"PostgreSQL Unicode"}; },
      [&](const std::string& url, const std::string& ca, long) {
        probed.push_back(url + " " + ca);
        return platform::TlsProbeResult{platform::TlsProbeResult::Failure::None, "", "127.0.0.1",
                                        true, "2027-01-01"};
      },
      [](const std::filesystem::path&) { return true; }};
  const SettingsFile stored = TwoRows();
  SettingsForm form = FormOf(stored);
  // A login is typed but the password field stays empty, so StateOf falls back to row 1's stored
  // password, decoded.
  form.rows[0].user = "typed";

  std::vector<app::DoctorCheck> checks =
      TestForm(form, 0, stored, "/data/Settings.kbx", "https://localhost:1", "ca.pem", services);
  ASSERT_EQ(database.opened_with.size(), 1u);
  EXPECT_THAT(database.opened_with[0], HasSubstr("UID=typed"));
  EXPECT_THAT(database.opened_with[0], HasSubstr("old secret"));  // the stored one, decoded
  // The IRD address is probed once, with exactly the URL and CA file passed to TestForm.
  EXPECT_EQ(probed, std::vector<std::string>{"https://localhost:1 ca.pem"});
  // TestForm appends the IRD check after the database checks, so it is the last one.
  EXPECT_EQ(checks.back().status, Status::Ok);

  form.rows[0].password = "typed secret";
  // The fake now refuses to open, so the login check must fail, and its advice is checked in
  // window words.
  database.refuse_open = true;
  checks = TestForm(form, 0, stored, "/data/Settings.kbx", "https://localhost:1", "", services);
  // A typed password takes the place of the stored one in the connection string.
  EXPECT_THAT(database.opened_with.back(), HasSubstr("typed secret"));
  bool login_failed = false;
  for (const app::DoctorCheck& check : checks) {
    if (check.name != "database login") continue;
    login_failed = check.status == Status::Failed;
    // The advice names the window's fields, not the command line.
    EXPECT_THAT(check.what_to_do, HasSubstr("the Server, Login, Password and Database fields"));
    // InWindowAdvice must have replaced every command-line hint with the window's fields.
    EXPECT_THAT(check.what_to_do, Not(HasSubstr("dravo-settings")));
  }
  EXPECT_TRUE(login_failed);
}

// Save's guard: a store changed, made or removed by someone else since the window read it is
// reported, never silently overwritten; one that still holds what was read is not.
TEST(SettingsFormTest, AStoreChangedSinceTheWindowReadItIsNamed) {
  const std::filesystem::path file = testing::MakeTempDir("dravo-form") / "Settings.kbx";
  const std::string password = "store-password";
  // No file now and none when the window opened: nothing to report.
  EXPECT_EQ(ChangedSinceRead(file, SettingsFile{}, false, password), std::nullopt);
  SaveSettings(file, password, TwoRows());
  const SettingsFile opened = LoadSettings(file, password);
  // The file now exists although the window opened on no file, so Save would replace someone
  // else's store.
  EXPECT_THAT(ChangedSinceRead(file, SettingsFile{}, false, password).value_or(""),
              HasSubstr("was made by someone else"));
  // The file is read again and compared with operator==; identical contents give no message.
  EXPECT_EQ(ChangedSinceRead(file, opened, true, password), std::nullopt);

  // dravo-settings set meanwhile: a new password, then an added row.
  SettingsFile changed = opened;
  // Only the stored password changes, which is enough to differ from what the window read.
  changed.rows[0].password = config::GetEncData("new secret");
  SaveSettings(file, password, changed);
  EXPECT_THAT(ChangedSinceRead(file, opened, true, password).value_or(""),
              HasSubstr("was changed since this window read it"));
  changed = opened;
  // A duplicated row also counts as a change, even though every field of it matches a row already
  // there.
  changed.rows.push_back(changed.rows[0]);
  SaveSettings(file, password, changed);
  EXPECT_THAT(ChangedSinceRead(file, opened, true, password).value_or(""),
              HasSubstr("Save would undo that change"));

  // The window read an existing file that is now gone, so Save would make it anew with only the
  // window's rows.
  std::filesystem::remove(file);
  EXPECT_THAT(ChangedSinceRead(file, opened, true, password).value_or(""),
              HasSubstr("was removed"));
}

}  // namespace
}  // namespace dravo::settings_tool
