// The settings window of dravo-settings in this process (under Wine with a display), driven with
// window messages as a user's clicks send them: the layout, a row edited and saved into a file
// the agent's reader reads, a value the driver cannot take refused in a message box, and Test on
// the form's unsaved values against a SQLite file through Wine's ODBC bridge. Test's IRD check
// goes to a closed port on loopback, never to the IRD.
#include "settings_dialog_win32.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/set_database.h"
#include "config/settings_store.h"
#include "config/stored_text.h"
#include "jet/jet_file_reader.h"
#include "platform/system_message_win32.h"
#include "settings_file.h"
#include "windows/own_window.h"

namespace dravo::settings_tool {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// A loopback port where nothing listens: Test's IRD check fails there without leaving the host.
constexpr char kClosedLoopbackUrl[] = "https://localhost:9";

using testing::OwnWindow;

class SettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A host folder (Wine's drive Z: is the host's root), so that the host's SQLite driver
    // behind Wine's ODBC bridge finds the same files.
    folder_ =
        fs::path("/tmp") / ("dravo-settings-window-" + std::to_string(GetCurrentProcessId()) + "-" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    file_ = folder_ / "Settings.kbx";
  }
  void TearDown() override {
    if (window_ && IsWindow(window_)) DestroyWindow(window_);
    Drain();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  void Open() {
    window_ = OpenSettingsWindow({file_, kClosedLoopbackUrl, ""});
    if (!window_) GTEST_SKIP() << "no window can be made here (no display)";
  }
  // The messages the window's own posting left (e.g. WM_QUIT at the end).
  static void Drain() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  void Type(int id, const std::string& text) {
    SetDlgItemTextW(window_, id, platform::Wide(text).c_str());
  }
  void Press(int id) {
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window_, id)));
  }
  void Select(int row) {
    SendDlgItemMessageW(window_, kRowList, LB_SETCURSEL, row, 0);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(kRowList, LBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(GetDlgItem(window_, kRowList)));
  }
  std::string Shown(int id) {
    wchar_t text[8192] = {};
    GetDlgItemTextW(window_, id, text, 8192);
    return platform::Narrow(text);
  }
  // The user's answer to the next message box of the window: presses `button` and notes the
  // box's text into `text`. Join the thread after the call that shows the box.
  static std::thread AnswerBox(std::string& text, int button) {
    return std::thread([&text, button] {
      HWND box = nullptr;
      for (int i = 0; i < 200 && box == nullptr; ++i) {
        std::this_thread::sleep_for(50ms);
        box = OwnWindow(L"#32770", kSettingsWindowTitle);
      }
      if (box == nullptr) return;
      // The message is the box's static text.
      for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t shown[1024] = {};
        GetWindowTextW(child, shown, 1024);
        text += platform::Narrow(shown) + "\n";
      }
      PostMessageW(box, WM_COMMAND, button, 0);
    });
  }
  // What the agent reads from the file: the row in use, its password decoded.
  config::SettingsState AgentReads() {
    jet::JetFileReader reader;
    config::SettingsStore store(reader, file_, config::SettingsStorePassword());
    config::SettingsState state;
    EXPECT_TRUE(config::ReadActiveRow(store.ReadSettings(), state));
    return state;
  }

  fs::path folder_, file_;
  HWND window_ = nullptr;
};

TEST_F(SettingsWindowTest, EveryControlIsInsideTheClientAreaAndNoneOverlaps) {
  Open();
  RECT client{};
  GetClientRect(window_, &client);
  std::vector<std::pair<int, RECT>> rects;
  for (HWND child = GetWindow(window_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&r), 2);
    // A drop-down's own rectangle includes its closed list; its field is what the user sees.
    if (GetDlgCtrlID(child) == kDriver) {
      COMBOBOXINFO info{};
      info.cbSize = sizeof info;
      GetComboBoxInfo(child, &info);
      r.bottom = r.top + (info.rcItem.bottom - info.rcItem.top) + 8;
    }
    rects.push_back({GetDlgCtrlID(child), r});
  }
  ASSERT_GE(rects.size(), 20u);
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const RECT& r = rects[i].second;
    SCOPED_TRACE(rects[i].first);
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.right, client.right);
    EXPECT_LE(r.bottom, client.bottom);
    for (std::size_t j = i + 1; j < rects.size(); ++j) {
      RECT overlap{};
      EXPECT_FALSE(IntersectRect(&overlap, &r, &rects[j].second))
          << rects[i].first << " overlaps " << rects[j].first;
    }
  }
}

