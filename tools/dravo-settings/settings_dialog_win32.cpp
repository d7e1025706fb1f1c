// Windows: the settings window through the Win32 API. The rows and what Save and Test do are
// the form's (settings_form.h); this file only moves values between the controls and the form.
#include "settings_dialog_win32.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/doctor_command.h"
#include "base/error.h"
#include "base/text_codec.h"
#include "config/settings_store.h"
#include "db/odbc_connection.h"
#include "db/odbc_drivers.h"
#include "platform/clock.h"
#include "platform/file_access.h"
#include "platform/system_message_win32.h"
#include "platform/tls_probe.h"
#include "settings_file.h"
#include "settings_form.h"

namespace dravo::settings_tool {
namespace {

namespace fs = std::filesystem;
using platform::Narrow;
using platform::Wide;

// Test's login gives up sooner than the agent's: the window should not hang on a dead server.
constexpr int kTestLoginTimeoutSeconds = 5;
// The size of the client area, which all the control positions below are based on.
// AdjustWindowRectEx turns it into the outer window size.
constexpr int kClientWidth = 600, kClientHeight = 520;

// Created in OpenSettingsWindow and handed to the window through GWLP_USERDATA. It is deleted at
// WM_NCDESTROY.
struct State {
  DialogOptions options;
  // The baseline that Save compares the disk against, and the source of the "New password" label
  // for each row.
  SettingsFile stored;  // as read from the file when the window opened or last saved
  // False means Save will create the file and ChangedSinceRead expects to find no file.
  bool stored_existed = false;
  SettingsForm form;
  // An index into form.rows. Every place that changes it calls ReadRow first, so the fields'
  // values are not lost.
  std::size_t current = 0;  // the row whose values the fields show
  HFONT font = nullptr;
  HFONT fixed_font = nullptr;  // the checks' list is in columns
  // Every Test uses the short login timeout.
  db::OdbcConnectionFactory connections{kTestLoginTimeoutSeconds};
  platform::SystemClock clock;
};

// Every control: class, text, style, identifier and place in the client area (pixels).
struct ControlSpec {
  // Compared by content in Create to give edit controls a sunken edge.
  const wchar_t* window_class;
  const wchar_t* text;
  DWORD style;
  // The id is used to find the control again and to route WM_COMMAND. Labels that are never
  // addressed use 0.
  int id;
  int x, y, width, height;
};

constexpr DWORD kLabel = SS_LEFT;
constexpr DWORD kEdit = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
constexpr DWORD kButton = WS_TABSTOP | BS_PUSHBUTTON;

// Controls are created in this order, which also sets the Tab order between the WS_TABSTOP
// controls.
const ControlSpec kControls[] = {
    {L"STATIC", L"Rows (Dravo uses the row marked in use):", kLabel, 0, 10, 10, 320, 18},
    {L"LISTBOX", L"", WS_BORDER | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY, kRowList, 10, 32, 200, 150},
    {L"BUTTON", L"Add row", kButton, kAddRow, 10, 188, 95, 26},
    {L"BUTTON", L"Use this row", kButton, kUseRow, 115, 188, 95, 26},
    {L"STATIC", L"Server:", kLabel, 0, 225, 35, 110, 18},
    {L"EDIT", L"", kEdit, kServer, 340, 32, 250, 24},
    {L"STATIC", L"Login:", kLabel, 0, 225, 65, 110, 18},
    {L"EDIT", L"", kEdit, kLogin, 340, 62, 250, 24},
    {L"STATIC", L"Password:", kLabel, kPasswordLabel, 225, 95, 110, 18},
    {L"EDIT", L"", kEdit | ES_PASSWORD, kPassword, 340, 92, 250, 24},
    {L"STATIC", L"Database:", kLabel, 0, 225, 125, 110, 18},
    {L"EDIT", L"", kEdit, kDatabase, 340, 122, 250, 24},
    {L"STATIC", L"ODBC driver:", kLabel, 0, 225, 155, 110, 18},
    {L"COMBOBOX", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, kDriver, 340, 152,
     250, 200},
    {L"BUTTON", L"Trust the server's certificate", WS_TABSTOP | BS_AUTOCHECKBOX, kTrust, 340, 184,
     250, 22},
    {L"BUTTON", L"Save", kButton | BS_DEFPUSHBUTTON, kSave, 340, 220, 80, 28},
    {L"BUTTON", L"Test", kButton, kTest, 425, 220, 80, 28},
    {L"BUTTON", L"Close", kButton, kClose, 510, 220, 80, 28},
    {L"STATIC", L"Test (checks the form's values; saves nothing, posts nothing):", kLabel, 0, 10,
     256, 580, 18},
    {L"EDIT", L"",
     WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_TABSTOP, kResults,
     10, 276, 580, 190},
    {L"STATIC", L"", kLabel, kStatus, 10, 472, 580, 40},
};

State* StateOf(HWND window) {
  // Null until WM_NCCREATE stores the pointer and again after WM_NCDESTROY clears it. Callers
  // check for null where messages can arrive outside that span.
  return reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

std::string Text(HWND window, int id) {
  HWND control = GetDlgItem(window, id);
  // One extra character leaves room for the terminator. The string is then cut to the count
  // actually copied.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  // The form holds UTF-8, and Narrow converts the control's wide text into it.
  return Narrow(text);
}

void SetText(HWND window, int id, const std::string& text) {
  SetDlgItemTextW(window, id, Wide(text).c_str());
}

// The form's text for a multi-line edit control: lines end in CR LF.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void FillRowList(HWND window, const State& state) {
  HWND list = GetDlgItem(window, kRowList);
  // The list is emptied and refilled, so the labels follow any edits and changes of the row in
  // use.
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (std::size_t i = 0; i < state.form.rows.size(); ++i)
    SendMessageW(list, LB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(Wide(RowLabel(state.form, i)).c_str()));
  // The highlight follows state.current, so a click, Add row and Reload all show the row being
  // edited.
  SendMessageW(list, LB_SETCURSEL, state.current, 0);
}

// The current row's values into the fields; the password field always starts empty.
void ShowRow(HWND window, const State& state) {
  const FormRow& row = state.form.rows[state.current];
  SetText(window, kServer, row.server);
  SetText(window, kLogin, row.user);
  SetText(window, kPassword, row.password);
  SetText(window, kDatabase, row.database);
  SetText(window, kDriver, row.driver);
  CheckDlgButton(window, kTrust, row.trust_server_certificate ? BST_CHECKED : BST_UNCHECKED);
  // Rows added in this window lie past stored.rows and never have a stored password.
  const bool has_password = state.current < state.stored.rows.size() &&
                            state.stored.rows[state.current].password.has_value();
  // A stored password is never shown: the field stays empty, and empty keeps it.
  SetDlgItemTextW(window, kPasswordLabel, has_password ? L"New password:" : L"Password:");
  // Refilling here keeps the list in step after every ShowRow call.
  FillRowList(window, state);
}

// The fields into the current row of the form.
void ReadRow(HWND window, State& state) {
  // This must run before anything reads the form or changes state.current. Otherwise the typed
  // values would be lost.
  FormRow& row = state.form.rows[state.current];
  row.server = Text(window, kServer);
  row.user = Text(window, kLogin);
  // An empty field keeps the stored password; ApplyForm handles that.
  row.password = Text(window, kPassword);
  row.database = Text(window, kDatabase);
  row.driver = Text(window, kDriver);
  row.trust_server_certificate = IsDlgButtonChecked(window, kTrust) == BST_CHECKED;
}

void Message(HWND window, const std::string& text) {
  // The window may be null, as when OpenSettingsWindow reports a load failure before any window
  // exists.
  MessageBoxW(window, Wide(text).c_str(), kSettingsWindowTitle, MB_OK | MB_ICONSTOP);
}

// The store as it is on disk now, into the window; the form's edits are dropped.
void Reload(HWND window, State& state) {
  // Existence is checked again, because the file may have been created or removed since the window
  // opened.
  state.stored_existed = fs::exists(state.options.file);
  state.stored = state.stored_existed
                     ? LoadSettings(state.options.file, config::SettingsStorePassword())
                     : SettingsFile{};
  state.form = FormOf(state.stored);
  // An in_use value outside the rows falls back to the first row.
  state.current = state.form.in_use < state.form.rows.size() ? state.form.in_use : 0;
  ShowRow(window, state);
}

void Save(HWND window, State& state) {
  // The fields are read first, so Save writes what is on screen and not what was last read.
  ReadRow(window, state);
  try {
    // Someone else's change since the window read the store is never overwritten unseen.
    if (const std::optional<std::string> changed =
            ChangedSinceRead(state.options.file, state.stored, state.stored_existed,
                             config::SettingsStorePassword())) {
      const int answer =
          MessageBoxW(window,
                      Wide(*changed + " Nothing was saved.\n\nReload the store now? (The edits "
                                      "in this window are then lost; make them again and Save.)")
                          .c_str(),
                      kSettingsWindowTitle, MB_YESNO | MB_ICONWARNING);
      // Yes drops the edits in the form and shows the disk. No keeps the edits, so they can be
      // copied before reloading.
      if (answer == IDYES) {
        Reload(window, state);
        SetText(window, kStatus, "Reloaded " + Utf8FromPath(state.options.file) + ".");
      } else {
        SetText(window, kStatus, "Not saved: the store changed since this window read it.");
      }
      return;
    }
    RefuseToLoseOtherObjects(state.options.file, state.stored);
    // The first save to a machine-wide path may need its folder made.
    if (state.options.file.has_parent_path())
      fs::create_directories(state.options.file.parent_path());
    // The form is merged over the stored file, so empty passwords keep their stored values.
    SettingsFile settings = ApplyForm(state.form, state.stored, state.options.file.parent_path());
    SaveSettings(state.options.file, config::SettingsStorePassword(), settings);
    // Read back so the next Save compares against what is now on disk and the labels show "New
    // password".
    state.stored = LoadSettings(state.options.file, config::SettingsStorePassword());
    state.stored_existed = true;
  } catch (const std::exception& e) {
    Message(window, std::string("Nothing was saved: ") + e.what());
    return;
  }
  // Saved: the typed passwords are stored now and not kept in the form.
  for (FormRow& row : state.form.rows) row.password.clear();
  ShowRow(window, state);
  // A running agent (the service or the window agent) looks at the store every few seconds.
  SetText(window, kStatus,
          "Saved to " + Utf8FromPath(state.options.file) +
              ". A running Dravo (the service or the window agent) takes the new settings up "
              "within seconds; no restart is needed.");
}

void Test(HWND window, State& state) {
  ReadRow(window, state);
  // Test runs on the window's own thread. UpdateWindow paints "Testing..." before the blocking
  // checks begin.
  SetText(window, kResults, "Testing...");
  SetText(window, kStatus, "");
  UpdateWindow(window);
  HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  // These are the same services the doctor command uses, with this window's short-timeout
  // connections.
  const app::DoctorServices services{state.connections, state.clock, &db::InstalledOdbcDrivers,
                                     &platform::ProbeTls, &platform::MayWrite};
  std::string report;
  try {
    // Only the form's row is checked; the file is not written.
    report =
        app::DoctorReport("row " + std::to_string(state.current + 1) + " of the form (not saved)",
                          TestForm(state.form, state.current, state.stored, state.options.file,
                                   state.options.ird_url, state.options.ca_file, services));
  } catch (const std::exception& e) {
    report = std::string("The test could not run: ") + e.what();
  }
  // Restored on both paths, because the catch above lets the code reach this line.
  SetCursor(old);
  SetText(window, kResults, WithCrLf(report));
  SetText(window, kStatus,
          "Tested row " + std::to_string(state.current + 1) +
              " as it is in the form; nothing was saved or posted.");
}

void FillDrivers(HWND window) {
  HWND combo = GetDlgItem(window, kDriver);
  try {
    // Filled once, when the window is made. A driver that is not in the list can still be typed
    // into the drop-down.
    for (const std::string& driver : db::InstalledOdbcDrivers())
      SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(driver).c_str()));
  } catch (const std::exception&) {
    // No list: the driver's name can still be typed.
  }
}

