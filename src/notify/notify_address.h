#pragma once
// Notification addresses. An address often holds a secret (a chat bot's token, a webhook's
// key), so nothing outside this library ever shows more of it than its scheme and host.
#include <string>

namespace dravo::notify {

// Why `url` is no address to send notifications to, or "" when it is one: https, or plain
// http to this computer only (the transports' rule; a message on the way in clear could be
// read and changed by anyone).
std::string RefusedAddress(const std::string& url);

// "https://api.telegram.org" for "https://api.telegram.org/bot123:SECRET/sendMessage?chat_id=1":
// the scheme and host (with a port when one is given), never a user name, path or query.
std::string ShownAddress(const std::string& url);

// `text` (an error message, an answer) with every appearance of `url`, and of its part after
// the host, replaced by ShownAddress(url) and "...", so that no secret in the address is shown.
std::string Scrubbed(std::string text, const std::string& url);

}  // namespace dravo::notify