TEST_F(SettingsWindowTest, ANewStoreIsFilledInSavedAndReadByTheAgent) {
  Open();
  Type(kServer, "db.example,5432");
  Type(kLogin, "clerk");
  Type(kPassword, "first secret");
  Type(kDatabase, "books");
  Type(kDriver, "PostgreSQL Unicode");
  Press(kSave);
  ASSERT_TRUE(fs::exists(file_));
  EXPECT_THAT(Shown(kStatus), HasSubstr("Saved to"));
  EXPECT_THAT(Shown(kStatus), HasSubstr("takes the new settings up within seconds"));
  EXPECT_EQ(Shown(kPassword), "");  // never shown back
  config::SettingsState agent = AgentReads();
  EXPECT_EQ(agent.StrServerName, "db.example,5432");
  EXPECT_EQ(agent.StrUserName, "clerk");
  EXPECT_EQ(agent.StrPassword, "first secret");
  EXPECT_EQ(agent.StrDbase, "books");
  EXPECT_EQ(agent.StrDriver, "PostgreSQL Unicode");

  // A second row, put in use; the first keeps its password though its field stayed empty.
  Press(kAddRow);
  Type(kServer, "backup");
  Type(kLogin, "clerk2");
  Type(kPassword, "second secret");
  Type(kDatabase, "books2");
  Type(kDriver, "PostgreSQL Unicode");
  CheckDlgButton(window_, kTrust, BST_CHECKED);
  Press(kUseRow);
  Press(kSave);
  agent = AgentReads();
  EXPECT_EQ(agent.StrServerName, "backup");
  EXPECT_EQ(agent.StrPassword, "second secret");
  EXPECT_TRUE(agent.BlnTrustServerCertificate);
  const SettingsFile saved = LoadSettings(file_, config::SettingsStorePassword());
  ASSERT_EQ(saved.rows.size(), 2u);
  EXPECT_EQ(config::GetDecData(*saved.rows[0].password), "first secret");
  EXPECT_FALSE(saved.rows[0].in_use);

  // Reopened, the window shows the rows and the row in use, no password.
  DestroyWindow(window_);
  Drain();
  Open();
  EXPECT_EQ(Shown(kServer), "backup");
  EXPECT_EQ(Shown(kPassword), "");
  EXPECT_EQ(SendDlgItemMessageW(window_, kRowList, LB_GETCOUNT, 0, 0), 2);
  Select(0);
  EXPECT_EQ(Shown(kServer), "db.example,5432");
}

TEST_F(SettingsWindowTest, AValueTheDriverCannotTakeIsRefusedInAMessageBoxAndNothingIsSaved) {
  Open();
  std::string box_text;
  std::thread user = AnswerBox(box_text, IDOK);
  Type(kServer, "db");
  Type(kLogin, "clerk");
  Type(kPassword, "pw");
  Type(kDatabase, "bo;oks");
  Type(kDriver, "PostgreSQL Unicode");
  Press(kSave);
  user.join();
  EXPECT_THAT(box_text, HasSubstr("Nothing was saved"));
  EXPECT_THAT(box_text, HasSubstr("the Database field contains"));
  EXPECT_THAT(box_text, Not(HasSubstr("column Dbase")));
  EXPECT_FALSE(fs::exists(file_));
}

