// The Windows build under Wine, as an operator runs it: dravo.exe reaches a throw-away
// PostgreSQL and a SQLite file through Wine's ODBC bridge to this machine's drivers, posts to
// the IRD sandbox over HTTPS with the sandbox's own CA (--ca-file), and shows its window on a
// virtual desktop under Xvfb; its Settings.kbx is written by dravo-settings.exe into a folder
// named in Devanagari. The Linux dravo runs the same scenario for comparison.
//
// Needs DRAVO_WIN32_BUILD_DIR (the Windows build tree), WINEPREFIX and a display: scripts/test
// sets them, with a display for Wine alone (DRAVO_WINE_DISPLAY; else DISPLAY is used), so that
// the windows of these tests never meet those of the Linux window tests. The prefix is prepared
// by tests/windows/prepare-wine-prefix.
//
// Map: Screenshot and Site (a database, a sandbox and a Settings.kbx for one company); the
// whole job against PostgreSQL and SQLite; the window; no wininet.dll and no network; trust
// (a server outside the CA file, the CA file alone); dravo doctor; time-outs; the Windows
// service and the installer in both modes; options on the console.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "support/services/child_process.h"
#include "support/doubles/environment.h"
#include "support/services/sandbox_process.h"
#include "support/services/test_databases.h"
#include "support/doubles/test_env.h"

namespace dravo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StrCaseEq;
using namespace std::chrono_literals;

// A folder name outside every ANSI code page: the paths must stay UTF-16 on Windows.
constexpr const char* kDevanagariFolder = "सेटिङ फोल्डर";
constexpr int kProbeWaitMs = 30000;

fs::path Win32BuildDir() { return Env("DRAVO_WIN32_BUILD_DIR"); }

// Why dravo.exe cannot be run here, or "".
std::string WhyWineCannotRun() {
  if (Win32BuildDir().empty())
    return "DRAVO_WIN32_BUILD_DIR is not set (scripts/test builds the Windows tree and sets it)";
  if (!fs::exists(Win32BuildDir() / "dravo.exe"))
    return "no dravo.exe in " + Win32BuildDir().string();
  if (Env("WINEPREFIX").empty()) return "WINEPREFIX is not set (scripts/test makes one per run)";
  if (Env("DRAVO_WINE_DISPLAY").empty() && Env("DISPLAY").empty())
    return "no display for the window (scripts/test starts Xvfb)";
  return "";
}

// A Windows program of the Windows tree, run under Wine.
std::vector<std::string> UnderWine(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), {DRAVO_WINE_RUN, (Win32BuildDir() / program).string()});
  return args;
}

