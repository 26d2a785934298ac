/* consoleprobe: a console of its own, a program started on it as a person starts one from cmd,
 * and what that program wrote there, read back from the console's screen.
 *
 *   consoleprobe.exe LINE [TEXT]
 *   LINE is a file holding the whole command line (program and arguments) as 4-digit hex UTF-16
 *   code units, as psparent.exe takes it. The probe leaves whatever console it was given, makes a
 *   console of its own (200 columns, 1000 rows), and starts the program with that command line,
 *   inheriting no handle, so that a program of the GUI subsystem has no standard handle and
 *   writes to this console (Windows lets it attach to it; Wine gives it its parent's console at
 *   once). With TEXT, once TEXT shows on the console and then a child of the program runs (two
 *   minutes at most each), it sends CTRL_C_EVENT to every process of the console
 *   (GenerateConsoleCtrlEvent with group 0), itself included, which only notes it. When the
 *   program has ended (five minutes at most), it writes, to the standard output it was started
 *   with:
 *   sent <1: the event was sent; 0: TEXT or the child never showed; or "failed <error>">
 *   child <1 when that child still ran once the event was sent, else 0>   (both only with TEXT)
 *   heard <how many control events reached the probe itself>
 *   exit <the program's exit code in decimal>
 *   console <hex of the UTF-8 of the console's rows, each without its trailing blanks, joined
 *           with LF; a row whose last column holds a character is joined to the next without one>
 * Any failure of its own is reported as "error <what> <code>" and exit code 1.
 */
#include <windows.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "hexline.h"

#define COLUMNS 200
#define ROWS 1000

static HANDLE report = INVALID_HANDLE_VALUE;
static volatile LONG heard = 0;

static void say(const char* text)
{
    DWORD written = 0;
    WriteFile(report, text, (DWORD)strlen(text), &written, NULL);
}

static int fail(const char* what)
{
    char line[128];
    snprintf(line, sizeof line, "error %s %lu\n", what, (unsigned long)GetLastError());
    say(line);
    return 1;
}

static BOOL WINAPI note(DWORD event)
{
    (void)event;
    InterlockedIncrement(&heard);
    return TRUE;
}

/* The console's rows up to the last that holds anything, without trailing blanks, joined with LF;
   NULL when the screen cannot be read. The caller frees it. */
static wchar_t* screen(HANDLE console)
{
    wchar_t* text = malloc((size_t)(COLUMNS + 1) * ROWS * sizeof *text + sizeof *text);
    wchar_t row[COLUMNS];
    size_t used = 0, kept = 0;
    int continues = 0;
    if (!text)
        return NULL;
    for (SHORT y = 0; y < ROWS; ++y) {
        DWORD got = 0;
        COORD at = {0, y};
        if (!ReadConsoleOutputCharacterW(console, row, COLUMNS, at, &got)) {
            free(text);
            return NULL;
        }
        /* A row that reaches its last column goes on in the next: the console wrapped a longer line. */
        const int wrapped = got == COLUMNS && row[COLUMNS - 1] != L' ';
        while (got > 0 && row[got - 1] == L' ')
            --got;
        if (y > 0 && !continues)
            text[used++] = L'\n';
        continues = wrapped;
        memcpy(text + used, row, got * sizeof *row);
        used += got;
        if (got > 0)
            kept = used;
    }
    text[kept] = 0;
    return text;
}

/* A process that `parent` started, opened for waiting; NULL while there is none. */
static HANDLE child_of(DWORD parent)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry;
    HANDLE found = NULL;
    if (snapshot == INVALID_HANDLE_VALUE)
        return NULL;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parent && entry.th32ProcessID != parent)
            found = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return found;
}

int wmain(int argc, wchar_t** argv)
{
    report = GetStdHandle(STD_OUTPUT_HANDLE);
    if (argc != 2 && argc != 3) {
        say("error usage 0\n");
        return 1;
    }
    wchar_t* line = read_hex_line(argv[1]);
    if (!line)
        return fail("line");

    /* A console of its own: the program started on it has no other. */
    FreeConsole();
    if (!AllocConsole())
        return fail("allocconsole");
    if (!SetConsoleCtrlHandler(note, TRUE))
        return fail("handler");
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                 OPEN_EXISTING, 0, NULL);
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode))
        return fail("conout");
    COORD size = {COLUMNS, ROWS};
    if (!SetConsoleScreenBufferSize(console, size))
        return fail("buffersize");

    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(NULL, line, NULL, NULL, FALSE, CREATE_UNICODE_ENVIRONMENT, NULL, NULL, &si, &pi))
        return fail("start");

    char text[160];
    if (argc == 3) {
        int sent = 0, found = 0, running = 0;
        DWORD error = 0;
        for (int waited = 0; !found && waited < 1200 && WaitForSingleObject(pi.hProcess, 100) == WAIT_TIMEOUT; ++waited) {
            wchar_t* shown = screen(console);
            found = shown && wcsstr(shown, argv[2]) != NULL;
            free(shown);
        }
        /* Looked for often: the child may not run for long. */
        HANDLE child = NULL;
        for (int waited = 0; found && !child && waited < 12000 && WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT;
             ++waited) {
            child = child_of(pi.dwProcessId);
            if (!child)
                Sleep(10);
        }
        if (child) {
            sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) ? 1 : -1;
            error = GetLastError();
            running = WaitForSingleObject(child, 0) == WAIT_TIMEOUT;
            CloseHandle(child);
        }
        if (sent < 0)
            snprintf(text, sizeof text, "sent failed %lu\nchild %d\n", (unsigned long)error, running);
        else
            snprintf(text, sizeof text, "sent %d\nchild %d\n", sent, running);
        say(text);
    }
    if (WaitForSingleObject(pi.hProcess, 300000) != WAIT_OBJECT_0)
        return fail("wait");
    DWORD code = 0;
    if (!GetExitCodeProcess(pi.hProcess, &code))
        return fail("exitcode");
    /* Whatever the handler thread of the probe's own event still had to do. */
    Sleep(200);
    snprintf(text, sizeof text, "heard %ld\nexit %lu\n", (long)heard, (unsigned long)code);
    say(text);

    wchar_t* shown = screen(console);
    if (!shown)
        return fail("readconsole");
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, shown, -1, NULL, 0, NULL, NULL);
    char* utf8 = malloc((size_t)bytes + 1);
    char* hex = malloc((size_t)bytes * 2 + 16);
    if (!utf8 || !hex || !WideCharToMultiByte(CP_UTF8, 0, shown, -1, utf8, bytes, NULL, NULL))
        return fail("utf8");
    char* at = hex;
    at += sprintf(at, "console ");
    for (int i = 0; i < bytes - 1; ++i)
        at += sprintf(at, "%02x", (unsigned char)utf8[i]);
    sprintf(at, "\n");
    say(hex);
    return 0;
}
