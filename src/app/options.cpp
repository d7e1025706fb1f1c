/*
 * Turns the command line into Options using CLI11. ParseOptions builds one app holding the agent's
 * options, the notification options and the operator's subcommands. Most values land in Options
 * directly, while durations, times and paths are first captured as text in locals. After parsing,
 * it refuses agent options given to operator subcommands, picks the command, and for
 * --install-service copies the given agent options into service_options. It then converts the
 * texts. ParseDuration and DailyMinute serve both the validators and the final conversion, so a
 * value that passed validation always converts. StateFolder and JournalFile derive file locations
 * from the parsed options.
 */
#include "app/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <iostream>

#include "app/plain_help.h"
#include "base/text_codec.h"
#include "config/settings_location.h"
#include "ird/dazirid_irirodav_api.h"
#include "notify/notify_address.h"
#include "platform/http_transport.h"
#include "platform/program_folder.h"

namespace dravo::app {
namespace {

// "600", "600s", "10m", "2h" or "1d" as seconds; nullopt when it is none of these.
std::optional<std::chrono::seconds> ParseDuration(const std::string& text) {
  // Counts the leading digits; whatever follows may be at most one unit letter. "10m" has 2 digits
  // and unit 'm', giving 600 s. In "90" the digits fill the text, so the unit defaults to 's'.
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  // At most 9 digits keeps stol below 10^9, so it cannot throw for range. Text with no leading
  // digit, such as "-5", or with more than one trailing character, such as "1.5h", is refused.
  if (digits == 0 || digits > 9 || text.size() - digits > 1) return std::nullopt;
  const long number = std::stol(text.substr(0, digits));
  switch (digits == text.size() ? 's' : text.back()) {
    case 's':
      return std::chrono::seconds(number);
    case 'm':
      return std::chrono::minutes(number);
    case 'h':
      return std::chrono::hours(number);
    case 'd':
      // A day is converted as 24 hours.
      return std::chrono::hours(24 * number);
    default:
      return std::nullopt;
  }
}

// "19:30" as minutes after midnight.
std::optional<int> DailyMinute(const std::string& text) {
  // The text must be exactly two digits, a colon and two digits, so "9:30" is refused for its
  // length.
  if (text.size() != 5 || text[2] != ':' || !std::isdigit(static_cast<unsigned char>(text[0])) ||
      !std::isdigit(static_cast<unsigned char>(text[1])) ||
      !std::isdigit(static_cast<unsigned char>(text[3])) ||
      !std::isdigit(static_cast<unsigned char>(text[4])))
    return std::nullopt;
  const int hours = std::stoi(text.substr(0, 2)), minutes = std::stoi(text.substr(3));
  // The range is checked after reading, so "25:00" and "19:60" are refused.
  if (hours > 23 || minutes > 59) return std::nullopt;
  return hours * 60 + minutes;
}

// The operator's subcommands. Each takes --settings too, so that it may follow the subcommand.
void AddSubcommands(CLI::App& cli, Options& options, std::string& settings,
                    std::string& max_pending_age, std::string& state_dir) {
  // Every subcommand binds --settings to the same string as the main app, so the path may be given
  // on either side of the subcommand's name.
  CLI::App* status = cli.add_subcommand(
      "status",
      "show what became of the loaded IRD account's bills and returns: pending (and for how "
      "long), accepted, rejected by code with what to do. Reads only. Exit status 0: nothing "
      "pending longer than --max-pending-age; 1: something is; 2: the database could not be "
      "read");
  status->add_option("--settings", settings, "settings store (as for the agent)");
  status->add_flag("--json", options.status.json, "print one JSON object, for monitoring");
  status
      ->add_option("--state-dir", state_dir,
                   "the agent's state folder, where its posting ledgers are (as for the agent)")
      ->check(CLI::ExistingDirectory);
  // This --max-pending-age is bound to its own text, separate from the agent's option of the same
  // name among the notification options. It is read into options.status after parsing and defaults
  // to "10m".
  status
      ->add_option("--max-pending-age", max_pending_age,
                   "how long a row may wait before it counts as stuck: seconds, or a number "
                   "followed by s, m, h or d")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& text) {
            // An empty string tells CLI11 the value is accepted; any other text is the error
            // shown.
            return ParseDuration(text) ? std::string()
                                       : "expected seconds, or e.g. 90s, 10m, 2h, 1d: " + text;
          },
          "DURATION"));

  CLI::App* retry = cli.add_subcommand(
      "retry",
      "set rejected rows of the loaded IRD account back to pending (Response_Code 0), so that "
      "the agent posts them again; fix the cause first (see dravo status)");
  retry->add_option("--settings", settings, "settings store (as for the agent)");
  // delimiter(',') splits each value, so "--code 100,104 --code 105" gives three codes.
  retry
      ->add_option("--code", options.retry.codes,
                   "the response code of the rows to send again; one or more (--code 100 "
                   "--code 104, or --code 100,104)")
      ->delimiter(',');
  // If neither --bills nor --returns is given, both tables are meant.
  retry->add_flag("--bills", options.retry.bills, "only bills (SP); default: bills and returns");
  retry->add_flag("--returns", options.retry.returns,
                  "only returns (SR); default: bills and returns");
  retry->add_option("--invoice", options.retry.invoice,
                    "only the document with this number: a bill's invoice number, a return's "
                    "reference number");
  retry->add_option("--voucher", options.retry.voucher,
                    "only the row with this Voucher_No (numbers repeat across fiscal years and "
                    "credit notes; dravo check --invoice lists each row's voucher)");
  retry->add_flag("--dry-run", options.retry.dry_run, "list what would change; change nothing");

  CLI::App* doctor = cli.add_subcommand(
      "doctor",
      "check the set-up the agent depends on, one line per check: the settings store, the ODBC "
      "driver, the database login, the tables and their columns, the IRD account, the right to "
      "add the lock triggers, the recommended indexes, the pending work, the IRD address (TLS "
      "handshake only; nothing is posted), the clock and the folders. Takes the agent's options. "
      "Reads only. Exit status 0: nothing failed (warnings allowed); 1: a check failed; 2: the "
      "checks could not run");
  // The agent's options may also follow the subcommand's name.
  doctor->fallthrough();
  doctor->add_option("--settings", settings, "settings store (as for the agent)");
  doctor->add_flag("--json", options.doctor.json, "print one JSON object");

  CLI::App* notify_test = cli.add_subcommand(
      "notify-test",
      "send one test message to each notification address (--notify, or DRAVO_NOTIFY) and say "
      "what each receiver answered. Takes the agent's options. Exit status 0: every receiver "
      "took it; 1: one did not; 2: no address");
  // Falls through like doctor, so --notify and the other agent options may follow "notify-test".
  notify_test->fallthrough();
  notify_test->add_option("--settings", settings, "settings store (as for the agent)");

  CLI::App* report = cli.add_subcommand(
      "report",
      "sum up the postings recorded in the agent's posting ledgers, per day and in total: "
      "accepted bills and returns, rejected by code, without an answer, real-time share, "
      "posting time p50/p95, and returns in doubt. Reads only the ledgers");
  report->add_option("--settings", settings,
                     "settings store (its folder is the default state folder)");
  // This --state-dir shares its string with the agent's and status's --state-dir, and it must name
  // an existing folder.
  report
      ->add_option("--state-dir", state_dir,
                   "the agent's state folder, where its posting ledgers are (as for the agent)")
      ->check(CLI::ExistingDirectory);
  report->add_option("--from", options.report.from,
                     "first day, yyyy-mm-dd (default: the first posting)");
  report->add_option("--to", options.report.to, "last day, yyyy-mm-dd (default: the last posting)");
  CLI::Option* json = report->add_flag("--json", options.report.json, "print one JSON object");
  // excludes makes --csv together with --json a parse error.
  report->add_flag("--csv", options.report.csv, "print CSV for a spreadsheet")->excludes(json);

  CLI::App* check = cli.add_subcommand(
      "check",
      "report every field of the loaded IRD account's pending rows (or, with --rejected, those "
      "answered 104 or 105) that the IRD is known to refuse, one line each. Reads only. Exit "
      "status 0: nothing found; 1: something found; 2: the database could not be read");
  check->add_option("--settings", settings, "settings store (as for the agent)");
  CLI::Option* bills = check->add_flag("--bills", options.check.bills, "only bills (SP)");
  // excludes makes --bills together with --returns a parse error.
  check->add_flag("--returns", options.check.returns, "only returns (SR)")->excludes(bills);
  check->add_option("--invoice", options.check.invoice,
                    "only the document with this number: a bill's invoice number, a return's "
                    "reference number");
  check->add_flag("--rejected", options.check.rejected,
                  "the rows answered 104 or 105 instead of the pending ones");
}

