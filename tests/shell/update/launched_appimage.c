/* A stand-in AppImage: records that it ran, with its arguments, in the file
   named by CORVANE_TEST_LAUNCH_LOG. The two sections are where the AppImage
   format keeps its signature and its key. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((section(".sha256_sig"), used)) static char signature[1024] = {1};
__attribute__((section(".sig_key"), used)) static char key[8192] = {1};

int main(int argc, char** argv) {
    const char* log = getenv("CORVANE_TEST_LAUNCH_LOG");
    FILE* out = log ? fopen(log, "a") : NULL;
    if (!out)
        return 1;
    fprintf(out, "appimage");
    for (int i = 1; i < argc; ++i)
        fprintf(out, " %s", argv[i]);
    fprintf(out, "\n");
    fclose(out);
    return signature[0] + key[0] == 0;
}
