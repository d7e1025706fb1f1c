// dravo-settings end to end: the built binary creates, shows and edits settings stores that
// our reader, mdbtools and mdb-reader read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "config/stored_text.h"
#include "base/error.h"
#include "jet/jet_file_reader.h"
#include "support/services/child_process.h"
#include "support/services/jet_cross_check.h"
#include "support/doubles/jet_file_edit.h"
#include "support/doubles/test_env.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

class SettingsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DRAVO_SETTINGS_PASSWORD");
    dir_ = testing::MakeTempDir("dravo-settings");
    file_ = dir_ / "Settings.kbx";
  }

  testing::CommandResult Tool(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), testing::BuiltBinary("dravo-settings").string());
    return testing::RunCommand(args, input);
  }

  // Runs the tool and expects success.
  std::string Ok(std::vector<std::string> args, const std::string& input = "") {
    auto r = Tool(std::move(args), input);
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    return r.output;
  }

  RecordSet Read(const std::string& password = "482mq") {
    return jet::JetFileReader().ReadTable(file_, password, "Settings");
  }

  void CreateDefault() {
    Ok({"create", file_.string(), "--server", "HOST\\SQLEXPRESS", "--user", "sa", "--password",
        "Secret 42", "--database", "TDATA"});
  }

  fs::path dir_, file_;
};

// --password-stdin at a terminal (a pseudo-terminal of script(1)): the password is asked for
// and not shown while it is typed; from a pipe (the test above) there is no prompt.
TEST_F(SettingsTool, APasswordTypedAtATerminalIsAskedForAndNotShown) {
  if (testing::RunCommand({"script", "--version"}).exit_code != 0)
    GTEST_SKIP() << "no script(1) to give the tool a terminal";
  const std::string command = testing::BuiltBinary("dravo-settings").string() + " create '" +
                              file_.string() +
                              "' --server db --user clerk --database books --password-stdin";
  // Typed a moment after the start, as a person types it: by then the echo is off.
  const testing::CommandResult typed = testing::RunCommand(
      {"sh", "-c", "(sleep 2; printf 'Typed secret 7\\n') | script -qec \"$0\" /dev/null",
       command});
  EXPECT_EQ(typed.exit_code, 0) << typed.output << typed.errors;
  EXPECT_THAT(typed.output, HasSubstr("Password of the login: "));
  EXPECT_THAT(typed.output, Not(HasSubstr("Typed secret")));
  RecordSet rs = Read();
  ASSERT_EQ(rs.RecordCount(), 1);
  EXPECT_EQ(config::GetDecData(rs.Field("Password").ToText()), "Typed secret 7");
}

TEST_F(SettingsTool, CreateShowAndSetEndToEnd) {
  CreateDefault();
  RecordSet rs = Read();
  ASSERT_EQ(rs.RecordCount(), 1);
  EXPECT_EQ(rs.rows()[0], (std::vector<Value>{Value::Text("HOST\\SQLEXPRESS"), Value::Text("sa"),
                                              Value::Text(config::GetEncData("Secret 42")),
                                              Value::Text("TDATA"), Value::Boolean(true)}));
  EXPECT_EQ(config::GetDecData(rs.rows()[0][2].ToText()), "Secret 42");

  // A second row, its password from standard input, made the row in use.
  std::string nepali = "\xE0\xA4\xA8\xE0\xA5\x87\xE0\xA4\xAA\xE0\xA4\xBE\xE0\xA4\xB2";
  Ok({"set", file_.string(), "--add", "--server", "backup", "--user", nepali, "--password-stdin",
      "--database", "", "--driver", "FreeTDS", "--use", "2"},
     "other pass\n");
  // Change one field of row 1 and clear another.
  Ok({"set", file_.string(), "--row", "1", "--database", "TDATA2", "--clear", "user"});

  rs = Read();
  ASSERT_EQ(rs.RecordCount(), 2);
  EXPECT_EQ(rs.rows()[0],
            (std::vector<Value>{Value::Text("HOST\\SQLEXPRESS"), Value::Null(),
                                Value::Text(config::GetEncData("Secret 42")), Value::Text("TDATA2"),
                                Value::Boolean(false), Value::Null()}));
  EXPECT_EQ(rs.rows()[1],
            (std::vector<Value>{Value::Text("backup"), Value::Text(nepali),
                                Value::Text(config::GetEncData("other pass")), Value::Text(""),
                                Value::Boolean(true), Value::Text("FreeTDS")}));

  std::string shown = Ok({"show", file_.string()});
  EXPECT_THAT(shown, AllOf(HasSubstr("Row 1\n"), HasSubstr("Row 2 (in use)"), HasSubstr("TDATA2"),
                           HasSubstr(nepali), HasSubstr("Password:   ****"), HasSubstr("(Null)")));
  for (const char* secret : {"Secret 42", "other pass"}) {
    EXPECT_THAT(shown, Not(HasSubstr(secret)));
    EXPECT_THAT(shown, Not(HasSubstr(config::GetEncData(secret))));
  }

  // The other readers agree.
  nlohmann::json dump = testing::MdbReaderDump(file_, "Settings");
  EXPECT_EQ(dump["rows"][1], nlohmann::json({"backup", nepali, config::GetEncData("other pass"), "",
                                             true, "FreeTDS"}));
  EXPECT_EQ(dump["rows"][0][1], nullptr);
  EXPECT_THAT(testing::MdbExport(file_, "Settings"), HasSubstr("\"backup\",\"" + nepali + "\""));

  // Back to row 1: only one row is ever in use.
  Ok({"set", file_.string(), "--use", "1"});
  rs = Read();
  EXPECT_EQ(rs.rows()[0][4], Value::Boolean(true));
  EXPECT_EQ(rs.rows()[1][4], Value::Boolean(false));
}

