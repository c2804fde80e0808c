#include "signin/handoff.h"

#include "signin/switch.h"
#include "signin/watch.h"

#include <keyloft/handoff.h>
#include <keyloft/http.h>
#include <keyloft/lock.h>
#include <keyloft/operations.h>
#include <keyloft/record.h>
#include <keyloft/storage.h>

namespace corvane::signin {
namespace {

StartReason reason_for(keyloft::NetError error) {
    return error == keyloft::NetError::Refused ? StartReason::Refused : StartReason::Offline;
}

}  // namespace

std::string_view start_reason_text(StartReason reason) {
    switch (reason) {
    case StartReason::NoRecord:
        return "no-record";
    case StartReason::Refused:
        return "refused";
    case StartReason::Offline:
        return "offline";
    case StartReason::Busy:
        return "busy";
    case StartReason::NoVault:
        return "no-vault";
    }
    return "no-vault";
}

base::ErrorOr<std::string, StartReason> start_handoff(std::string_view start_address) {
    keyloft::SigninConfig config = keyloft::SigninConfig::create(keyloft::signin_dir());
    // A sign-out older than this start has been taken in, whatever follows.
    store_last_seen(keyloft::read_signed_out_at(config.dir));

    // Held to the end of this scope, which every path below leaves by.
    auto lock = keyloft::acquire_lock(config.dir, config.lock_wait);
    if (lock.is_error())
        return StartReason::Busy;

    auto stored = keyloft::read_record(config.names);
    if (stored.is_error())
        return StartReason::NoVault;
    if (!stored.value())
        return StartReason::NoRecord;
    const keyloft::SharedRecord& record = *stored.value();

    auto session = keyloft::refresh_session(*config.http, record.refresh_token);
    if (session.is_error()) {
        if (session.error() == keyloft::NetError::Refused)
            (void)keyloft::delete_record(config.names);
        return reason_for(session.error());
    }

    // A renewed token that breaks the record's rules leaves the old record.
    auto renewed = keyloft::SharedRecord::create(record.user_id, session.value().refresh_token);
    if (!renewed)
        return StartReason::NoVault;
    if (keyloft::write_record(config.names, renewed->to_json()).is_error())
        return StartReason::NoVault;

    auto ticket = keyloft::mint_ticket(*config.http, session.value().token);
    if (ticket.is_error()) {
        // Refused: the renewed record is no good either. Otherwise it stays.
        if (ticket.error() == keyloft::NetError::Refused)
            (void)keyloft::delete_record(config.names);
        return reason_for(ticket.error());
    }
    return keyloft::handoff_url(ticket.value(), keyloft::next_path(start_address));
}

std::optional<std::string> startup_handoff(std::string_view start_address) {
    if (!shared_signin_enabled()) {
        keyloft::signin_log("start: off");
        return std::nullopt;
    }
    auto outcome = start_handoff(start_address);
    if (outcome.is_error()) {
        keyloft::signin_log("start: own sign-in (" + std::string(start_reason_text(outcome.error())) + ")");
        return std::nullopt;
    }
    keyloft::signin_log("start: shared session \u2192 ticket hand-off");
    return outcome.release_value();
}

}  // namespace corvane::signin