void Create(HWND window, State& state) {
  // The system's message font. When it cannot be read, state.font stays null and the controls keep
  // their default font.
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
    state.font = CreateFontIndirectW(&metrics.lfMessageFont);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  for (const ControlSpec& layout : kControls) {
    // Comparing with a std::wstring compares the text, not the pointer.
    DWORD ex_style = layout.window_class == std::wstring(L"EDIT") ? WS_EX_CLIENTEDGE : 0;
    HWND control = CreateWindowExW(
        ex_style, layout.window_class, layout.text, WS_CHILD | WS_VISIBLE | layout.style, layout.x,
        layout.y, layout.width, layout.height, window,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(layout.id)), instance, nullptr);
    if (control && state.font)
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), FALSE);
  }
  // The checks' list is in columns, as dravo doctor prints it.
  state.fixed_font =
      CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New");
  if (state.fixed_font)
    SendDlgItemMessageW(window, kResults, WM_SETFONT, reinterpret_cast<WPARAM>(state.fixed_font),
                        FALSE);
  // The driver list is filled before ShowRow puts the current row's driver into the combo box.
  FillDrivers(window);
  ShowRow(window, state);
  // The status line tells the user whether Save will edit an existing file or create a new one.
  SetText(window, kStatus,
          (fs::exists(state.options.file) ? "Editing " : "New settings store (made on Save): ") +
              Utf8FromPath(state.options.file));
}

