// The bodies of the five sign-in page commands, once the dispatcher has read
// the arguments and done the own-page test where the command has one.
//
// Trust boundary: the access token and the ticket come from page script and
// go to keyloft unexamined; none of them is ever logged or answered.
#pragma once

#include <base/error_or.h>
#include <framework/app.h>
#include <framework/runtime.h>

#include <nlohmann/json.hpp>

#include <string>

namespace corvane::signin {

// The failure text for a caller that is not the own page.
inline constexpr std::string_view kNotOwnPage = "no";

// corvane_signin_state: {"signed_in": bool}. With the switch off the store is
// not read. No lock is taken and no request sent.
nlohmann::json signin_state();

// corvane_signin_mint and corvane_signin_share: true, a sign-in code text, or
// "worker" when the blocking work ended abnormally. False with the switch off.
framework::runtime::Task<base::ErrorOr<nlohmann::json>> signin_mint(std::string access);
framework::runtime::Task<base::ErrorOr<nlohmann::json>> signin_share(std::string ticket);

// corvane_signin_forget: whether a record was removed. False with the switch off.
framework::runtime::Task<base::ErrorOr<nlohmann::json>> signin_forget();

// corvane_signin_forget_here: forget as above; on success, also with the
// switch off, this process takes the new sign-out in, logs, clears the
// calling webview's browsing data and loads the built-in start address.
framework::runtime::Task<base::ErrorOr<nlohmann::json>> signin_forget_here(framework::Window window);

}  // namespace corvane::signin
