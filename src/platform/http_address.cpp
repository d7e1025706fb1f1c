// Which addresses the transports post to; the same rule on every system.
#include <cctype>
#include <string>

#include "platform/http_transport.h"

namespace dravo::platform {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// "127.a.b.c" with four decimal parts of 0 to 255 and no leading zeros. Shorter or other
// forms ("127.1", "0x7f.0.0.1", "0177.0.0.1") are refused: resolvers read them in different
// ways, so what they name is not plain to see.
bool IsLoopbackIpv4(const std::string& host) {
  int parts = 0;
  std::size_t at = 0;
  for (; parts < 4; ++parts) {
    const std::size_t dot = host.find('.', at);
    const std::string part =
        host.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    if (!AllDigits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
        std::stoi(part) > 255 || (parts == 0 && part != "127"))
      return false;
    if (dot == std::string::npos) return parts == 3;
    at = dot + 1;
  }
  return false;
}

}  // namespace

bool IsThisComputer(const std::string& host) {
  return Lower(host) == "localhost" || IsLoopbackIpv4(host) || host == "::1" || host == "[::1]";
}

std::string RefusedAddress(const std::string& url) {
  const std::size_t colon = url.find("://");
  const std::string scheme = Lower(url.substr(0, colon));
  if (colon == std::string::npos || (scheme != "http" && scheme != "https"))
    return "it is not an http or https address";
  if (scheme == "https") return "";

  // The authority: everything up to the path, query or fragment. It must be a host of this
  // computer, then at most ":port"; a user name ("user@host") or any other character is
  // refused, as parsers differ on what such an address names.
  const std::size_t start = colon + 3;
  const std::size_t end = url.find_first_of("/?#", start);
  const std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
  std::string host, rest;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    host = authority.substr(0, close == std::string::npos ? close : close + 1);
    rest = close == std::string::npos ? "" : authority.substr(close + 1);
  } else {
    const std::size_t port = authority.find(':');
    host = authority.substr(0, port);
    rest = port == std::string::npos ? "" : authority.substr(port);
  }
  const bool port_ok = rest.empty() || (rest[0] == ':' && AllDigits(rest.substr(1)));
  if (IsThisComputer(host) && port_ok) return "";
  return "plain http sends the IRD user name and password unencrypted, readable and changeable "
         "on the way, so it is allowed only to this computer (localhost, 127.x.x.x or [::1]); "
         "use the https:// address of the IRD billing interface";
}

}  // namespace dravo::platform