// WindowProc passes the control id in id and the notification code in code.
void Command(HWND window, State& state, int id, int code) {
  switch (id) {
    case kRowList:
      if (code == LBN_SELCHANGE) {
        const LRESULT selected = SendDlgItemMessageW(window, kRowList, LB_GETCURSEL, 0, 0);
        // Nothing selected, as with a click below the last row, leaves the current row as it is.
        if (selected == LB_ERR) return;
        ReadRow(window, state);
        state.current = static_cast<std::size_t>(selected);
        ShowRow(window, state);
      }
      return;
    case kAddRow:
      ReadRow(window, state);
      // The new row is blank and not in use; it reaches the file only through Save.
      state.form.rows.emplace_back();
      state.current = state.form.rows.size() - 1;
      ShowRow(window, state);
      return;
    case kUseRow:
      ReadRow(window, state);
      // This changes only the form; Save is what writes the choice of row in use.
      state.form.in_use = state.current;
      ShowRow(window, state);
      return;
    case kSave:
      Save(window, state);
      return;
    case kTest:
      Test(window, state);
      return;
    case kClose:
    // IsDialogMessageW turns Escape into IDCANCEL, so Escape closes the window like Close does.
    case IDCANCEL:
      DestroyWindow(window);
      return;
  }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Read on each message; messages sent before WM_NCCREATE get null.
  State* state = StateOf(window);
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      // lpCreateParams is the State released in OpenSettingsWindow. From here on, StateOf finds
      // it.
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      // The message continues to DefWindowProcW, whose default handling lets creation go on.
      break;
    }
    case WM_CREATE:
      // By now WM_NCCREATE has stored the pointer, so state is not null here.
      Create(window, *state);
      return 0;
    case WM_COMMAND:
      if (state) Command(window, *state, LOWORD(wparam), HIWORD(wparam));
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_NCDESTROY:
      if (state) {
        if (state->font) DeleteObject(state->font);
        if (state->fixed_font) DeleteObject(state->fixed_font);
        delete state;
        // Cleared so that no later message reaches the deleted State.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      }
      // Ends the message loop in RunSettingsDialog, because GetMessageW then returns 0.
      PostQuitMessage(0);
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void RegisterClassOnce() {
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = WindowProc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kSettingsWindowClass;
    window_class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    return RegisterClassExW(&window_class) != 0;
  }();
  // The result of the first attempt is kept, so after one failure every later call throws again
  // without retrying.
  if (!registered)
    throw Error("the settings window cannot be made: " + platform::SystemMessage(GetLastError()));
}

}  // namespace

