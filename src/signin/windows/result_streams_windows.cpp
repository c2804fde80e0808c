#include "signin/result_streams.h"

namespace corvane::signin {

// Windows has no SIGPIPE, and a stream without a handle (a GUI program started
// without redirection) only fails its writes: nothing to prepare.
void prepare_result_streams() {}

}  // namespace corvane::signin