// Trusting the SQL Server's own certificate is asked for explicitly; only then does the file get
// the yes/no column TrustServerCertificate, and the other rows say no.
TEST_F(SettingsTool, TrustServerCertificateIsWrittenOnlyWhenAskedFor) {
  CreateDefault();
  EXPECT_FALSE(Read().HasField("TrustServerCertificate"));
  Ok({"set", file_.string(), "--add", "--server", "other", "--user", "sa", "--password", "x",
      "--database", "D"});
  Ok({"set", file_.string(), "--row", "1", "--trust-server-certificate", "yes"});
  RecordSet rs = Read();
  ASSERT_TRUE(rs.HasField("TrustServerCertificate"));
  EXPECT_EQ(rs.Field("TrustServerCertificate"), Value::Boolean(true));
  rs.MoveNext();
  EXPECT_EQ(rs.Field("TrustServerCertificate"), Value::Boolean(false));
  EXPECT_THAT(Ok({"show", file_.string()}), HasSubstr("TrustServerCertificate: yes"));
  nlohmann::json dump = testing::MdbReaderDump(file_, "Settings");
  EXPECT_THAT(dump["rows"][0].dump(), HasSubstr("true"));

  Ok({"set", file_.string(), "--row", "1", "--trust-server-certificate", "no"});
  EXPECT_EQ(Read().Field("TrustServerCertificate"), Value::Boolean(false));
  EXPECT_NE(
      Tool({"set", file_.string(), "--row", "1", "--trust-server-certificate", "maybe"}).exit_code,
      0);
}

TEST_F(SettingsTool, CreateRefusesToOverwriteUnlessForced) {
  CreateDefault();
  auto r = Tool({"create", file_.string(), "--server", "s", "--user", "u", "--password", "p",
                 "--database", "d"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_THAT(r.errors, HasSubstr("--force"));
  EXPECT_EQ(Read().rows()[0][0], Value::Text("HOST\\SQLEXPRESS"));
  Ok({"create", file_.string(), "--server", "s", "--user", "u", "--password", "p", "--database",
      "d", "--force"});
  EXPECT_EQ(Read().rows()[0][0], Value::Text("s"));
}

TEST_F(SettingsTool, StorePasswordComesFromTheEnvironment) {
  setenv("DRAVO_SETTINGS_PASSWORD", "custom-pw", 1);
  CreateDefault();
  EXPECT_EQ(Read("custom-pw").RecordCount(), 1);
  EXPECT_THROW(Read("482mq"), Error);
  setenv("DRAVO_SETTINGS_PASSWORD", "wrong-pw", 1);
  auto r = Tool({"show", file_.string()});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_THAT(r.errors, AllOf(HasSubstr("password is wrong"), HasSubstr("DRAVO_SETTINGS_PASSWORD"),
                              Not(HasSubstr("wrong-pw")), Not(HasSubstr("custom-pw"))));
  unsetenv("DRAVO_SETTINGS_PASSWORD");
}

TEST_F(SettingsTool, FailedEditsLeaveTheFileAsItWas) {
  CreateDefault();
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"set", file_.string(), "--row", "2", "--user", "x"}, "rows 1 to 1"},
      {{"set", file_.string(), "--use", "0"}, "rows 1 to 1"},
      {{"set", file_.string()}, "nothing to do"},
      {{"set", file_.string(), "--user", "x"}, "--row N"},
      {{"set", file_.string(), "--row", "1", "--user", std::string(256, 'u')}, "longer than 255"},
      {{"set", file_.string(), "--row", "1", "--password", "\xE0\xA4\xA8"},
       "position 1 cannot be stored"},
      {{"show", (dir_ / "absent.kbx").string()}, "not found"},
      {{"show", (testing::JetFixturesDir() / "access97-jet3.mdb").string()}, "Jet 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto r = Tool(c.args);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_THAT(r.errors, AllOf(HasSubstr("dravo-settings: "), HasSubstr(c.expected)));
  }
  EXPECT_EQ(Read().rows()[0][1], Value::Text("sa"));
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 1) << "a temporary file was left behind";
}

