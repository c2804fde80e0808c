// The shared sign-in switch, read from CORVANE_SHARED_SIGNIN.
#pragma once

namespace corvane::signin {

inline constexpr const char* kSwitchVariable = "CORVANE_SHARED_SIGNIN";

// Worked out afresh at every call: on when the variable is unset or not valid
// UTF-8; otherwise off exactly when the value, trimmed of Unicode white space
// at both ends, is "0" (so "", "00", "false" and "off" all leave it on).
bool shared_signin_enabled();

}  // namespace corvane::signin