HWND OpenSettingsWindow(const DialogOptions& options) {
  // Held by unique_ptr, so a failed load frees the State before any window exists.
  auto state = std::make_unique<State>();
  state->options = options;
  try {
    state->stored_existed = fs::exists(options.file);
    if (state->stored_existed)
      state->stored = LoadSettings(options.file, config::SettingsStorePassword());
  } catch (const std::exception& e) {
    // A store that cannot be read is reported in a message box, and RunSettingsDialog then returns
    // 1.
    Message(nullptr, e.what());
    return nullptr;
  }
  state->form = FormOf(state->stored);
  state->current = state->form.in_use < state->form.rows.size() ? state->form.in_use : 0;
  RegisterClassOnce();
  // No resize box and no maximize box, because the controls are laid out at fixed pixel positions.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT outer{0, 0, kClientWidth, kClientHeight};
  // Grows the rectangle by the caption and border, so the client area comes out at exactly 600 by
  // 520.
  AdjustWindowRectEx(&outer, style, FALSE, 0);
  // From WM_NCCREATE on the window owns the state and WM_NCDESTROY deletes it.
  State* owned = state.release();
  HWND window = CreateWindowExW(0, kSettingsWindowClass, kSettingsWindowTitle, style, CW_USEDEFAULT,
                                CW_USEDEFAULT, outer.right - outer.left, outer.bottom - outer.top,
                                nullptr, nullptr, GetModuleHandleW(nullptr), owned);
  if (!window) return nullptr;
  ShowWindow(window, SW_SHOW);
  return window;
}

std::optional<int> RunSettingsDialog(const DialogOptions& options) {
  // Started from the Start menu, the program got a console of its own: the window needs none.
  // A console it shares with a Command Prompt stays.
  DWORD processes[2];
  // A count of 1 means only this process uses the console, so the console is its own and can be
  // freed.
  if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
  HWND window = OpenSettingsWindow(options);
  // The window was not made, for example because the store could not be read.
  if (!window) return 1;
  MSG message;
  // GetMessageW returns -1 on an error and 0 after PostQuitMessage; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // This gives Tab movement between controls, Enter for the default Save button, and Escape as
    // IDCANCEL.
    if (IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Closing the window is a normal end, so the exit code is 0.
  return 0;
}

}  // namespace dravo::settings_tool