// A file that holds more than table Settings (another table, a query) would lose it on
// rewriting: set refuses and leaves it as it was; show still shows it.
// The store holds the database password: a new one is its owner's alone, and an edit keeps
// the rights and the owner the operator gave it (here as root: another user and group).
TEST_F(SettingsTool, TheFileKeepsItsRightsAndOwner) {
  const mode_t umask_before = umask(0022);
  CreateDefault();
  umask(umask_before);
  struct stat info {};
  ASSERT_EQ(stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  const uid_t owner = root ? 4321 : getuid();
  const gid_t group = root ? 8765 : getgid();
  ASSERT_EQ(chown(file_.c_str(), owner, group), 0);
  Ok({"set", file_.string(), "--row", "1", "--database", "TDATA2"});
  Ok({"set", file_.string(), "--add", "--server", "backup", "--password", "x", "--use", "2"});
  ASSERT_EQ(stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_uid, owner);
  EXPECT_EQ(info.st_gid, group);
  EXPECT_EQ(Read().RecordCount(), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(SettingsTool, SetRefusesToDropOtherObjects) {
  CreateDefault();
  testing::JetBytes bytes = testing::ReadFileBytes(file_);
  testing::JetAddCatalogEntry(bytes, "Monthly totals", 5);
  testing::JetAddCatalogEntry(bytes, "Ledger", 1, 4);
  testing::WriteFileBytes(file_, bytes);
  auto r = Tool({"set", file_.string(), "--row", "1", "--user", "other"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.errors, AllOf(HasSubstr("query \"Monthly totals\""), HasSubstr("table \"Ledger\""),
                              HasSubstr("would lose them"), HasSubstr("Access")));
  EXPECT_EQ(testing::ReadFileBytes(file_), bytes);
  EXPECT_THAT(Ok({"show", file_.string()}), HasSubstr("UserName:   sa"));
}

// Hundreds of damaged copies of a settings store: show ends with 0 or with 1 and a message
// naming the file, never by a signal.
TEST_F(SettingsTool, ShowSurvivesDamagedFiles) {
  CreateDefault();
  for (int i = 0; i < 6; ++i) {
    Ok({"set", file_.string(), "--add", "--server", "server " + std::to_string(i), "--user", "u",
        "--password", "p", "--database", std::string(40, 'd')});
  }
  testing::JetBytes base = testing::ReadFileBytes(file_);
  std::mt19937 random(7);
  int failed = 0;
  for (int i = 0; i < 300; ++i) {
    testing::WriteFileBytes(file_, testing::JetMutate(base, random, i));
    auto r = Tool({"show", file_.string()});
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1)
        << "mutation " << i << " ended with " << r.exit_code << ": " << r.errors;
    if (r.exit_code == 1) {
      EXPECT_THAT(r.errors, AllOf(HasSubstr("dravo-settings: "), HasSubstr("Settings.kbx")))
          << "mutation " << i;
      ++failed;
    }
  }
  EXPECT_GT(failed, 30);
}

TEST_F(SettingsTool, HelpExplainsTheCommandsAndThePasswordSetting) {
  std::string help = Ok({"--help"});
  EXPECT_THAT(help, AllOf(HasSubstr("create"), HasSubstr("show"), HasSubstr("set"),
                          HasSubstr("DRAVO_SETTINGS_PASSWORD")));
  EXPECT_THAT(Ok({"set", "--help"}),
              AllOf(HasSubstr("--row"), HasSubstr("--add"), HasSubstr("--use")));
}

}  // namespace
}  // namespace dravo
