/*
 * Helpers shared by the operator's commands: connecting to the accounting database through the
 * settings store, reading a stored response code as a number, turning an IRD answer code into a
 * meaning and a next step, and formatting a local time. AdviceFor reads the code through
 * CodeNumber, so "104.00" gets the same advice as "104". The other functions stand alone.
 */
#include "app/operator_command.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/error.h"
#include "base/text_codec.h"

namespace dravo::app {

void ConnectForOperator(const OperatorServices& services, config::SettingsState& state,
                        db::QuilletDao& dao) {
  // When SetDatabase returns without a database set, the error below names the settings file and
  // the command that marks a row as Using.
  config::SetDatabase(state, dao, services.settings, services.connections);
  if (!state.BlnDatabaseSet)
    throw Error("no row of " + Utf8FromPath(services.settings.file()) +
                " is marked Using, so there is no database to look at; mark one with "
                "dravo-settings set " +
                Utf8FromPath(services.settings.file().filename()) + " --use N");
}

std::optional<double> CodeNumber(std::string_view code) {
  double number = 0;
  const char* end = code.data() + code.size();
  const auto [stop, error] = std::from_chars(code.data(), end, number);
  // The whole text must be a number. With "105 ", parsing stops at the space, so stop != end and
  // the result is nullopt. Empty text is refused explicitly.
  if (code.empty() || error != std::errc() || stop != end) return std::nullopt;
  return number;
}

CodeAdvice AdviceFor(std::string_view table, std::string_view code) {
  const bool bills = table == "SP";
  // The command keeps the code exactly as stored. For example, SR with "105" gives "dravo retry
  // --returns --code 105".
  const std::string retry = std::string("dravo retry ") + (bills ? "--bills" : "--returns") +
                            " --code " + std::string(code);
  const std::optional<double> number = CodeNumber(code);
  int whole = -1;  // no documented code
  // Only integral values below 1000 in magnitude select a case, and the bound keeps the cast to
  // int in range. So "1e300", "200.5" and "-3" reach default, while "104.00" becomes 104.
  if (number && std::abs(*number) < 1000 && *number == std::trunc(*number))
    whole = static_cast<int>(*number);
  switch (whole) {
    case 100:
      return {"unknown account: the IRD does not know the user name, password and seller PAN",
              "check the IRD user name and password in table URLAccount and the rows' seller_pan, "
              "then: " +
                  retry};
    case 101:
      // Bills and credit notes differ only at 101. A bill answered 101 needs nothing, while a
      // credit note gets the warning that a retry is answered 101 again.
      if (bills) return {"already received: the IRD has this bill (counts as accepted)", "nothing"};
      return {
          "already received: the IRD has this credit note already",
          "nothing to send; a retry is answered 101 again unless the credit note number changed"};
    case 102:
    case 103:
      return {"a failure on the IRD's side", "send again: " + retry};
    case 104:
      return {std::string("invalid data: the IRD refused the ") + (bills ? "bill's" : "return's") +
                  " contents",
              "correct the row's data (PANs, fiscal year, dates, amounts), then: " + retry +
                  " --invoice " + (bills ? "INVOICE_NUMBER" : "REFERENCE_NUMBER")};
    case 105:
      return {"return of a bill the IRD does not know",
              "post the bill first (it must be accepted), then: " + retry};
    default:
      return {"not an answer code the IRD documents",
              "see the agent's log for the posting; once the cause is fixed: " + retry};
  }
}

std::string TimeText(const platform::LocalTime& t) {
  // 32 bytes hold the 19 characters of an ordinary date and time. snprintf truncates rather than
  // overruns when a field is wider.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

}  // namespace dravo::app
