#pragma once
// dravo notify-test: one test message to each address, sent at once (not through the queue),
// and what each receiver answered.
#include <ostream>
#include <string>
#include <vector>

#include "notify/notice.h"
#include "platform/http_transport.h"

namespace dravo::notify {

// Prints one line per address (by scheme and host only) with the receiver's answer. Returns 0
// when every receiver answered 2xx, 1 when one did not, 2 when there is no address.
int SendTestMessages(const std::vector<std::string>& urls, Format format, const Identity& identity,
                     platform::HttpTransport& transport, std::ostream& out);

}  // namespace dravo::notify
