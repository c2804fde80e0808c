/*
 * Exposes the page API script and the bridge script as non-owning string views.
 */
#include "app_core.h"

#include <framework_scripts.h>

namespace framework {

std::string_view page_api_script() {
    return scripts::kPageApi;
}

namespace detail {
std::string_view bridge_script() {
    return scripts::kBridge;
}
}  // namespace detail

}  // namespace framework
