// The operations that change the device's shared sign-in: mint (from the
// page's access token), adopt (from a ticket the page obtained) and forget
// (sign out everywhere). Each holds the device lock from before its first
// store access to after its last, and ends with one sign-in log line.
//
// The access token and the ticket come from the page, and the session from
// the platform: neither is trusted, and no token or ticket is ever logged.
#pragma once

#include <base/error_or.h>
#include <keyloft/http.h>
#include <keyloft/lock.h>
#include <keyloft/storage.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace keyloft {

// What every shared sign-in operation is given; built right before use and
// dropped afterwards.
struct SigninConfig {
    CredentialNames names;
    std::filesystem::path dir;
    std::chrono::milliseconds lock_wait{kDefaultLockWait};
    std::unique_ptr<HttpClient> http;

    // The credential names, a lock wait of 3 s and a new sign-in HTTP client.
    static SigninConfig create(std::filesystem::path dir);
};

// Why an operation failed. code_text() is what pages, the command line and
// the log lines show.
class SigninError {
public:
    enum class Kind : std::uint8_t { Busy = 0, Refused = 1, NoVault = 2, Code = 3 };

    static SigninError busy() { return SigninError(Kind::Busy, "busy"); }
    static SigninError refused() { return SigninError(Kind::Refused, "refused"); }
    static SigninError no_vault() { return SigninError(Kind::NoVault, "no-vault"); }
    // "unavailable", "bad-reply", "bad-token" or "bad-ticket".
    static SigninError code(std::string text) { return SigninError(Kind::Code, std::move(text)); }
    // Refused -> Refused; Unavailable and BadReply -> Code with their names.
    static SigninError from_net(NetError error);

    SigninError() = default;
    Kind kind() const { return kind_; }
    const std::string& code_text() const { return text_; }
    bool operator==(const SigninError&) const = default;

private:
    SigninError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_ = Kind::Busy;
    std::string text_ = "busy";
};

// "[corvane-signin] " + message + line feed, as one write to standard error.
void signin_log(std::string_view message);

// Turns the page's access token into a ticket, the ticket into a session, and
// stores the session's user id and refresh token as the shared record.
// Logs "mint: shared record written" or "mint: " + the code text.
base::ErrorOr<void, SigninError> mint_blocking(std::filesystem::path dir, std::string access_token);

// Exchanges a ticket that the page obtained and stores the record as mint does.
// Logs "adopt: shared record written" or "adopt: " + the code text.
base::ErrorOr<void, SigninError> adopt_blocking(std::filesystem::path dir, std::string ticket);

// Signs the device out everywhere; gives whether a valid record was removed.
// Logs "forget: record removed", "forget: no record" or "forget: " + the code text.
base::ErrorOr<bool, SigninError> forget_blocking(std::filesystem::path dir);

// Under the device lock: tells the platform to end the session everywhere
// (when a valid record exists; its outcome is ignored), deletes the record and
// advances the sign-out marker. Gives whether a valid record was found, or
// Busy / NoVault. Writes no log line.
base::ErrorOr<bool, SigninError> sign_out_everywhere(const SigninConfig& config);

}  // namespace keyloft
