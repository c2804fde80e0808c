/*
 * Runs the sign-in operations that create, adopt and remove the shared record. Each blocking entry
 * point builds its configuration, runs the work in an inner scope and logs the outcome once that
 * scope has ended. Minting turns an access token into a ticket and the ticket into a session;
 * adopting starts from a ticket it is given. Both then store the session, while forgetting deletes
 * the record and advances the signed-out marker. Work on the record happens under the device lock
 * of the sign-in directory.
 */
#include <keyloft/operations.h>

#include <keyloft/record.h>
#include <keyloft/text.h>

#include "log_line.h"

namespace keyloft {

SigninConfig SigninConfig::create(std::filesystem::path dir) {
    return SigninConfig{
        .names = signin_config_names(),
        .dir = std::move(dir),
        .lock_wait = kDefaultLockWait,
        .http = signin_http_client(),
    };
}

// A refusal keeps its own error value; other network errors travel as a code holding their name.
SigninError SigninError::from_net(NetError error) {
    if (error == NetError::Refused)
        return refused();
    return code(std::string(net_error_name(error)));
}

void signin_log(std::string_view message) {
    std::string line = "[corvane-signin] ";
    line += message;
    line += '\n';
    write_log_line(line);
}

namespace {

// Stores the session as the shared record. The session's access token is not
// kept. The store's own message is dropped: callers only report "no-vault".
base::ErrorOr<void, SigninError> store_session(const SigninConfig& config, const ClientSession& session) {
    // A user id or refresh token that breaks the record's format, such as a token under 16
    // characters, ends here with nothing written.
    auto record = SharedRecord::create(session.user_id, session.refresh_token);
    if (!record)
        return SigninError::no_vault();
    if (write_record(config.names, record->to_json()).is_error())
        return SigninError::no_vault();
    return {};
}

base::ErrorOr<void, SigninError> mint(const SigninConfig& config, std::string_view access_token) {
    // The trimmed token is only tested; the token is sent exactly as given.
    if (trim_unicode_whitespace(access_token).empty())
        return SigninError::code("bad-token");
    // Held across both network calls, so a sign-out that waits for the same lock cannot run
    // between the exchange and the write. A timeout and a file system failure both come back as
    // busy.
    auto lock = acquire_lock(config.dir, config.lock_wait);
    if (lock.is_error())
        return SigninError::busy();
    auto ticket = mint_ticket(*config.http, access_token);
    if (ticket.is_error())
        return SigninError::from_net(ticket.error());
    auto session = exchange_ticket(*config.http, ticket.value());
    if (session.is_error())
        return SigninError::from_net(session.error());
    // The lock goes with this scope, after the last store access.
    return store_session(config, session.value());
}

// Takes the second half of mint's path: the blank check comes before the lock, so a blank ticket
// neither waits nor touches the directory.
base::ErrorOr<void, SigninError> adopt(const SigninConfig& config, std::string_view ticket) {
    if (trim_unicode_whitespace(ticket).empty())
        return SigninError::code("bad-ticket");
    auto lock = acquire_lock(config.dir, config.lock_wait);
    if (lock.is_error())
        return SigninError::busy();
    auto session = exchange_ticket(*config.http, ticket);
    if (session.is_error())
        return SigninError::from_net(session.error());
    return store_session(config, session.value());
}

void log_outcome(std::string_view operation, const base::ErrorOr<void, SigninError>& outcome) {
    std::string message(operation);
    message += ": ";
    message += outcome.is_error() ? outcome.error().code_text() : "shared record written";
    signin_log(message);
}

}  // namespace

base::ErrorOr<void, SigninError> mint_blocking(std::filesystem::path dir, std::string access_token) {
    base::ErrorOr<void, SigninError> outcome;
    {
        // Token and configuration end with this scope, before the log line.
        std::string token = std::move(access_token);
        SigninConfig config = SigninConfig::create(std::move(dir));
        outcome = mint(config, token);
    }
    log_outcome("mint", outcome);
    return outcome;
}

base::ErrorOr<void, SigninError> adopt_blocking(std::filesystem::path dir, std::string ticket) {
    base::ErrorOr<void, SigninError> outcome;
    {
        std::string held_ticket = std::move(ticket);
        SigninConfig config = SigninConfig::create(std::move(dir));
        outcome = adopt(config, held_ticket);
    }
    log_outcome("adopt", outcome);
    return outcome;
}

base::ErrorOr<bool, SigninError> forget_blocking(std::filesystem::path dir) {
    // The lambda bounds the lifetime of the configuration, which is gone before the log line is
    // written.
    auto outcome = [&] {
        SigninConfig config = SigninConfig::create(std::move(dir));
        return sign_out_everywhere(config);
    }();
    if (outcome.is_error())
        signin_log("forget: " + outcome.error().code_text());
    else
        signin_log(outcome.value() ? "forget: record removed" : "forget: no record");
    return outcome;
}

// True means a record was read before the deletion, false that there was none; neither is an
// error.
base::ErrorOr<bool, SigninError> sign_out_everywhere(const SigninConfig& config) {
    auto lock = acquire_lock(config.dir, config.lock_wait);
    if (lock.is_error())
        return SigninError::busy();

    auto record = read_record(config.names);
    if (record.is_error())
        return SigninError::no_vault();
    bool had_record = record.value().has_value();
    // The platform is told first; whether it answers does not matter.
    if (had_record)
        send_logout(*config.http, record.value()->refresh_token);

    // Also an invalid stored text is removed.
    if (delete_record(config.names).is_error())
        return SigninError::no_vault();
    // Still under the lock, because the marker is read, raised and written back in separate steps.
    // It moves even when no record was found.
    write_signed_out_at(config.dir);
    return had_record;
}

}  // namespace keyloft