// Performs the same check as the status subcommand's --max-pending-age and is used for each of the
// agent's duration options.
CLI::Validator DurationValidator() {
  return CLI::Validator(
      [](std::string& text) {
        return ParseDuration(text) ? std::string()
                                   : "expected seconds, or e.g. 90s, 10m, 2h, 1d: " + text;
      },
      "DURATION");
}

// The notification options as given, before they are read into NotifyOptions.
struct NotifyTexts {
  // The defaults are valid texts, so ReadNotifyTexts can dereference ParseDuration when an option
  // is not given. An empty daily means no daily summary.
  std::string format = "json";
  std::string max_pending_age = "10m", ird = "5m", database = "5m", other_agent = "10m",
              write_back = "5m", daily;
};

// When --notify is absent, CLI11 reads DRAVO_NOTIFY, and spaces split either source into several
// addresses.
CLI::Option* AddNotifyAddresses(CLI::App& app, Options& options) {
  return app
      .add_option("--notify", options.notify.urls,
                  "send a short message to this address when something needs a person, and "
                  "when it is over (https; may be given more than once; also from the "
                  "environment variable DRAVO_NOTIFY, addresses separated by spaces). The "
                  "address is a secret: only its scheme and host are ever shown")
      ->envname("DRAVO_NOTIFY")
      ->delimiter(' ')
      ->check(CLI::Validator(
          [](std::string& url) {
            // The error shows only ShownAddress of the URL, never the full text, so the address
            // stays out of parse errors. An empty RefusedAddress result means the address is
            // accepted.
            const std::string refused = notify::RefusedAddress(url);
            return refused.empty() ? refused : notify::ShownAddress(url) + ": " + refused;
          },
          "URL"));
}