// How a Windows program names a file of this machine: Wine's drive Z: is the root.
std::string WindowsPath(const fs::path& path) {
  std::string text = "Z:" + path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// Wine matches only DNS names in server certificates; the sandbox's is for localhost too.
std::string ByName(std::string url) {
  return std::regex_replace(url, std::regex("127\\.0\\.0\\.1"), "localhost");
}

void PrepareWinePrefix() {
  CommandResult prepared =
      RunCommand({(SourceDir() / "tests" / "windows" / "prepare-wine-prefix").string()});
  if (prepared.exit_code != 0)
    throw Error("preparing the Wine prefix failed: " + prepared.output + prepared.errors);
}

// The window_probe tool of the Windows tree (tests/windows/window_probe.cpp).
CommandResult Probe(std::vector<std::string> args) {
  return RunCommand(UnderWine("tests/windows/window_probe.exe", std::move(args)));
}

// "key=value" fields of a probe's line.
std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> fields;
  std::istringstream words(line);
  for (std::string word; words >> word;) {
    const auto equals = word.find('=');
    if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return fields;
}

// "1,2,3" as numbers; empty when any part is not a number (a probe's "none").
std::vector<int> Numbers(const std::string& list) {
  std::vector<int> numbers;
  std::istringstream in(list);
  for (std::string part; std::getline(in, part, ',');) {
    int number = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (error != std::errc() || end != part.data() + part.size()) return {};
    numbers.push_back(number);
  }
  return numbers;
}

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// The screen of the X display as one picture, and its pixels.
class Screenshot {
 public:
  explicit Screenshot(const fs::path& png) : png_(png) {
    CommandResult shot = RunCommand({"import", "-window", "root", png.string()});
    if (shot.exit_code != 0) throw Error("screenshot failed: " + shot.errors);
  }
  // The pixels of a rectangle, row by row.
  std::vector<Rgb> Pixels(int left, int top, int width, int height) const {
    CommandResult raw = RunCommand({"convert", png_.string(), "-crop",
                                    std::to_string(width) + "x" + std::to_string(height) + "+" +
                                        std::to_string(left) + "+" + std::to_string(top),
                                    "+repage", "-depth", "8", "rgb:-"});
    std::vector<Rgb> pixels;
    for (std::size_t i = 0; i + 2 < raw.output.size(); i += 3)
      pixels.push_back({static_cast<unsigned char>(raw.output[i]),
                        static_cast<unsigned char>(raw.output[i + 1]),
                        static_cast<unsigned char>(raw.output[i + 2])});
    return pixels;
  }
  int Count(Rgb colour, int left, int top, int width, int height) const {
    auto pixels = Pixels(left, top, width, height);
    return static_cast<int>(std::count(pixels.begin(), pixels.end(), colour));
  }
  template <typename Predicate>
  int CountIf(Predicate predicate, int left, int top, int width, int height) const {
    auto pixels = Pixels(left, top, width, height);
    return static_cast<int>(std::count_if(pixels.begin(), pixels.end(), predicate));
  }

 private:
  fs::path png_;
};

StagedBill Bill(const std::string& invoice, std::int64_t voucher) {
  StagedBill bill;
  bill.Invoice_Number = invoice;
  bill.Voucher_No = voucher;
  return bill;
}

StagedReturn Return(const std::string& reference, std::int64_t voucher) {
  StagedReturn row;
  row.Ref_Invoice_Number = reference;
  row.credit_note_number = "CN-" + reference;
  row.Voucher_No = voucher;
  return row;
}

// One installation: a database with the staging schema, a sandbox over HTTPS that knows the
// account, a folder (named in Devanagari) holding Settings.kbx, the journal and the log.
struct Site {
  Site(TestTarget target, const std::string& name) {
    database = TestDatabase::Create(target);
    database->InsertUrlAccount(kStagedUser, kStagedPassword);
    SandboxOptions options;
    options.https = true;
    options.accounts = {StagedSandboxAccount()};
    sandbox = std::make_unique<SandboxProcess>(options);
    folder = MakeTempDir("dravo-wine-" + name) / kDevanagariFolder;
    fs::create_directories(folder);
    settings = folder / "Settings.kbx";
  }

  // The settings store, written by the Windows dravo-settings.exe (password on standard input).
  void WriteSettingsWithWindowsTool() {
    const SettingsValues v = database->settings();
    CommandResult created = RunCommand(
        UnderWine("tools/dravo-settings/dravo-settings.exe",
                  {"create", WindowsPath(settings), "--driver", v.driver, "--server", v.server,
                   "--user", v.user, "--database", v.database, "--password-stdin"}),
        v.password + "\n");
    ASSERT_EQ(created.exit_code, 0) << created.output << created.errors;
    EXPECT_THAT(created.output, HasSubstr(kDevanagariFolder));
    ASSERT_TRUE(fs::exists(settings));
  }
  void WriteSettingsWithLinuxTool() { CreateSettingsFile(settings, database->settings()); }

  // dravo.exe's arguments; `url` defaults to the sandbox by name.
  std::vector<std::string> WindowsArgs(std::vector<std::string> more = {}) const {
    std::vector<std::string> args{"--settings", WindowsPath(settings),
                                  "--ird-url",  ByName(sandbox->BaseUrl()),
                                  "--ca-file",  WindowsPath(sandbox->CaFile()),
                                  "--log-file", WindowsPath(folder / "dravo.log")};
    for (auto& a : NetworkArgs()) args.push_back(a);
    for (auto& a : more) args.push_back(a);
    return args;
  }

  long Pending() {
    return database->admin().Query("SELECT 1 FROM SP WHERE Response_Code = 0").RecordCount() +
           database->admin().Query("SELECT 1 FROM SR WHERE Response_Code = 0").RecordCount();
  }
  bool WaitUntilNothingPending() {
    for (int i = 0; i < 600 && Pending() > 0; ++i) std::this_thread::sleep_for(100ms);
    return Pending() == 0;
  }

  // "bill <invoice_number>" / "return <ref_invoice_number>" of each posting, in order.
  std::vector<std::string> Postings() const {
    std::vector<std::string> postings;
    for (const auto& request : sandbox->Requests()) {
      const auto body = nlohmann::json::parse(request["body"].get<std::string>());
      postings.push_back(request["path"] == "/api/bill"
                             ? "bill " + body["invoice_number"].get<std::string>()
                             : "return " + body["ref_invoice_number"].get<std::string>());
    }
    return postings;
  }
  std::vector<std::string> Bodies() const {
    std::vector<std::string> bodies;
    for (const auto& request : sandbox->Requests())
      bodies.push_back(request["body"].get<std::string>());
    return bodies;
  }
  // "<key>=<Response_Code>/<IsRealTime>" of every row of a table.
  std::vector<std::string> WriteBacks(const std::string& table, const std::string& key) {
    RecordSet rows = database->admin().Query("SELECT " + key + ", Response_Code, IsRealTime FROM " +
                                             table + " ORDER BY " + key);
    std::vector<std::string> out;
    for (; !rows.Eof(); rows.MoveNext())
      out.push_back(rows.Field(0).ToText() + "=" + std::to_string(rows.Field(1).ToInteger()) + "/" +
                    (rows.Field(2).AsBoolean() ? "1" : "0"));
    return out;
  }
  std::vector<std::string> Masters() {
    RecordSet rows =
        database->admin().Query("SELECT Voucher_No, Sync_With_IRD FROM Master ORDER BY Voucher_No");
    std::vector<std::string> out;
    for (; !rows.Eof(); rows.MoveNext())
      out.push_back(std::to_string(rows.Field(0).ToInteger()) + "=" +
                    std::to_string(rows.Field(1).ToInteger()));
    return out;
  }
  std::string Log() const {
    CommandResult log = RunCommand({"cat", (folder / "dravo.log").string()});
    return log.output;
  }

  std::unique_ptr<TestDatabase> database;
  std::unique_ptr<SandboxProcess> sandbox;
  fs::path folder;
  fs::path settings;
};

// Three bills in the order of their voucher numbers 7, 3, 5, a return of bill 3 (accepted in
// the tick that posts bill 3) and one of bill 7 (answered 105: its bill is not yet known).
void StageTheScenario(TestDatabase& database) {
  for (int voucher : {7, 3, 5})
    database.InsertBill(Bill("INV-" + std::to_string(voucher), voucher));
  database.InsertReturn(Return("INV-3", 30));
  database.InsertReturn(Return("INV-7", 31));
  for (int voucher : {3, 5, 7, 30, 31}) database.InsertMaster(voucher);
}

class WineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!WhyWineCannotRun().empty()) return;
    // Every Wine program, the screenshots and the probe below use this display.
    if (!Env("DRAVO_WINE_DISPLAY").empty()) SetEnvironment("DISPLAY", Env("DRAVO_WINE_DISPLAY"));
    PrepareWinePrefix();
  }
  void SetUp() override {
    const std::string why = WhyWineCannotRun();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  // Runs dravo.exe with its window until the status window is there.
  std::unique_ptr<ChildProcess> StartWithWindow(
      const Site& site, std::vector<std::pair<std::string, std::string>> env = {}) {
    auto dravo =
        std::make_unique<ChildProcess>(UnderWine("dravo.exe", site.WindowsArgs()),
                                       site.folder.parent_path() / "out.txt", std::move(env));
    return dravo;
  }
  // Closes the window as its close button does; dravo.exe then ends with 0.
  void CloseAndExpectACleanEnd(ChildProcess& dravo, const Site& site) {
    CommandResult closed = Probe({"close", std::to_string(kProbeWaitMs)});
    EXPECT_EQ(closed.exit_code, 0) << "no status window to close: " << dravo.Output();
    EXPECT_EQ(dravo.WaitFor(30s), 0) << dravo.Output();
    EXPECT_THAT(site.Log(), HasSubstr("dravo stopped"));
  }
};

