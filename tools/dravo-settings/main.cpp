// dravo-settings: creates, shows and edits the settings store Settings.kbx, a Jet 4 database
// protected by the settings-store password, without a desktop database product.
#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>

#include "app/plain_help.h"
#include "config/set_database.h"
#include "config/settings_location.h"
#include "config/stored_text.h"
#include "base/error.h"
#include "base/text_codec.h"
#include "platform/command_line.h"
#include "platform/program_folder.h"
#include "ird/dazirid_irirodav_api.h"
#include "settings_dialog.h"
#include "settings_file.h"

namespace dravo::settings_tool {
namespace {

namespace fs = std::filesystem;

// The field options shared by create and set.
struct FieldOptions {
  // Each value holds what the user gave, and it is used only when the matching option pointer
  // shows that the option was given.
  std::string server, user, password, database, driver, trust;
  // Set by --password-stdin; ApplyTo then reads the password itself, so the password string never
  // comes from the command line.
  bool password_stdin = false;
  // These pointers test as true only when their option appeared on the command line. This lets
  // ApplyTo tell a field that was left out from one that was set to an empty value.
  CLI::Option *server_opt = nullptr, *user_opt = nullptr, *password_opt = nullptr,
              *database_opt = nullptr, *driver_opt = nullptr, *trust_opt = nullptr;

  // Binds the options to one subcommand and stores the option pointers, so each subcommand needs
  // its own FieldOptions. With required true, server, user and database must be given; the
  // password is checked by Create.
  void AddTo(CLI::App& command, bool required) {
    server_opt = command.add_option("--server", server,
                                    "SQL Server instance (ServerName), e.g. HOST\\SQLEXPRESS");
    user_opt = command.add_option("--user", user, "SQL Server login (UserName)");
    password_opt = command.add_option(
        "--password", password,
        "the login's password (stored in the stored-text code); visible to other users of "
        "this machine in the process list, prefer --password-stdin");
    command
        .add_flag("--password-stdin", password_stdin,
                  "read the login's password from the first line of standard input; typed at a "
                  "console, it is asked for and not shown")
        ->excludes(password_opt);
    database_opt = command.add_option("--database", database, "accounting database name (Dbase)");
    driver_opt =
        command.add_option("--driver", driver, "ODBC driver name (optional Driver column)");
    trust_opt =
        command
            .add_option(
                "--trust-server-certificate", trust,
                "yes: accept the SQL Server's certificate without checking it, for a server with a "
                "self-signed certificate and Microsoft's ODBC Driver 18 (optional "
                "TrustServerCertificate "
                "column; default no)")
            ->check(CLI::IsMember({"yes", "no"}));
    // Set shares these options but leaves them optional, so it changes only the fields that are
    // named.
    if (required) {
      server_opt->required();
      user_opt->required();
      database_opt->required();
    }
  }

  // Tells Set whether any field edit was asked for. The --password-stdin flag counts even though
  // it has no option pointer.
  bool Any() const {
    return *server_opt || *user_opt || *password_opt || password_stdin || *database_opt ||
           *driver_opt || *trust_opt;
  }

