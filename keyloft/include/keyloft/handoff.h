// The hand-off address: the platform's sign-in API page that turns a one-time ticket
// into a browser session and then sends the browser on to the next path.
#pragma once

#include <string>
#include <string_view>

namespace keyloft {

// Every byte except [A-Za-z0-9-._~] becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// The path, query and fragment of an address (which need not be valid), beginning with
// exactly one "/"; "/" when there is none.
std::string next_path(std::string_view address);

// platform origin + "/api/sso/session?ticket=" + encoded ticket + "&next=" + encoded
// next path. Both arguments are passed unencoded.
std::string handoff_url(std::string_view ticket, std::string_view next_path);

}  // namespace keyloft
