// What every platform's sign-in HTTP transport shares with the requests.
#pragma once

#include <keyloft/http.h>

#include <string>
#include <string_view>

namespace keyloft {

inline constexpr std::string_view kUserAgent = "CorvaneDesktop-Signin/0.1.0";

// A value that an HTTP header can carry: no control character other than the
// horizontal tab, and no DEL. Bytes from 0x80 up pass as they are.
bool fits_in_header(std::string_view value);

// A whole reply body as one JSON value; BadReply for anything else.
base::ErrorOr<nlohmann::json, NetError> parse_json_body(const std::string& body);

}  // namespace keyloft