  // Copies every given option into the row; the password is stored encoded.
  void ApplyTo(SettingsRow& row, SettingsFile& settings) {
    // The prompt runs here, after parsing and before any field is copied, so the secret is read
    // once for each command.
    if (password_stdin) password = platform::ReadSecretLine("Password of the login: ");
    if (*server_opt) row.server_name = server;
    if (*user_opt) row.user_name = user;
    // The stored value is the encoded form, whichever source gave the password. An empty password
    // given explicitly is still encoded and stored.
    if (*password_opt || password_stdin) row.password = config::GetEncData(password);
    if (*database_opt) row.database = database;
    if (*driver_opt) {
      row.driver = driver;
      // Marks the whole file, not just this row, as using the optional Driver column.
      settings.has_driver = true;
    }
    if (*trust_opt) {
      // "yes" gives true and "no" gives false. The IsMember check rules out any other text.
      row.trust_server_certificate = trust == "yes";
      settings.has_trust_server_certificate = true;
    }
  }
};

// Resets one field to Null. The --clear check allows only these five names, so the certificate
// setting cannot be cleared this way; any other name does nothing.
void Clear(SettingsRow& row, const std::string& field) {
  if (field == "server")
    row.server_name.reset();
  else if (field == "user")
    row.user_name.reset();
  else if (field == "password")
    row.password.reset();
  else if (field == "database")
    row.database.reset();
  else if (field == "driver")
    row.driver.reset();
}

// Turns a 1-based row number into an index and rejects out-of-range numbers. With 3 rows, --row 2
// gives index 1, and --row 4 throws "--row 4: the file has rows 1 to 3". An empty file rejects
// every number.
std::size_t RowIndex(const SettingsFile& settings, int number, const char* option) {
  if (number < 1 || static_cast<std::size_t>(number) > settings.rows.size()) {
    throw Error(std::string(option) + " " + std::to_string(number) + ": the file has rows 1 to " +
                std::to_string(settings.rows.size()));
  }
  return static_cast<std::size_t>(number - 1);
}

// Builds a new store with a single row, whether or not a file is replaced. Server, user and
// database are already enforced by the parser.
void Create(const fs::path& file, FieldOptions& fields, bool force) {
  if (fs::exists(file) && !force) {
    throw Error(Utf8FromPath(file) + ": the file already exists; use --force to replace it");
  }
  // The parser cannot require "one of two" options, so that check is done here.
  if (!*fields.password_opt && !fields.password_stdin) {
    throw Error("create needs --password or --password-stdin");
  }
  SettingsFile settings;
  SettingsRow row;
  // The only row is marked in use, so the agent has a connection to choose.
  row.in_use = true;
  fields.ApplyTo(row, settings);
  settings.rows.push_back(row);
  // Every save is encrypted with the settings-store password, the same one the agent reads with.
  SaveSettings(file, config::SettingsStorePassword(), settings);
  std::cout << "Created " << Utf8FromPath(file) << " with row 1 in use.\n";
}

// row and use are 1-based and default to 0. row_opt and use_opt tell whether they were given at
// all.
struct SetOptions {
  int row = 0, use = 0;
  bool add = false;
  std::vector<std::string> clear;
  CLI::Option *row_opt = nullptr, *use_opt = nullptr;
};

void Set(const fs::path& file, FieldOptions& fields, const SetOptions& options) {
  // Field options and --clear both edit a row. --add alone is not an edit, but it still adds an
  // empty row.
  bool edits = fields.Any() || !options.clear.empty();
  if (!edits && !options.add && !*options.use_opt) {
    throw Error("set has nothing to do: give field options with --row N or --add, or --use N");
  }
  // Edits need a target row. --add and --row exclude each other, so exactly one of them chooses
  // it.
  if (edits && !options.add && !*options.row_opt) {
    throw Error("say which row to change: --row N, or --add for a new row");
  }
  SettingsFile settings = LoadSettings(file, config::SettingsStorePassword());
  // The file is written anew, so this check runs before anything changes.
  RefuseToLoseOtherObjects(file, settings);
  SettingsRow* target = nullptr;
  if (options.add) {
    // The reference returned by emplace_back points at the new row. It stays valid because nothing
    // else is added before it is used.
    target = &settings.rows.emplace_back();
  } else if (*options.row_opt) {
    target = &settings.rows[RowIndex(settings, options.row, "--row")];
  }
  // target is null only when --use is the only thing asked for.
  if (target) {
    // Clears run before the values are applied. For example, --clear server --server X ends with
    // X.
    for (const auto& field : options.clear) Clear(*target, field);
    fields.ApplyTo(*target, settings);
  }
  // --use runs after --add, so "--add ... --use 3" on a two-row file can pick the row just added.
  if (*options.use_opt) {
    std::size_t in_use = RowIndex(settings, options.use, "--use");
    // Exactly one row ends up in use. For example, --use 2 on three rows gives false, true, false.
    for (std::size_t i = 0; i < settings.rows.size(); ++i) settings.rows[i].in_use = i == in_use;
  }
  SaveSettings(file, config::SettingsStorePassword(), settings);
  // Prints the store as saved, so the user sees the result, including the numbering of any row
  // added.
  std::cout << FormatSettings(file, settings);
}

// The agent's settings store; when there is none yet, the machine-wide one (Windows:
// %ProgramData%\Dravo\Settings.kbx, which the installer's folder holds for every mode), else
// the one beside the program.
fs::path NewStoreLocation() {
  // The agent's default store wins whenever it already exists.
  const fs::path found = config::DefaultSettingsFile();
  // The error_code overload does not throw; an error reading the path counts as "not there".
  std::error_code error;
  if (fs::exists(found, error)) return found;
  const std::optional<fs::path> machine = platform::MachineDataFolder();
  // When there is no machine-wide folder, the default path is used even though it does not exist
  // yet.
  return machine ? *machine / "Settings.kbx" : found;
}

// Without a command, on a system with the settings window: the window on the agent's settings
// store. Only --ird-url and --ca-file may be given, for the address Test checks; anything else
// goes to the command line, which says what is wrong.
std::optional<int> RunWindow(int argc, char** argv) {
  // The default target is the production address; an empty CA file means the system's trust.
  DialogOptions options{NewStoreLocation(), ird::kIrdProductionUrl, ""};
  // Arguments are read as name/value pairs. With no arguments at all the loop is skipped and the
  // window opens.
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    // A name with no value after it, as in "--ird-url X show", goes to the command line instead.
    if (i + 1 >= argc) return std::nullopt;
    if (name == "--ird-url")
      options.ird_url = argv[i + 1];
    else if (name == "--ca-file")
      options.ca_file = argv[i + 1];
    else
      return std::nullopt;
  }
  // Where there is no window, this is nullopt, and Run goes on to the parser, which then asks for
  // a subcommand.
  return RunSettingsDialog(options);
}

int Run(int argc, char** argv) {
  // A run with no arguments, or with only window options, never reaches the parser when a window
  // exists.
  if (std::optional<int> window_exit = RunWindow(argc, argv)) return *window_exit;

  CLI::App app{
      "dravo-settings: create, show and edit the settings store Settings.kbx of the Dravo "
      "agent, a Jet 4 (Access 2000-2003) database with a database password and a table "
      "Settings (ServerName, UserName, Password, Dbase, Using, optional Driver). The row whose "
      "Using is true names the accounting database the agent connects to.",
      "dravo-settings"};
  app.footer(
      "The settings store's database password is taken from the environment variable "
      "DRAVO_SETTINGS_PASSWORD (default 482mq); set the same value for the agent.\n"
      "Examples:\n"
      "  dravo-settings create Settings.kbx --server 'HOST\\SQLEXPRESS' --user sa "
      "--database TDATA --password-stdin\n"
      "  dravo-settings show Settings.kbx\n"
      "  dravo-settings set Settings.kbx --row 1 --database TDATA2\n"
      "  dravo-settings set Settings.kbx --add --server backup --user sa --password-stdin --use 2\n"
      "Without FILE, show and set use the agent's own: Settings.kbx beside the programs, else "
      "(Windows) %ProgramData%\\Dravo\\Settings.kbx.");
  app.formatter(app::PlainHelp());
  // A FILE such as /ProgramData/Dravo/Settings.kbx is a path on Windows too, never an option.
  app.allow_windows_style_options(false);
  // Exactly one of create, show or set must be named. That is why a single file_text and the three
  // checks below can share one variable.
  app.require_subcommand(1);

  std::string file_text;  // UTF-8, as every argument
  // Kept separate because create requires fields and set does not, and each AddTo keeps its own
  // option pointers.
  FieldOptions create_fields, set_fields;
  bool force = false;
  auto* create = app.add_subcommand("create", "create a new settings store with one row, in use");
  create->add_option("FILE", file_text, "the settings store to create")->required();
  create_fields.AddTo(*create, true);
  create->add_flag("--force", force, "replace an existing file");

  auto* show = app.add_subcommand("show", "print every row (passwords shown as ****)");
  show->add_option("FILE", file_text, "the settings store (default: the agent's)");

  SetOptions options;
  auto* set = app.add_subcommand(
      "set",
      "change a row (--row N), add a row (--add), choose the row in use (--use N); the "
      "file is written anew and replaces the old one");
  set->add_option("FILE", file_text, "the settings store (default: the agent's)");
  options.row_opt = set->add_option("--row", options.row, "the row to change, from 1 (see show)");
  set->add_flag("--add", options.add, "add a new row (not in use unless --use names it)")
      ->excludes(options.row_opt);
  options.use_opt = set->add_option("--use", options.use,
                                    "make row N the row in use; every other row is cleared");
  set->add_option("--clear", options.clear,
                  "set a field of the row to Null (the agent then uses its default)")
      ->check(CLI::IsMember({"server", "user", "password", "database", "driver"}));
  set_fields.AddTo(*set, false);

  // On a parse error or --help, this macro prints and returns the exit code from Run.
  CLI11_PARSE(app, argc, argv);
  // Without FILE, show and set use the agent's default path. Create always has FILE, because it
  // requires it.
  const fs::path file = file_text.empty() ? config::DefaultSettingsFile() : PathFromUtf8(file_text);
  // Only the subcommand that was parsed tests true, so only one of these three calls runs.
  if (*create) Create(file, create_fields, force);
  if (*show) std::cout << FormatSettings(file, LoadSettings(file, config::SettingsStorePassword()));
  if (*set) Set(file, set_fields, options);
  return 0;
}

}  // namespace
}  // namespace dravo::settings_tool

int main(int argc, char** argv) {
  // Done first, so the output below and any error reach the console the program was started from.
  dravo::platform::UseParentConsole();
  // The arguments are taken from CommandLine rather than the raw argc and argv, and Run receives
  // them from there.
  dravo::platform::CommandLine command_line(argc, argv);
  try {
    return dravo::settings_tool::Run(command_line.argc(), command_line.argv());
  } catch (const std::exception& e) {
    std::cerr << "dravo-settings: " << e.what() << "\n";
    return 1;
  }
}