void AddNotifyOptions(CLI::App& cli, Options& options, NotifyTexts& texts) {
  AddNotifyAddresses(cli, options);
  cli.add_option("--notify-format", texts.format,
                 "json: a JSON object with the readable line under text and content (chat "
                 "webhooks, Telegram); text: the readable line alone (ntfy)")
      ->capture_default_str()
      ->check(CLI::IsMember({"json", "text"}));
  // durations and helps are paired by index, so their order must match. The loop adds each one
  // with its default shown and the same validator.
  const std::pair<const char*, std::string*> durations[] = {
      {"--max-pending-age", &texts.max_pending_age},
      {"--notify-ird-after", &texts.ird},
      {"--notify-database-after", &texts.database},
      {"--notify-other-agent-after", &texts.other_agent},
      {"--notify-write-back-after", &texts.write_back}};
  const char* helps[] = {
      "notify 'stuck' when a document has been pending longer than this",
      "notify 'ird_unreachable' when the IRD has given no answer for this long",
      "notify 'database_unreachable' when the database has been unreachable this long",
      "notify 'other_agent' when another agent has held the database this long",
      "notify 'write_back_waiting' when answers have waited on the accounting program's "
      "lock this long"};
  for (std::size_t i = 0; i < std::size(durations); ++i)
    cli.add_option(durations[i].first, *durations[i].second, helps[i])
        ->capture_default_str()
        ->check(DurationValidator());
  cli.add_option("--notify-daily", texts.daily,
                 "also send a summary of the day's postings every day at this local time, HH:MM")
      ->check(CLI::Validator(
          [](std::string& text) {
            return DailyMinute(text) ? std::string() : "expected HH:MM, e.g. 19:30: " + text;
          },
          "HH:MM"));
}

