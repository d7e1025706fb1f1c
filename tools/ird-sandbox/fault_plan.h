#pragma once
// Which fault, if any, the sandbox applies to the next bill or return posted to it. Faults let
// tests and integrators see how a client copes with a slow, broken or lying server:
//
//   http500  HTTP 500 with an HTML error page
//   http502  HTTP 502 with "502 Bad Gateway", as a proxy in front of the interface answers
//   reset    the connection is closed without an answer (TCP reset)
//   hang     no answer for hang_ms, then the connection is reset
//   garbage  HTTP 200 with a body that does not begin with a number
//
// A fault can be scripted for the next N requests (or every request), a response code can be
// forced for the next N requests, and each fault can also strike at random with a probability,
// drawn from a seeded generator so a soak can be repeated. Latency is added to every request.
// FaultPlan is not thread-safe; the server serialises calls.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dravo::sandbox {

enum class Fault { kNone, kHttp500, kHttp502, kReset, kHang, kGarbage };

// "none", "http500", "http502", "reset", "hang", "garbage".
std::string_view FaultName(Fault fault);
// The fault of that name; throws dravo::Error for an unknown name.
Fault ParseFault(std::string_view name);

inline constexpr int kMaxDelayMs = 10 * 60 * 1000;  // latency and hangs are bounded

struct FaultSettings {
  int latency_ms = 0;
  int hang_ms = 30000;
  Fault fault = Fault::kNone;       // scripted fault ...
  int fault_count = -1;             // ... for this many requests; -1: every request
  std::optional<std::string> code;  // forced answer text, e.g. "105" or " 200.5" ...
  int code_count = -1;              // ... for this many requests; -1: every request
  double p_http500 = 0;             // probabilities, each 0..1, tried when nothing is scripted
  double p_hang = 0;
  double p_reset = 0;
  double p_garbage = 0;
  bool record_faulted = false;  // judge (and remember) a bill even when a fault hides the answer
  std::uint64_t seed = 1;

  // Throws dravo::Error when a value is out of range (negative delay, probability outside
  // 0..1, probabilities summing above 1).
  void Validate() const;
  nlohmann::json ToJson() const;
};

// A forced answer as the request log and the settings show it: a number when it is a whole
// number, otherwise the text.
nlohmann::json AnswerJson(const std::string& text);

// Applies a change sent to POST /_sandbox/fault: any of the keys of ToJson(), each replacing
// that setting. A "seed" restarts the generator. Throws dravo::Error for an unknown key, a
// value of the wrong type or an invalid result ("code" may be a number or a text), and then leaves
// `settings` unchanged.
void ApplyFaultChange(FaultSettings& settings, const nlohmann::json& change);

struct FaultDecision {
  Fault fault = Fault::kNone;
  std::optional<std::string> forced_code;  // answered instead of the judged code
  int latency_ms = 0;
  int hang_ms = 0;
  bool judge =
      true;  // whether the body is judged (and a bill remembered); never with a forced code
};

class FaultPlan {
 public:
  explicit FaultPlan(FaultSettings settings);

  // The decision for the next bill or return; counts down scripted faults and forced codes.
  FaultDecision Next();

  const FaultSettings& Settings() const { return settings_; }
  // Replaces the settings (and reseeds the generator).
  void Set(FaultSettings settings);

 private:
  Fault Draw();

  FaultSettings settings_;
  std::mt19937_64 random_;
};

}  // namespace dravo::sandbox