// A dravo-settings set made while the window is open (a new password, an added row) is never
// undone by the window's Save: it says so and offers to reload; No saves nothing, Yes reloads.
TEST_F(SettingsWindowTest, SaveRefusesToOverwriteAStoreChangedSinceTheWindowReadIt) {
  SettingsFile first;
  first.rows.push_back({"db.example,5432", "clerk", "books", "PostgreSQL Unicode",
                        config::GetEncData("old secret"), true, false});
  first.has_driver = true;
  SaveSettings(file_, config::SettingsStorePassword(), first);
  Open();

  SettingsFile changed = first;  // what dravo-settings set writes meanwhile
  changed.rows[0].password = config::GetEncData("new secret");
  changed.rows.push_back({"backup", "clerk2", "books2", "PostgreSQL Unicode",
                          config::GetEncData("other"), false, false});
  SaveSettings(file_, config::SettingsStorePassword(), changed);

  Type(kServer, "edited-in-the-window");
  std::string box_text;
  std::thread no = AnswerBox(box_text, IDNO);
  Press(kSave);
  no.join();
  EXPECT_THAT(box_text, HasSubstr("was changed since this window read it"));
  EXPECT_THAT(box_text, HasSubstr("Nothing was saved"));
  EXPECT_THAT(Shown(kStatus), HasSubstr("Not saved"));
  EXPECT_EQ(LoadSettings(file_, config::SettingsStorePassword()), changed);
  EXPECT_EQ(AgentReads().StrPassword, "new secret");

  box_text.clear();
  std::thread yes = AnswerBox(box_text, IDYES);
  Press(kSave);
  yes.join();
  EXPECT_THAT(Shown(kStatus), HasSubstr("Reloaded"));
  EXPECT_EQ(Shown(kServer), "db.example,5432");  // the store's, the edit dropped
  EXPECT_EQ(SendDlgItemMessageW(window_, kRowList, LB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(LoadSettings(file_, config::SettingsStorePassword()), changed);

  // Edited again after the reload, Save goes through and keeps the other change.
  Type(kServer, "db2.example");
  Press(kSave);
  EXPECT_THAT(Shown(kStatus), HasSubstr("Saved to"));
  const config::SettingsState agent = AgentReads();
  EXPECT_EQ(agent.StrServerName, "db2.example");
  EXPECT_EQ(agent.StrPassword, "new secret");
  EXPECT_EQ(LoadSettings(file_, config::SettingsStorePassword()).rows.size(), 2u);
}

// The line of the checks' list that names `check`, or "".
std::string LineOf(const std::string& report, const std::string& check) {
  const std::size_t at = report.find("  " + check + " ");
  if (at == std::string::npos) return "";
  const std::size_t start = report.rfind('\n', at);
  const std::size_t begin = start == std::string::npos ? 0 : start + 1;
  return report.substr(begin, report.find('\n', at) - begin);
}

TEST_F(SettingsWindowTest, TestShowsAMissingDatabaseAsFailedAndAGoodOneAsOkWithoutSaving) {
  Open();
  const fs::path good = folder_ / "books.db";
  std::ofstream(good).close();  // an empty file is an empty SQLite database
  Type(kDriver, "SQLite3");
  Type(kDatabase, (folder_ / "missing" / "books.db").generic_string());
  Press(kTest);
  const std::string failed = Shown(kResults);
  EXPECT_THAT(failed, HasSubstr("not saved"));
  EXPECT_THAT(LineOf(failed, "settings values"), AllOf(StartsWith("FAILED"), HasSubstr("missing")))
      << failed;
  EXPECT_THAT(LineOf(failed, "database login"), Not(StartsWith("ok"))) << failed;
  // The IRD check went to the loopback port given, where nothing answers.
  EXPECT_THAT(LineOf(failed, "IRD address"), AllOf(StartsWith("FAILED"), HasSubstr("localhost:9")))
      << failed;

  Type(kDatabase, good.generic_string());
  Press(kTest);
  const std::string report = Shown(kResults);
  // The login succeeds; the empty database then lacks the agent's tables.
  EXPECT_THAT(LineOf(report, "settings values"), StartsWith("ok")) << report;
  EXPECT_THAT(LineOf(report, "database login"), StartsWith("ok")) << report;
  EXPECT_THAT(LineOf(report, "table SP"), StartsWith("FAILED")) << report;
  EXPECT_FALSE(fs::exists(file_));  // Test saves nothing
}

}  // namespace
}  // namespace dravo::settings_tool
