#include <base/thread_name.h>

namespace base {
namespace {

thread_local char t_name[16] = {};

}  // namespace

// Windows shows no thread names in its process lists, so the name is kept for the
// fatal reports only.
void set_current_thread_name(std::string_view name) {
    std::size_t length = name.size() < sizeof t_name - 1 ? name.size() : sizeof t_name - 1;
    for (std::size_t i = 0; i < length; ++i)
        t_name[i] = name[i];
    t_name[length] = '\0';
}

void current_thread_name(char (&out)[16]) {
    const char* source = t_name[0] != '\0' ? t_name : "<unnamed>";
    std::size_t i = 0;
    for (; i < sizeof out - 1 && source[i] != '\0'; ++i)
        out[i] = source[i];
    out[i] = '\0';
}

}  // namespace base
