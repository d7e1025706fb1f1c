/*
 * Parses and checks fault settings and turns them, one request at a time, into a FaultDecision.
 * ApplyFaultChange edits a copy of the settings from a JSON object and validates it before storing
 * it. FaultPlan::Set validates again and reseeds the generator. Next then takes, in priority
 * order, a scripted fault, a forced answer or a random fault from Draw. The counts live in the
 * plan's own copy of the settings, so they run down as Next is called and are restored only by
 * Set.
 */
#include "fault_plan.h"

#include <array>
#include <utility>

#include "base/error.h"

namespace dravo::sandbox {

namespace {

using nlohmann::json;

// Each Fault appears once, so FaultName and ParseFault are inverse lookups over the same six
// pairs.
constexpr std::array<std::pair<Fault, std::string_view>, 6> kFaultNames{{
    {Fault::kNone, "none"},
    {Fault::kHttp500, "http500"},
    {Fault::kHttp502, "http502"},
    {Fault::kReset, "reset"},
    {Fault::kHang, "hang"},
    {Fault::kGarbage, "garbage"},
}};

void CheckDelay(const char* name, int ms) {
  if (ms < 0 || ms > kMaxDelayMs) {
    throw Error(std::string(name) + " must be between 0 and " + std::to_string(kMaxDelayMs));
  }
}

void CheckProbability(const char* name, double p) {
  // Written as a negated range test so that NaN, for which every comparison is false, is rejected
  // as well.
  if (!(p >= 0 && p <= 1)) throw Error(std::string(name) + " must be between 0 and 1");
}

// Takes one count down unless it means "every request".
bool Consume(int& count) {
  // A count of 0 is spent and stays 0; -1 stays -1 and always answers true; 2 answers true twice,
  // then false.
  if (count == 0) return false;
  if (count > 0) --count;
  return true;
}

template <typename T>
T Take(const json& value, const std::string& key) {
  try {
    return value.get<T>();
  } catch (const json::exception&) {
    // Reports the setting's key instead of the library's message, e.g. for "fast" given as
    // latency_ms.
    throw Error("fault setting \"" + key + "\" has the wrong type");
  }
}

std::optional<std::string> ForcedAnswer(const json& value) {
  if (value.is_null()) return std::nullopt;
  // An integer keeps its JSON text, so 105 becomes "105"; a fraction such as 1.5 is neither
  // integer nor text and throws.
  if (value.is_number_integer()) return value.dump();
  if (value.is_string()) return value.get<std::string>();
  throw Error("fault setting \"code\" must be a whole number, a text or null");
}

}  // namespace

json AnswerJson(const std::string& text) {
  json number = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Only text that reads back unchanged becomes a number: "105" does, while " 105" stays text
  // because the dumped number lacks the space.
  if (number.is_number_integer() && number.dump() == text) return number;
  return text;
}

std::string_view FaultName(Fault fault) {
  for (const auto& [value, name] : kFaultNames) {
    if (value == fault) return name;
  }
  return "none";
}

Fault ParseFault(std::string_view name) {
  for (const auto& [value, known] : kFaultNames) {
    if (known == name) return value;
  }
  throw Error("unknown fault \"" + std::string(name) +
              "\"; use none, http500, http502, reset, hang or garbage");
}

void FaultSettings::Validate() const {
  CheckDelay("latency_ms", latency_ms);
  CheckDelay("hang_ms", hang_ms);
  if (fault_count < -1 || code_count < -1) throw Error("a count must be -1 (always) or more");
  CheckProbability("fault_500", p_http500);
  CheckProbability("fault_hang", p_hang);
  CheckProbability("fault_reset", p_reset);
  CheckProbability("fault_garbage", p_garbage);
  // Draw cuts the interval 0..1 into consecutive slices, one per probability, so their sum must
  // fit in it; 0.6 plus 0.6 would not.
  if (p_http500 + p_hang + p_reset + p_garbage > 1) {
    throw Error("the fault probabilities add up to more than 1");
  }
}

json FaultSettings::ToJson() const {
  return json{{"latency_ms", latency_ms},
              {"hang_ms", hang_ms},
              {"fault", FaultName(fault)},
              {"fault_count", fault_count},
              {"code", code ? AnswerJson(*code) : json(nullptr)},
              {"code_count", code_count},
              {"fault_500", p_http500},
              {"fault_hang", p_hang},
              {"fault_reset", p_reset},
              {"fault_garbage", p_garbage},
              {"record_faulted", record_faulted},
              {"seed", seed}};
}

void ApplyFaultChange(FaultSettings& settings, const json& change) {
  if (!change.is_object()) throw Error("the fault settings must be a JSON object");
  // Every key is applied to a copy and validated as a whole, so any failure leaves the caller's
  // settings untouched.
  FaultSettings next = settings;
  for (const auto& [key, value] : change.items()) {
    if (key == "latency_ms")
      next.latency_ms = Take<int>(value, key);
    else if (key == "hang_ms")
      next.hang_ms = Take<int>(value, key);
    else if (key == "fault")
      next.fault = ParseFault(Take<std::string>(value, key));
    else if (key == "fault_count")
      next.fault_count = Take<int>(value, key);
    else if (key == "code")
      next.code = ForcedAnswer(value);
    else if (key == "code_count")
      next.code_count = Take<int>(value, key);
    else if (key == "fault_500")
      next.p_http500 = Take<double>(value, key);
    else if (key == "fault_hang")
      next.p_hang = Take<double>(value, key);
    else if (key == "fault_reset")
      next.p_reset = Take<double>(value, key);
    else if (key == "fault_garbage")
      next.p_garbage = Take<double>(value, key);
    else if (key == "record_faulted")
      next.record_faulted = Take<bool>(value, key);
    else if (key == "seed")
      next.seed = Take<std::uint64_t>(value, key);
    else
      throw Error("unknown fault setting \"" + key + "\"");
  }
  next.Validate();
  settings = next;
}

FaultPlan::FaultPlan(FaultSettings settings) { Set(std::move(settings)); }

void FaultPlan::Set(FaultSettings settings) {
  settings.Validate();
  settings_ = std::move(settings);
  // Reseeding on each Set makes the same settings replay the same random sequence from the start.
  random_.seed(settings_.seed);
}

FaultDecision FaultPlan::Next() {
  FaultDecision decision;
  decision.latency_ms = settings_.latency_ms;
  decision.hang_ms = settings_.hang_ms;
  // A scripted fault outranks a forced code, which outranks the random draw. A count is consumed
  // only when its branch is reached, so code_count does not run down while scripted faults remain.
  if (settings_.fault != Fault::kNone && Consume(settings_.fault_count)) {
    decision.fault = settings_.fault;
  } else if (settings_.code && Consume(settings_.code_count)) {
    decision.forced_code = settings_.code;
  } else {
    decision.fault = Draw();
  }
  // A forced code is never judged. A fault skips judging unless record_faulted is set, in which
  // case a bill is remembered though the client sees no answer.
  decision.judge =
      !decision.forced_code && (decision.fault == Fault::kNone || settings_.record_faulted);
  return decision;
}

Fault FaultPlan::Draw() {
  // With p_http500 0.2 and p_reset 0.1, r = 0.25 misses the first slice, becomes 0.05, passes
  // p_hang 0 unchanged and falls below 0.1, giving kReset; r at or above 0.3 gives kNone. kHttp502
  // is never drawn.
  double r = std::uniform_real_distribution<double>(0, 1)(random_);
  for (auto [fault, p] :
       {std::pair{Fault::kHttp500, settings_.p_http500}, std::pair{Fault::kHang, settings_.p_hang},
        std::pair{Fault::kReset, settings_.p_reset},
        std::pair{Fault::kGarbage, settings_.p_garbage}}) {
    if (r < p) return fault;
    r -= p;
  }
  return Fault::kNone;
}

}  // namespace dravo::sandbox
