/* psparent: starts a console program as the utility starts PowerShell on Windows, and hands back
 * what came of it.
 *
 *   psparent.exe LINE
 *   LINE is a file holding the whole command line (program and arguments, exactly as the utility
 *   forms it) as 4-digit hex UTF-16 code units. The program is started through CreateProcessW with
 *   no application name and that command line, CREATE_NO_WINDOW, standard input from NUL and pipes
 *   for standard output and standard error, which are read while it runs. Then it writes
 *   exit <exit code in decimal>
 *   out <hex of the bytes of standard output>
 *   err <hex of the bytes of standard error>
 * to its own standard output. Any failure of its own is reported as "error <what> <code>" and
 * exit code 1.
 *
 *   psparent.exe --hold FILE
 *   opens FILE allowing others only to read it, writes "held" and keeps it open until its standard
 *   input ends.
 *
 *   psparent.exe --window TITLE
 *   writes "window <handle in hex, 16 digits>" for the top-level window titled TITLE (FindWindowW),
 *   or fails when there is none.
 *
 * Copied under another name (msiexec.exe, say), it is a program that records how it was started:
 * it writes its command line as UTF-8 to "<its own path>.args" and exits with code 0.
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "hexline.h"

struct Drain {
    HANDLE pipe;
    char* data;
    size_t size;
};

static DWORD WINAPI drain(LPVOID param)
{
    struct Drain* d = param;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(d->pipe, buf, sizeof buf, &got, NULL) && got > 0) {
        char* grown = realloc(d->data, d->size + got);
        if (!grown)
            return 1;
        d->data = grown;
        memcpy(d->data + d->size, buf, got);
        d->size += got;
    }
    return 0;
}

static int fail(const char* what)
{
    printf("error %s %lu\n", what, (unsigned long)GetLastError());
    return 1;
}

static void print_hex(const char* name, const struct Drain* d)
{
    printf("%s ", name);
    for (size_t i = 0; i < d->size; ++i)
        printf("%02x", (unsigned char)d->data[i]);
    printf("\n");
}

static int record(const wchar_t* self)
{
    wchar_t target[MAX_PATH + 8];
    _snwprintf(target, MAX_PATH + 7, L"%ls.args", self);
    target[MAX_PATH + 7] = 0;
    const wchar_t* line = GetCommandLineW();
    char text[8192];
    const int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, text, sizeof text, NULL, NULL);
    FILE* f = _wfopen(target, L"wb");
    if (!f || n <= 0)
        return 1;
    fwrite(text, 1, (size_t)n - 1, f);
    fclose(f);
    return 0;
}

int wmain(int argc, wchar_t** argv)
{
    wchar_t self[MAX_PATH];
    const DWORD selfLength = GetModuleFileNameW(NULL, self, MAX_PATH);
    if (selfLength == 0 || selfLength >= MAX_PATH)
        return fail("self");
    const wchar_t* leaf = wcsrchr(self, L'\\');
    if (_wcsicmp(leaf ? leaf + 1 : self, L"psparent.exe") != 0)
        return record(self);
    if (argc == 3 && wcscmp(argv[1], L"--hold") == 0) {
        HANDLE held = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (held == INVALID_HANDLE_VALUE)
            return fail("hold");
        printf("held\n");
        fflush(stdout);
        char buf[256];
        DWORD got = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, NULL) && got > 0) {
        }
        CloseHandle(held);
        return 0;
    }
    if (argc == 3 && wcscmp(argv[1], L"--window") == 0) {
        const HWND window = FindWindowW(NULL, argv[2]);
        if (!window)
            return fail("window");
        printf("window %016llX\n", (unsigned long long)(ULONG_PTR)window);
        return 0;
    }
    if (argc != 2) {
        printf("error usage 0\n");
        return 1;
    }
    wchar_t* line = read_hex_line(argv[1]);
    if (!line)
        return fail("line");

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0))
        return fail("pipe");
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, NULL);
    if (nul == INVALID_HANDLE_VALUE)
        return fail("nul");

    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, NULL, NULL, &si, &pi))
        return fail("start");
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    CloseHandle(nul);

    struct Drain out = {outRead, NULL, 0}, err = {errRead, NULL, 0};
    HANDLE threads[2] = {CreateThread(NULL, 0, drain, &out, 0, NULL), CreateThread(NULL, 0, drain, &err, 0, NULL)};
    if (!threads[0] || !threads[1])
        return fail("thread");
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(pi.hProcess, &code))
        return fail("exitcode");
    /* The streams end when every holder of the pipes' write ends has gone, which can include
       programs the child left running. QProcess hands back the result once the child has ended,
       so those are not waited for: what the child wrote is read, then the reading stops. */
    if (WaitForMultipleObjects(2, threads, TRUE, 500) != WAIT_OBJECT_0) {
        CancelSynchronousIo(threads[0]);
        CancelSynchronousIo(threads[1]);
        WaitForMultipleObjects(2, threads, TRUE, 2000);
    }
    printf("exit %lu\n", (unsigned long)code);
    print_hex("out", &out);
    print_hex("err", &err);
    fflush(stdout);
    return 0;
}
