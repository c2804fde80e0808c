// A contender for the device lock, for the lock tests:
//   win_lock_tool DIR COUNTER INSIDE ROUNDS
// Each round takes the lock, checks that INSIDE is absent, creates it, adds one to
// the number in COUNTER without any other guard, removes INSIDE and releases.
// Exit status 0, or 1 when two holders overlapped, 3 when the lock failed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <keyloft/lock.h>

int wmain(int argc, wchar_t** argv) {
    namespace fs = std::filesystem;
    if (argc != 5)
        return 2;
    fs::path dir = argv[1], counter = argv[2], inside = argv[3];
    int rounds = std::stoi(argv[4]);
    for (int i = 0; i < rounds; ++i) {
        auto lock = keyloft::acquire_lock(dir, std::chrono::seconds(20));
        if (lock.is_error())
            return 3;
        if (fs::exists(inside))
            return 1;
        std::ofstream(inside).put('x');
        long value = 0;
        std::ifstream(counter) >> value;
        std::this_thread::yield();
        std::ofstream(counter, std::ios::trunc) << value + 1;
        fs::remove(inside);
    }
    return 0;
}