class WineDatabaseTest : public WineTest, public ::testing::WithParamInterface<TestTarget> {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    if (IsSkipped()) return;
    const std::string why = TestDatabase::UnavailableReason(GetParam());
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

// The whole job, the same as on Linux: the order of the postings, their bodies byte for byte,
// the answers written back, the lock restored; on one kept connection, with no header of the
// program's own beyond the two it sets.
TEST_P(WineDatabaseTest, DoesTheWholeJobAsTheLinuxProgramDoes) {
  Site windows(GetParam(), "windows");
  windows.WriteSettingsWithWindowsTool();
  StageTheScenario(*windows.database);
  auto dravo = StartWithWindow(windows);
  ASSERT_TRUE(windows.WaitUntilNothingPending()) << dravo->Output() << windows.Log();
  CloseAndExpectACleanEnd(*dravo, windows);

  EXPECT_THAT(windows.Postings(), ElementsAre("bill INV-3", "return INV-3", "return INV-7",
                                              "bill INV-5", "bill INV-7"));
  EXPECT_THAT(windows.WriteBacks("SP", "Invoice_Number"),
              ElementsAre("INV-3=200/0", "INV-5=200/0", "INV-7=200/0"));
  EXPECT_THAT(windows.WriteBacks("SR", "Ref_Invoice_Number"),
              ElementsAre("INV-3=200/0", "INV-7=105/0"));
  EXPECT_THAT(windows.Masters(), ElementsAre("3=1", "5=1", "7=1", "30=1", "31=0"));
  // The tables are locked again: another writer is refused.
  EXPECT_THROW(windows.database->InsertBill(Bill("INV-9", 9)), Error);

  std::set<int> connections;
  for (const auto& request : windows.sandbox->Requests()) {
    connections.insert(request["connection"].get<int>());
    const auto& headers = request["headers"];
    ASSERT_GE(headers.size(), 2u);
    EXPECT_EQ(headers[0], nlohmann::json::array({"cache-control", "no-cache"}));
    EXPECT_EQ(headers[1], nlohmann::json::array({"Content-Type", "application/json"}));
    for (const auto& header : headers) {
      const std::string name = header[0];
      EXPECT_THAT(name, Not(AnyOf(StrCaseEq("User-Agent"), StrCaseEq("Accept"),
                                  StrCaseEq("Authorization"), StrCaseEq("Expect"))));
    }
  }
  EXPECT_EQ(connections.size(), 1u) << "the postings share one kept connection";

  const std::string log = windows.Log();
  EXPECT_THAT(log, HasSubstr("database set: "));
  EXPECT_THAT(log, Not(HasSubstr(kStagedPassword)));
  if (!windows.database->settings().password.empty()) {
    EXPECT_THAT(log, Not(HasSubstr(windows.database->settings().password)));
  }
  EXPECT_TRUE(fs::exists(windows.folder / "dravo-answers.journal"));

  // The Linux program on a twin installation posts the same bodies.
  Site linux(GetParam(), "linux");
  linux.WriteSettingsWithLinuxTool();
  StageTheScenario(*linux.database);
  std::vector<std::string> args{BuiltBinary("dravo").string(),
                                "--headless",
                                "--settings",
                                linux.settings.string(),
                                "--ird-url",
                                linux.sandbox->BaseUrl(),
                                "--ca-file",
                                linux.sandbox->CaFile().string()};
  for (auto& a : NetworkArgs()) args.push_back(a);
  ChildProcess linux_dravo(args, linux.folder.parent_path() / "out.txt");
  ASSERT_TRUE(linux.WaitUntilNothingPending()) << linux_dravo.Output();
  linux_dravo.Signal(SIGTERM);
  EXPECT_EQ(linux_dravo.WaitFor(30s), 0);
  EXPECT_EQ(windows.Bodies(), linux.Bodies());
  EXPECT_EQ(windows.WriteBacks("SP", "Invoice_Number"), linux.WriteBacks("SP", "Invoice_Number"));
  EXPECT_EQ(windows.WriteBacks("SR", "Ref_Invoice_Number"),
            linux.WriteBacks("SR", "Ref_Invoice_Number"));
}

DRAVO_INSTANTIATE_FOR_DATABASES(WineDatabaseTest);

// The window as laid out in twips: client area 5295 x 1200 (353 x 80 pixels), 130 twips
// (8.67 pixels) from the right and 660 twips (44 pixels) from the bottom of the whole screen,
// its title and icon, Label1 olive at 360,240 and LblDatbase orange-red at 2010,720.
TEST_F(WineTest, TheWindowIsPlacedSizedAndLabelledAsLaidOut) {
  Site site(TestTarget::Sqlite, "window");
  site.WriteSettingsWithWindowsTool();
  auto dravo = StartWithWindow(site);
  CommandResult probed = Probe({"window", std::to_string(kProbeWaitMs)});
  ASSERT_EQ(probed.exit_code, 0) << dravo->Output();
  auto fields = Fields(probed.output);
  const std::vector<int> outer = Numbers(fields["outer"]);
  const std::vector<int> client = Numbers(fields["client"]);
  const std::vector<int> screen = Numbers(fields["screen"]);
  ASSERT_EQ(outer.size(), 4u);
  ASSERT_EQ(client.size(), 4u);
  ASSERT_EQ(screen.size(), 2u);
  EXPECT_EQ(screen, (std::vector<int>{1280, 800}));
  EXPECT_EQ(client[2], 353);
  EXPECT_EQ(client[3], 80);
  EXPECT_NEAR(screen[0] - outer[2], 130 / 15.0, 1.0);
  EXPECT_EQ(screen[1] - outer[3], 660 / 15);
  EXPECT_EQ(fields["title"], "Dravo");

  // The label shows the database once the first tick ran.
  std::this_thread::sleep_for(1s);
  const fs::path png = site.folder.parent_path() / "window.png";
  Screenshot shot(png);
  std::fprintf(stderr, "note: screenshot of the window: %s\n", png.c_str());
  const int x = client[0], y = client[1];
  const Rgb olive{128, 128, 0}, orange_red{192, 64, 0};
  EXPECT_GT(shot.Count(olive, x + 24, y + 16, 301, 18), 20) << png;
  EXPECT_GT(shot.Count(orange_red, x + 134, y + 48, 219, 12), 20) << png;
  // Each colour is in its own label's box and nowhere else in the window.
  const int olive_everywhere = shot.Count(olive, x, y, 353, 80);
  EXPECT_EQ(olive_everywhere, shot.Count(olive, x + 24, y + 16, 301, 18)) << png;
  const int orange_everywhere = shot.Count(orange_red, x, y, 353, 80);
  EXPECT_EQ(orange_everywhere, shot.Count(orange_red, x + 134, y + 48, 219, 12)) << png;
  // The program's own icon (olive, from its resources) at the left of the title bar.
  EXPECT_GT(shot.Count(olive, outer[0], outer[1], 28, y - outer[1]), 30) << png;

  // The close box asks first: No keeps it running, Yes ends it, logged as a warning.
  const std::string question =
      "text=Stop reporting bills to the IRD? Bills made meanwhile wait until Dravo runs again.";
  ASSERT_EQ(Probe({"close-box", std::to_string(kProbeWaitMs)}).exit_code, 0);
  CommandResult no = Probe({"answer", "Dravo", "no", std::to_string(kProbeWaitMs)});
  ASSERT_EQ(no.exit_code, 0) << dravo->Output();
  EXPECT_THAT(no.output, HasSubstr(question));
  EXPECT_EQ(dravo->WaitFor(2s), std::nullopt) << "ended although the answer was No";
  ASSERT_EQ(Probe({"close-box", std::to_string(kProbeWaitMs)}).exit_code, 0);
  CommandResult yes = Probe({"answer", "Dravo", "yes", std::to_string(kProbeWaitMs)});
  ASSERT_EQ(yes.exit_code, 0) << dravo->Output();
  EXPECT_EQ(dravo->WaitFor(30s), 0) << dravo->Output();
  EXPECT_THAT(site.Log(), HasSubstr("warning stopped by the user"));
  EXPECT_THAT(site.Log(), HasSubstr("dravo stopped"));
}

// Without wininet.dll the connectivity check shows the failure in a stop-icon box titled
// "Wininet.dll"; the tick answers offline and the program goes on, posting nothing.
TEST_F(WineTest, WithoutWininetTheStopBoxIsShownAndNothingIsPosted) {
  Site site(TestTarget::Sqlite, "wininet");
  site.WriteSettingsWithWindowsTool();
  site.database->InsertBill(Bill("INV-1", 1));
  auto dravo = StartWithWindow(site, {{"WINEDLLOVERRIDES", "wininet=d"}});
  const fs::path png = site.folder.parent_path() / "message-box.png";
  std::unique_ptr<Screenshot> shot;
  // The probe presses OK at once; the screenshot is taken while the next tick's box is up.
  CommandResult box = Probe({"message-box", "Wininet.dll", std::to_string(kProbeWaitMs)});
  ASSERT_EQ(box.exit_code, 0) << dravo->Output();
  EXPECT_THAT(box.output, HasSubstr("text=wininet.dll could not be loaded"));
  std::this_thread::sleep_for(1s);
  shot = std::make_unique<Screenshot>(png);
  const std::vector<int> icon = Numbers(Fields(box.output)["icon"]);
  ASSERT_EQ(icon.size(), 4u) << box.output;
  // The critical-stop icon: a red disc.
  auto red = [](const Rgb& p) { return p.r >= 180 && p.g <= 100 && p.b <= 100; };
  EXPECT_GT(shot->CountIf(red, icon[0], icon[1], icon[2], icon[3]), 100) << png;
  // The next tick asks again.
  CommandResult again = Probe({"message-box", "Wininet.dll", std::to_string(kProbeWaitMs)});
  EXPECT_EQ(again.exit_code, 0);
  CloseAndExpectACleanEnd(*dravo, site);
  EXPECT_THAT(site.sandbox->Requests(), IsEmpty());
  EXPECT_EQ(site.Pending(), 1);
}

// Without a network (a network namespace of its own, with a Wine server of its own on a copy of
// the prefix: Wine asks the system through that server) InternetGetConnectedStateEx answers
// false: the tick selects and posts nothing, and says why.
TEST_F(WineTest, WithoutANetworkNothingIsSelected) {
  if (RunCommand({"unshare", "-n", "true"}).exit_code != 0)
    GTEST_SKIP() << "no network namespace can be made here (unshare -n needs root)";
  Site site(TestTarget::Sqlite, "offline");
  site.WriteSettingsWithWindowsTool();
  site.database->InsertBill(Bill("INV-1", 1));
  const fs::path prefix = site.folder.parent_path() / "prefix";
  ASSERT_EQ(RunCommand({"cp", "-a", Env("WINEPREFIX"), prefix.string()}).exit_code, 0);
  std::vector<std::string> args{"/usr/bin/unshare", "-n", "/usr/bin/env",
                                "WINEPREFIX=" + prefix.string()};
  for (auto& a :
       UnderWine("dravo.exe", {"--headless", "--once", "--settings", WindowsPath(site.settings),
                               "--ird-url", ByName(site.sandbox->BaseUrl()), "--log-file",
                               WindowsPath(site.folder / "dravo.log")}))
    args.push_back(a);
  ChildProcess dravo(args, site.folder.parent_path() / "out.txt");
  const auto exit_code = dravo.WaitFor(120s);
  RunCommand({"env", "WINEPREFIX=" + prefix.string(), "wineserver", "-k"});
  EXPECT_EQ(exit_code, 1) << dravo.Output();
  EXPECT_THAT(site.Log(), HasSubstr("the cycle did not do its work: no network connection"));
  EXPECT_EQ(site.Pending(), 1);
  fs::remove_all(prefix);
}

// A server whose certificate is not from the CA file is refused before the body, which holds
// the password, is sent: the sandbox never receives the posting.
TEST_F(WineTest, AServerOutsideTheCaFileNeverReceivesTheBody) {
  Site site(TestTarget::Sqlite, "ca");
  site.WriteSettingsWithWindowsTool();
  site.database->InsertBill(Bill("INV-1", 1));
  SandboxOptions other;
  other.https = true;
  SandboxProcess other_ca(other);  // its CA signed nothing the first sandbox shows
  std::vector<std::string> args = site.WindowsArgs({"--headless", "--once"});
  args[std::find(args.begin(), args.end(), "--ca-file") - args.begin() + 1] =
      WindowsPath(other_ca.CaFile());
  ChildProcess dravo(UnderWine("dravo.exe", args), site.folder.parent_path() / "out.txt");
  EXPECT_EQ(dravo.WaitFor(60s), 1) << dravo.Output();
  EXPECT_THAT(site.Log(), HasSubstr("not issued by a CA in that file"));
  EXPECT_THAT(site.sandbox->Requests(), IsEmpty());
  EXPECT_EQ(site.Pending(), 1);
}

// The certificates of a PEM file among the Wine prefix's trusted root CAs while the object
// lives (tests/windows/trust_store.cpp): the prefix is this run's own, never the machine's.
class TrustedBySystem {
 public:
  explicit TrustedBySystem(const fs::path& pem) : pem_(pem) {
    CommandResult added = Run("add");
    if (added.exit_code != 0) throw Error("trust_store add failed: " + added.errors);
  }
  ~TrustedBySystem() { Run("remove"); }

