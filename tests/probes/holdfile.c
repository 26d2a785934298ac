/* holdfile: holds a file open as another program does that has it in use (a plug-in host with the
 * plug-in loaded, a virus scanner, the search indexer), so that deleting it fails for a while.
 *
 *   holdfile.exe PATH SECONDS
 *   opens PATH with CreateFileW(GENERIC_READ, FILE_SHARE_READ): other programs may read it, but
 *   not write, rename or delete it. Then it writes the line "held" to standard output, flushed, so
 *   that a caller knows the file is held before it goes on, sleeps SECONDS seconds, closes the file
 *   and exits with code 0. When the file cannot be opened it writes
 *   "holdfile: cannot open PATH (error CODE)" to standard error and exits with code 1; a bad command
 *   line gives a usage message and exit code 1.
 */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        fwprintf(stderr, L"usage: holdfile.exe PATH SECONDS\n");
        return 1;
    }
    wchar_t* end = NULL;
    const unsigned long seconds = wcstoul(argv[2], &end, 10);
    if (end == argv[2] || *end != L'\0') {
        fwprintf(stderr, L"holdfile: not a number of seconds: %ls\n", argv[2]);
        return 1;
    }
    HANDLE held = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (held == INVALID_HANDLE_VALUE) {
        fwprintf(stderr, L"holdfile: cannot open %ls (error %lu)\n", argv[1], (unsigned long)GetLastError());
        return 1;
    }
    printf("held\n");
    fflush(stdout);
    Sleep((DWORD)(seconds * 1000));
    CloseHandle(held);
    return 0;
}