void ReadNotifyTexts(const NotifyTexts& texts, NotifyOptions& notify) {
  // Any format other than "text" means JSON; IsMember has already limited the value to the two
  // choices.
  notify.text = texts.format == "text";
  // Each text is either its default or has passed DurationValidator, so the dereference always has
  // a value.
  notify.max_pending_age = *ParseDuration(texts.max_pending_age);
  notify.ird_unreachable = *ParseDuration(texts.ird);
  notify.database_unreachable = *ParseDuration(texts.database);
  notify.other_agent = *ParseDuration(texts.other_agent);
  notify.write_back_waiting = *ParseDuration(texts.write_back);
  // daily_minute is set only when a time was given, and that time has already passed the HH:MM
  // validator.
  if (!texts.daily.empty()) notify.daily_minute = DailyMinute(texts.daily);
}

}  // namespace

ParsedOptions ParseOptions(int argc, const char* const* argv) {
  Options options;
  // Set before the option is added, so capture_default_str shows the production address as the
  // default.
  options.ird_url = ird::kIrdProductionUrl;
  CLI::App cli{
      "Dravo reports the sales bills and sales returns staged in the accounting database to the "
      "IRD billing interface and writes the IRD's answers back.\n"
      "Environment: DRAVO_SETTINGS_PASSWORD, the database password of Settings.kbx.",
      "dravo"};
  cli.formatter(PlainHelp());
  // "/ProgramData/Dravo/Settings.kbx" is a path on every system, never an option "/P...": only
  // "--" and "-" options exist, on Windows as on Linux. Inherited by the subcommands.
  cli.allow_windows_style_options(false);
  cli.set_version_flag("--version", std::string("dravo ") + DRAVO_VERSION);
  std::string settings;
  std::string log_file;
  cli.add_option("--settings", settings,
                 "settings store (default: Settings.kbx in the program's folder; on Windows, "
                 "when it is not there, %ProgramData%\\Dravo\\Settings.kbx)");
  cli.add_option("--ird-url", options.ird_url,
                 "base address of the IRD billing interface (https; plain http only to this "
                 "computer, for tests)")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& url) {
            const std::string refused = platform::RefusedAddress(url);
            return refused.empty() ? refused : url + ": " + refused;
          },
          "URL"));
  cli.add_option("--ca-file", options.ca_file,
                 "PEM file of the certificate authorities to trust (default: the system's)")
      ->check(CLI::ExistingFile);
  // PositiveNumber refuses zero and negative values.
  cli.add_option("--connect-timeout", options.connect_timeout_ms,
                 "time-out for connecting to the IRD interface, in milliseconds")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  cli.add_option("--timeout", options.timeout_ms, "time-out for a whole posting, in milliseconds")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  cli.add_option("--lock-wait", options.lock_wait_ms,
                 "how long a database statement waits for a table lock another program holds, "
                 "in milliseconds; a write-back that would wait longer is tried again later")
      ->capture_default_str()
      ->check(CLI::Range(1L, 60000L));
  cli.add_option("--db-timeout", options.db_timeout_s,
                 "how long any database call may take, in seconds, before the connection is "
                 "given up and opened again")
      ->capture_default_str()
      ->check(CLI::Range(1L, 3600L));
  // The {false} default makes the flag store false when given. connection_reuse is therefore false
  // only when this flag appears.
  cli.add_flag("--no-connection-reuse{false}", options.connection_reuse,
               "open a new connection to the IRD interface for every posting instead of "
               "keeping one open across postings");
  cli.add_flag("--headless", options.headless, "no window: status and messages go to the console");
  cli.add_flag(
      "--once", options.once,
      "start up, run one cycle and exit: 0 when it did its work, 1 with the reason when not");
  cli.add_flag("--assume-online", options.assume_online,
               "skip the network-connection check (for machines with loopback only)");
  cli.add_flag("--service", options.service,
               "Windows: run as the service manager's service (--install-service writes it into "
               "the service's command line; not for a start by hand)");
  cli.add_option("--log-file", log_file,
                 "also append the log to this file, rotated by size (see --log-max-size and "
                 "--log-files)");
  cli.add_option("--log-max-size", options.log_max_size_mb,
                 "size in MB at which the log file is renamed to NAME.1.EXT (older ones to .2, "
                 ".3, ...) and a new one begun, also at start when it is already that large")
      ->capture_default_str()
      ->check(CLI::Range(1L, 100000L));
  cli.add_option("--log-files", options.log_files,
                 "log files kept in all, the current one included, the oldest removed; so the "
                 "log takes at most about --log-files x --log-max-size")
      ->capture_default_str()
      ->check(CLI::Range(1L, 1000L));
  std::string state_dir;
  cli.add_option("--state-dir", state_dir,
                 "folder of the answer journal and the posting ledgers (default: the folder of the "
                 "settings store)")
      ->check(CLI::ExistingDirectory);
  std::string status_file;
  cli.add_option("--status-file", status_file,
                 "keep a small JSON file here that shows the agent is alive and what it did "
                 "(rewritten at most once a second)");
  // optional separates an absent option from the empty name "", which stands for the service Dravo
  // itself.
  std::optional<std::string> install_service, uninstall_service;
  // The name becomes part of a service's name and of a folder's path: nothing but these.
  const CLI::Validator service_name(
      [](std::string& name) {
        // An empty name passes because all_of is true on an empty range.
        const bool valid =
            name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
              return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
            });
        return valid ? std::string()
                     : "a service's NAME has up to 64 letters A-Z, digits, '-' and '_': " + name;
      },
      "NAME");
  CLI::Option* install =
      cli.add_option(
             "--install-service", install_service,
             "Windows: register and start the service Dravo$NAME for one more company, "
             "with its own settings (--settings, default "
             "%ProgramData%\\Dravo\\NAME\\Settings.kbx) and its journal, status file "
             "and log in %ProgramData%\\Dravo\\NAME; --ird-url, --ca-file, "
             "--connect-timeout, --timeout, --lock-wait, --db-timeout, --no-connection-reuse "
             "and --assume-online "
             "given with it become the service's own. NAME \"\" is the service Dravo "
             "itself (the installer's). Needs an administrator")
          ->check(service_name);
  // excludes makes --install-service together with --uninstall-service a parse error.
  cli.add_option("--uninstall-service", uninstall_service,
                 "Windows: stop and delete the service Dravo$NAME (\"\": Dravo); its settings, "
                 "journal, status file and log stay. Needs an administrator")
      ->excludes(install)
      ->check(service_name);
  NotifyTexts notify;
  AddNotifyOptions(cli, options, notify);
  std::string max_pending_age = "10m";
  AddSubcommands(cli, options, settings, max_pending_age, state_dir);
  // Accepts zero or one subcommand: with none the agent runs, and a second one is refused.
  cli.require_subcommand(0, 1);
  try {
    cli.parse(argc, argv);
    // doctor and notify-test take the agent's options. The other subcommands accept only
    // --settings, --notify and --state-dir from the main app. get_options lists the main app's
    // options, so a subcommand's own flags are not counted here.
    if (!cli.get_subcommands().empty() && !cli.got_subcommand("doctor") &&
        !cli.got_subcommand("notify-test")) {
      // The agent's own options mean nothing to the operator's commands.
      for (const CLI::Option* option : cli.get_options()) {
        if (option->count() > 0 && option->get_name() != "--settings" &&
            option->get_name() != "--notify" && option->get_name() != "--state-dir")
          throw CLI::ValidationError(
              option->get_name(),
              "applies to the agent, not to dravo " + cli.get_subcommands().front()->get_name());
      }
    }
  } catch (const CLI::ParseError& e) {
    // cli.exit prints the message, help or version and returns the exit code that goes with it; no
    // options are returned.
    return {std::nullopt, cli.exit(e)};
  }
  // If no subcommand matched, the command keeps the default from Options, which the tests show is
  // Agent.
  if (cli.got_subcommand("status")) options.command = Command::Status;
  if (cli.got_subcommand("retry")) options.command = Command::Retry;
  if (cli.got_subcommand("doctor")) options.command = Command::Doctor;
  if (cli.got_subcommand("report")) options.command = Command::Report;
  if (cli.got_subcommand("check")) options.command = Command::Check;
  if (cli.got_subcommand("notify-test")) options.command = Command::NotifyTest;
  // Install or uninstall replaces whatever command a subcommand chose.
  if (install_service || uninstall_service) {
    options.command = install_service ? Command::InstallService : Command::UninstallService;
    options.service_instance = install_service ? *install_service : *uninstall_service;
    // The agent options the service is to run with, in the order of the command line.
    for (const CLI::Option* option : cli.get_options()) {
      const std::string name = option->get_name();
      if (option->count() == 0) continue;
      // Each given option in this set is passed on as name then value. The prefix "--notify-" with
      // its dash matches the notification durations, format and daily time, but not --notify
      // itself.
      if (name == "--ird-url" || name == "--ca-file" || name == "--connect-timeout" ||
          name == "--timeout" || name == "--log-max-size" || name == "--log-files" ||
          name == "--lock-wait" || name == "--db-timeout" || name == "--notify-format" ||
          name == "--max-pending-age" || name.rfind("--notify-", 0) == 0) {
        options.service_options.push_back(name);
        options.service_options.push_back(option->as<std::string>());
      } else if (name == "--notify") {
        // --notify is written once per address, because the option can hold several.
        for (const std::string& url : options.notify.urls) {
          options.service_options.push_back(name);
          options.service_options.push_back(url);
        }
      } else if (name == "--no-connection-reuse" || name == "--assume-online") {
        // These flags are passed on alone, without a value.
        options.service_options.push_back(name);
      } else if (name != "--settings" && name != "--install-service" &&
                 name != "--uninstall-service") {
        std::cerr << name << " cannot be given to a service; it is set by --install-service\n";
        // Any other given option, such as --once, --headless or --log-file, ends parsing here with
        // exit code 109 and no options.
        return {std::nullopt, 109};
      }
    }
  }
  // The text is either "10m" or has passed the validator, so the dereference always has a value.
  options.status.max_pending_age = *ParseDuration(max_pending_age);
  ReadNotifyTexts(notify, options.notify);
  options.status_file = PathFromUtf8(status_file);
  // settings_given records whether a settings file was named, because settings itself is always
  // filled in on the next line.
  options.settings_given = !settings.empty();
  options.settings = settings.empty() ? config::DefaultSettingsFile() : PathFromUtf8(settings);
  options.log_file = PathFromUtf8(log_file);
  options.state_dir = PathFromUtf8(state_dir);
  while (!options.ird_url.empty() && options.ird_url.back() == '/') options.ird_url.pop_back();
  return {options, 0};
}

std::filesystem::path StateFolder(const Options& options) {
  // An explicit --state-dir takes precedence over the settings store's folder.
  if (!options.state_dir.empty()) return options.state_dir;
  const std::filesystem::path folder = options.settings.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;  // "Settings.kbx": this folder
}

std::filesystem::path JournalFile(const Options& options) {
  // The answer journal sits in the state folder, which by default is the settings store's folder.
  return StateFolder(options) / "dravo-answers.journal";
}

}  // namespace dravo::app
