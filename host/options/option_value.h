// The values a tool or a protocol reads from text: whole numbers within a
// range, finite numbers, "HOST:PORT". The whole text must be the value; the
// caller trims or allows signs as its own format says.
#pragma once

#include <string>
#include <string_view>

namespace velkor::host {

// A base-10 integer, all of text, within [min, max].
bool ReadInteger(std::string_view text, long min, long max, long& out);
// Any base-10 integer that fits a long.
bool ReadInteger(std::string_view text, long& out);

// A finite decimal number, all of text.
bool ReadFinite(std::string_view text, double& out);

// "HOST:PORT" with HOST a host name (letters, digits, '.', '-'), an IPv4
// address or a bracketed IPv6 address, and PORT within [minPort, 65535].
// host comes without the brackets.
bool ReadHostPort(std::string_view text, std::string& host, long& port, long minPort = 1);

}  // namespace velkor::host
