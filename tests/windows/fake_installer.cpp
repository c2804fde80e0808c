// Stands in for an installer: appends its arguments, "|"-separated, as one line to
// the file that CORVANE_FAKE_INSTALLER_LOG names.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>

int wmain() {
    wchar_t log[MAX_PATH];
    if (GetEnvironmentVariableW(L"CORVANE_FAKE_INSTALLER_LOG", log, MAX_PATH) == 0)
        return 2;
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    FILE* out = _wfopen(log, L"a, ccs=UTF-8");
    if (!out)
        return 3;
    for (int i = 0; i < count; ++i)
        fwprintf(out, i == 0 ? L"%ls" : L"|%ls", argv[i]);
    fwprintf(out, L"\n");
    std::fclose(out);
    return 0;
}
