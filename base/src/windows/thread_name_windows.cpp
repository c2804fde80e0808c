#include <base/thread_name.h>

#include "../thread_name_text.h"

namespace base {
namespace {

thread_local char t_name[16] = {};

}  // namespace

// Windows shows no thread names in its process lists, so the name is kept for the
// fatal reports only.
void set_current_thread_name(std::string_view name) {
    detail::copy_thread_name(t_name, name);
}

void current_thread_name(char (&out)[16]) {
    detail::copy_thread_name(out, t_name[0] != '\0' ? t_name : "<unnamed>");
}

}  // namespace base