 private:
  CommandResult Run(const char* what) const {
    return RunCommand(UnderWine("tests/windows/trust_store.exe", {what, WindowsPath(pem_)}));
  }
  fs::path pem_;
};

// With --ca-file that file is the only trust: a server whose CA the system's store trusts is
// refused before it gets the body. Without --ca-file the same server is posted to, which shows
// that the store does trust it.
TEST_F(WineTest, ACaFileReplacesTheSystemsStore) {
  Site site(TestTarget::Sqlite, "store");
  site.WriteSettingsWithWindowsTool();
  site.database->InsertBill(Bill("INV-1", 1));
  SandboxOptions options;
  options.https = true;
  options.accounts = {StagedSandboxAccount()};
  SandboxProcess system_trusted(options);
  TrustedBySystem trusted(system_trusted.CaFile());
  std::vector<std::string> pinned = site.WindowsArgs({"--headless", "--once"});
  pinned[std::find(pinned.begin(), pinned.end(), "--ird-url") - pinned.begin() + 1] =
      ByName(system_trusted.BaseUrl());
  ChildProcess refused(UnderWine("dravo.exe", pinned), site.folder.parent_path() / "pinned.txt");
  EXPECT_EQ(refused.WaitFor(60s), 1) << refused.Output();
  EXPECT_THAT(site.Log(), HasSubstr("not issued by a CA in that file"));
  EXPECT_THAT(system_trusted.Requests(), IsEmpty());
  EXPECT_EQ(site.Pending(), 1);

  std::vector<std::string> system = pinned;
  const auto ca = std::find(system.begin(), system.end(), "--ca-file");
  system.erase(ca, ca + 2);
  ChildProcess posted(UnderWine("dravo.exe", system), site.folder.parent_path() / "system.txt");
  EXPECT_EQ(posted.WaitFor(60s), 0) << posted.Output() << site.Log();
  EXPECT_EQ(system_trusted.Requests().size(), 1u);
  EXPECT_EQ(site.Pending(), 0);
}

// dravo.exe doctor: the whole set-up passes, the IRD check is a handshake with the CA file's
// trust behind one HEAD / without a body; with another CA the same check fails and no body
// goes out either.
TEST_F(WineTest, DoctorChecksTheSetUpWithTheCaFileAndSendsNoBody) {
  Site site(TestTarget::Sqlite, "doctor");
  site.WriteSettingsWithWindowsTool();
  site.database->InsertBill(Bill("INV-1", 1));
  auto doctor = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"doctor", "--json"});
    CommandResult result = RunCommand(UnderWine("dravo.exe", args));
    EXPECT_TRUE(nlohmann::json::accept(result.output)) << result.output << result.errors;
    nlohmann::json ird;
    if (nlohmann::json::accept(result.output)) {
      const nlohmann::json report = nlohmann::json::parse(result.output);
      for (const auto& check : report["checks"])
        if (check["check"] == "IRD address") ird = check;
    }
    return std::pair{result, ird};
  };
  const auto [good, good_ird] = doctor(site.WindowsArgs());
  EXPECT_EQ(good.exit_code, 0) << good.output << good.errors;
  EXPECT_EQ(good_ird["status"], "ok") << good_ird;
  EXPECT_THAT(good_ird["detail"].get<std::string>(),
              HasSubstr("one HEAD / without a body sent, its answer not read"));

  SandboxOptions other;
  other.https = true;
  SandboxProcess other_ca(other);
  std::vector<std::string> args = site.WindowsArgs();
  args[std::find(args.begin(), args.end(), "--ca-file") - args.begin() + 1] =
      WindowsPath(other_ca.CaFile());
  const auto [bad, bad_ird] = doctor(args);
  EXPECT_EQ(bad.exit_code, 1) << bad.output;
  EXPECT_EQ(bad_ird["status"], "failed") << bad_ird;
  EXPECT_THAT(bad_ird["detail"].get<std::string>(), HasSubstr("not issued by a CA in that file"));

  for (const auto& request : site.sandbox->Requests()) {
    EXPECT_EQ(request["method"], "HEAD") << request;
    EXPECT_EQ(request["body"], "") << request;
  }
  EXPECT_EQ(site.Pending(), 1);
}

