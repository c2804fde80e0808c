// The standard streams that the sign-in options print their line to.
#pragma once

namespace corvane::signin {

// Makes the standard streams safe for the one result line: a stream that cannot
// be written must change neither the work nor the status.
void prepare_result_streams();

}  // namespace corvane::signin
