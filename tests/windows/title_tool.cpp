// Prints the display title in UTF-8, for the display title test.
#include <cstdio>

#include "shell/display_title.h"

int main() {
    std::fputs(corvane::shell::display_title().c_str(), stdout);
    return 0;
}