// An answer that never comes ends the posting at the total time-out; the bill stays pending.
TEST_F(WineTest, AnAnswerThatNeverComesEndsAtTheTimeOut) {
  Site site(TestTarget::Sqlite, "timeout");
  site.WriteSettingsWithWindowsTool();
  site.database->InsertBill(Bill("INV-1", 1));
  site.sandbox->SetFault({{"fault", "hang"}});
  ChildProcess dravo(
      UnderWine("dravo.exe", site.WindowsArgs({"--headless", "--once", "--timeout", "2000"})),
      site.folder.parent_path() / "out.txt");
  EXPECT_EQ(dravo.WaitFor(60s), 1) << dravo.Output();
  EXPECT_THAT(site.Log(), HasSubstr("timed out"));
  EXPECT_EQ(site.Pending(), 1);
}

// The installer that scripts/package-windows put into the Windows tree, or an empty path.
fs::path Installer() {
  for (const auto& entry : fs::directory_iterator(Win32BuildDir())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("dravo-setup-", 0) == 0 && entry.path().extension() == ".exe")
      return entry.path();
  }
  return {};
}

// This machine's path of a path in the Wine prefix ("C:\users\..." -> $WINEPREFIX/drive_c/...).
fs::path InPrefix(std::string windows_path) {
  std::replace(windows_path.begin(), windows_path.end(), '\\', '/');
  return fs::path(Env("WINEPREFIX")) / "drive_c" / windows_path.substr(3);
}

