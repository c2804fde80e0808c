// Semantic-version text ("MAJOR.MINOR.PATCH[-PRE][+BUILD]", semver 2.0.0).
#pragma once

#include <base/error_or.h>
#include <framework/context.h>

#include <string_view>

namespace corvane::context {

base::ErrorOr<framework::SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace corvane::context