// Runs the installer (or the uninstaller) to its end. Its output goes to a file, not a pipe: a
// program it starts (the agent, again after an upgrade) would hold a pipe open for its life.
int RunSetup(const fs::path& program, std::vector<std::string> args, const fs::path& output) {
  args.insert(args.begin(), {DRAVO_WINE_RUN, program.string()});
  ChildProcess setup(args, output);
  return setup.WaitFor(180s).value_or(-1);
}

// The state word of `sc query NAME` (RUNNING, STOPPED, ...), or "" when there is no such service.
std::string ServiceStateOf(const std::string& name) {
  CommandResult query = RunCommand({DRAVO_WINE_RUN, "sc", "query", name});
  std::smatch state;
  if (!std::regex_search(query.output, state, std::regex("STATE\\s*:\\s*\\d+\\s+(\\w+)")))
    return "";
  return state[1];
}

bool WaitForServiceState(const std::string& name, const std::string& state) {
  for (int i = 0; i < 240 && ServiceStateOf(name) != state; ++i) std::this_thread::sleep_for(250ms);
  return ServiceStateOf(name) == state;
}

std::string FileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WaitForText(const fs::path& file, const std::string& text) {
  for (int i = 0; i < 240 && FileText(file).find(text) == std::string::npos; ++i)
    std::this_thread::sleep_for(250ms);
  return FileText(file).find(text) != std::string::npos;
}

// An installation of the Windows service from nothing, the way an administrator makes one:
// a silent install /SERVICE, the service's options and its settings, a second company beside
// it, stops, and a silent uninstall that keeps the settings, journal and logs. The service
// never has the production address and settings at once: without settings it idles.
TEST_F(WineTest, TheServiceRunsUnattendedForTwoCompaniesAndTheUninstallKeepsItsFiles) {
  const fs::path installer = Installer();
  if (installer.empty())
    GTEST_SKIP() << "no dravo-setup-*.exe in the Windows tree (scripts/package-windows)";
  const fs::path folder = InPrefix("C:\\Program Files\\Dravo");
  const fs::path data = InPrefix("C:\\ProgramData\\Dravo");
  fs::remove_all(folder);  // what an earlier run in this prefix kept
  fs::remove_all(data);
  Site a(TestTarget::Sqlite, "service-a");
  a.database->InsertBill(Bill("A-1", 1));
  const fs::path out = a.folder.parent_path() / "setup.txt";

  ASSERT_EQ(RunSetup(installer, {"/S", "/SERVICE"}, out), 0) << FileText(out);
  ASSERT_TRUE(WaitForServiceState("Dravo", "RUNNING")) << FileText(out);
  ASSERT_TRUE(WaitForText(data / "dravo.log", "starting as a service")) << FileText(out);
  // The Start menu of every user opens the settings window (dravo-settings.exe, no arguments).
  const fs::path settings_entry =
      InPrefix("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Dravo settings.lnk");
  EXPECT_TRUE(fs::exists(settings_entry)) << FileText(out);
  EXPECT_TRUE(fs::exists(data / "status" / "status.json"));
  EXPECT_NE(RunCommand({DRAVO_WINE_RUN, "reg", "query",
                        "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "Dravo"})
                .exit_code,
            0)
      << "a service install has no log-on entry";

  // The service's own options (the sandbox), then its settings; started again, it posts.
  std::vector<std::string> install{DRAVO_WINE_RUN,      (folder / "dravo.exe").string(),
                                   "--install-service", "",
                                   "--ird-url",         ByName(a.sandbox->BaseUrl()),
                                   "--ca-file",         WindowsPath(a.sandbox->CaFile())};
  for (auto& arg : NetworkArgs()) install.push_back(arg);
  CommandResult reinstalled = RunCommand(install);
  ASSERT_EQ(reinstalled.exit_code, 0) << reinstalled.output << reinstalled.errors;
  EXPECT_THAT(reinstalled.output, HasSubstr("service Dravo installed and started"));
  ASSERT_TRUE(WaitForServiceState("Dravo", "RUNNING"));
  EXPECT_THAT(reinstalled.output, HasSubstr(" --service "));
  ASSERT_TRUE(WaitForText(data / "dravo.log", "looking at the settings again"));
  auto starts = [&] {
    const std::string log = FileText(data / "dravo.log");
    std::size_t count = 0;
    for (auto at = log.find("starting as a service"); at != std::string::npos;
         at = log.find("starting as a service", at + 1))
      ++count;
    return count;
  };
  CreateSettingsFile(data / "Settings.kbx", a.database->settings());
  // The service under Wine stops refreshing its status file a moment after a start without
  // settings (not understood yet), so it is started again here; the agent run by hand takes
  // new settings up by itself (AnAgentStartedWithoutSettingsWorksOnceTheyAreSaved on Linux).
  ASSERT_EQ(RunCommand({DRAVO_WINE_RUN, "sc", "stop", "Dravo"}).exit_code, 0);
  ASSERT_TRUE(WaitForServiceState("Dravo", "STOPPED"));
  ASSERT_EQ(RunCommand({DRAVO_WINE_RUN, "sc", "start", "Dravo"}).exit_code, 0);
  ASSERT_TRUE(a.WaitUntilNothingPending()) << FileText(data / "dravo.log");
  EXPECT_THAT(a.Postings(), ElementsAre("bill A-1"));
  EXPECT_TRUE(fs::exists(data / "dravo-answers.journal"));
  EXPECT_THAT(FileText(data / "dravo.log"), HasSubstr("posted SP A-1"));

  // The operator's tools find %ProgramData%\Dravo\Settings.kbx without being told.
  CommandResult status =
      RunCommand({DRAVO_WINE_RUN, (folder / "dravo.exe").string(), "status", "--json"});
  EXPECT_EQ(status.exit_code, 0) << status.output << status.errors;
  EXPECT_THAT(status.output, HasSubstr("ProgramData"));
  CommandResult show =
      RunCommand({DRAVO_WINE_RUN, (folder / "dravo-settings.exe").string(), "show"});
  EXPECT_EQ(show.exit_code, 0) << show.output << show.errors;
  EXPECT_THAT(show.output, AllOf(HasSubstr("ProgramData"), HasSubstr("SQLite3")));

  // An upgrade stops the service, replaces the files and starts it again with its own options
  // (done without settings: were the options lost, it would idle on the production address).
  const std::size_t starts_before = starts();
  fs::rename(data / "Settings.kbx", data / "Settings.kbx.away");
  ASSERT_EQ(RunSetup(installer, {"/S"}, out), 0) << FileText(out);
  ASSERT_TRUE(WaitForServiceState("Dravo", "RUNNING"));
  const std::string image_path = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Dravo";
  EXPECT_THAT(RunCommand({DRAVO_WINE_RUN, "reg", "query", image_path, "/v", "ImagePath"}).output,
              HasSubstr(ByName(a.sandbox->BaseUrl())));
  for (int i = 0; i < 240 && starts() == starts_before; ++i) std::this_thread::sleep_for(250ms);
  EXPECT_EQ(starts(), starts_before + 1) << FileText(data / "dravo.log");
  fs::rename(data / "Settings.kbx.away", data / "Settings.kbx");

  // Company B: its own service, settings, sandbox and folder, beside Dravo. Its settings path
  // begins with "/", which is a path on Windows too.
  Site b(TestTarget::Sqlite, "service-b");
  b.WriteSettingsWithLinuxTool();
  b.database->InsertBill(Bill("B-1", 1));
  CommandResult slash = RunCommand(
      {DRAVO_WINE_RUN, (folder / "dravo-settings.exe").string(), "show", b.settings.string()});
  EXPECT_EQ(slash.exit_code, 0) << slash.output << slash.errors;
  EXPECT_THAT(slash.output, HasSubstr("SQLite3"));
  std::vector<std::string> install_b{DRAVO_WINE_RUN,      (folder / "dravo.exe").string(),
                                     "--install-service", "B",
                                     "--settings",        WindowsPath(b.settings),
                                     "--ird-url",         ByName(b.sandbox->BaseUrl()),
                                     "--ca-file",         WindowsPath(b.sandbox->CaFile())};
  for (auto& arg : NetworkArgs()) install_b.push_back(arg);
  CommandResult installed_b = RunCommand(install_b);
  ASSERT_EQ(installed_b.exit_code, 0) << installed_b.output << installed_b.errors;
  // The folder named in Devanagari, with a space, reaches the service as one argument.
  EXPECT_THAT(installed_b.output, HasSubstr("\"" + WindowsPath(b.settings) + "\""));
  ASSERT_TRUE(WaitForServiceState("Dravo$B", "RUNNING"));
  ASSERT_TRUE(b.WaitUntilNothingPending()) << FileText(data / "B" / "dravo.log");
  EXPECT_THAT(b.Postings(), ElementsAre("bill B-1"));
  EXPECT_TRUE(fs::exists(data / "B" / "dravo-answers.journal"));
  EXPECT_TRUE(fs::exists(data / "B" / "status" / "status.json"));
  EXPECT_EQ(ServiceStateOf("Dravo"), "RUNNING") << "Dravo runs on beside Dravo$B";
  EXPECT_THAT(a.Postings(), ElementsAre("bill A-1"));

  // sc stop ends the service: its log and status file say it stopped.
  ASSERT_EQ(RunCommand({DRAVO_WINE_RUN, "sc", "stop", "Dravo"}).exit_code, 0);
  ASSERT_TRUE(WaitForServiceState("Dravo", "STOPPED"));
  EXPECT_THAT(FileText(data / "dravo.log"), HasSubstr("dravo stopped"));
  EXPECT_THAT(FileText(data / "status" / "status.json"), Not(HasSubstr("\"stopped\":null")));
  CommandResult removed_b =
      RunCommand({DRAVO_WINE_RUN, (folder / "dravo.exe").string(), "--uninstall-service", "B"});
  EXPECT_EQ(removed_b.exit_code, 0) << removed_b.output << removed_b.errors;
  EXPECT_EQ(ServiceStateOf("Dravo$B"), "");
  EXPECT_TRUE(fs::exists(data / "B" / "dravo.log"));

  // The silent uninstall deletes the service and keeps the settings, journal and log.
  EXPECT_EQ(RunSetup(folder / "uninstall.exe", {"/S"}, out), 0);
  for (int i = 0; i < 300 && fs::exists(folder / "uninstall.exe"); ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(folder / "dravo.exe"));
  EXPECT_EQ(ServiceStateOf("Dravo"), "");
  EXPECT_FALSE(fs::exists(settings_entry));
  for (const char* file : {"Settings.kbx", "dravo-answers.journal", "dravo.log"})
    EXPECT_TRUE(fs::exists(data / file)) << file;
  fs::remove_all(folder);
  fs::remove_all(data);
}

// A silent install /LOGON starts the window agent at log-on of every user (HKLM, not the
// installing user's HKCU); an upgrade over the running agent closes it, replaces the files and
// starts it again; the uninstall removes the entry and keeps Settings.kbx, journal and log.
// The agent has no settings here, so it idles.
TEST_F(WineTest, TheLogonInstallServesEveryUserAndAnUpgradeLeavesTheAgentRunning) {
  const fs::path installer = Installer();
  if (installer.empty())
    GTEST_SKIP() << "no dravo-setup-*.exe in the Windows tree (scripts/package-windows)";
  const fs::path folder = InPrefix("C:\\Program Files\\Dravo");
  const fs::path data = InPrefix("C:\\ProgramData\\Dravo");
  const std::string machine_run = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  const std::string user_run = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  fs::remove_all(folder);
  fs::remove_all(data);
  const fs::path scratch = MakeTempDir("dravo-wine-logon");
  const fs::path out = scratch / "setup.txt";
  // Under Wine a window is found only on its own desktop: the installer, which closes the
  // agent's window before an upgrade, goes on the agent's (tests/windows/prepare-wine-prefix).
  ASSERT_EQ(RunCommand({DRAVO_WINE_RUN, "reg", "add",
                        "HKCU\\Software\\Wine\\AppDefaults\\" + installer.filename().string() +
                            "\\Explorer",
                        "/v", "Desktop", "/d", "dravo-test", "/f"})
                .exit_code,
            0);

  ASSERT_EQ(RunSetup(installer, {"/S", "/LOGON"}, out), 0) << FileText(out);
  for (const char* file : {"dravo.exe", "dravo-settings.exe", "uninstall.exe"})
    EXPECT_TRUE(fs::exists(folder / file)) << file;
  CommandResult entry = RunCommand({DRAVO_WINE_RUN, "reg", "query", machine_run, "/v", "Dravo"});
  ASSERT_EQ(entry.exit_code, 0) << entry.output;
  EXPECT_THAT(entry.output, HasSubstr("\"C:\\Program Files\\Dravo\\dravo.exe\" --state-dir "
                                      "\"C:\\ProgramData\\Dravo\""));
  EXPECT_NE(RunCommand({DRAVO_WINE_RUN, "reg", "query", user_run, "/v", "Dravo"}).exit_code, 0);
  EXPECT_TRUE(fs::is_directory(data / "status"));
  EXPECT_EQ(ServiceStateOf("Dravo"), "");

  // The agent as the log-on entry starts it (Wine runs no Run entries by itself).
  ChildProcess agent({DRAVO_WINE_RUN, (folder / "dravo.exe").string(), "--state-dir",
                      "C:\\ProgramData\\Dravo", "--log-file", "C:\\ProgramData\\Dravo\\dravo.log"},
                     scratch / "agent.txt");
  ASSERT_EQ(Probe({"window", std::to_string(kProbeWaitMs)}).exit_code, 0) << agent.Output();

  ASSERT_EQ(RunSetup(installer, {"/S"}, out), 0) << FileText(out);
  EXPECT_EQ(agent.WaitFor(30s), 0) << "the installer closes the running agent";
  CommandResult again = Probe({"window", std::to_string(kProbeWaitMs)});
  EXPECT_EQ(again.exit_code, 0) << "the agent runs again after the upgrade: " << FileText(out);
  EXPECT_EQ(RunCommand({DRAVO_WINE_RUN, "reg", "query", machine_run, "/v", "Dravo"}).exit_code, 0)
      << "an upgrade without a switch keeps the log-on mode";
  EXPECT_EQ(Probe({"close", std::to_string(kProbeWaitMs)}).exit_code, 0);

  std::ofstream(folder / "Settings.kbx") << "kept\n";
  std::ofstream(data / "dravo-answers.journal") << "kept\n";
  EXPECT_EQ(RunSetup(folder / "uninstall.exe", {"/S"}, out), 0);
  for (int i = 0; i < 300 && fs::exists(folder / "uninstall.exe"); ++i)
    std::this_thread::sleep_for(100ms);
  for (const char* file : {"dravo.exe", "dravo-settings.exe", "uninstall.exe"})
    EXPECT_FALSE(fs::exists(folder / file)) << file;
  EXPECT_TRUE(fs::exists(folder / "Settings.kbx"));
  EXPECT_TRUE(fs::exists(data / "dravo-answers.journal"));
  EXPECT_TRUE(fs::exists(data / "dravo.log"));
  EXPECT_NE(RunCommand({DRAVO_WINE_RUN, "reg", "query", machine_run, "/v", "Dravo"}).exit_code, 0);
  fs::remove_all(folder);
  fs::remove_all(data);
  fs::remove_all(scratch);
}

TEST_F(WineTest, OptionsAnswerOnTheConsoleWithoutRunning) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* text;
  };
  const Case cases[] = {
      {{"--version"}, 0, "dravo 0."},
      {{"--help"}, 0, "--ca-file"},
      {{"--no-such-option"}, 109, "--no-such-option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    CommandResult result = RunCommand(UnderWine("dravo.exe", c.args));
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_THAT(result.output + result.errors, HasSubstr(c.text));
  }
}

}  // namespace
}  // namespace dravo::testing
