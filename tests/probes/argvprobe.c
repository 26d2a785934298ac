/* argvprobe: what Windows' argument parsers make of a command line.
 *
 * Launcher:  argvprobe.exe LINES
 *   LINES holds one command-line tail a line, written as 4-digit hex UTF-16 code units (so that
 *   nothing, not even a lone surrogate, is lost on the way). For each, the launcher starts itself
 *   through CreateProcessW with the command line  "<its own path>" <tail>  and waits for it.
 *
 * Child (started with ARGVPROBE_CHILD=1 in its environment): writes to standard output
 *   line <hex of GetCommandLineW()>
 *   shell32 <argument>...    CommandLineToArgvW
 *   msvcrt <argument>...     msvcrt.dll's __wgetmainargs
 *   ucrt <argument>...       ucrtbase.dll's _configure_wide_argv
 *   end
 * where every argument after the program's own name is "=" followed by its hex UTF-16 code units.
 * Any failure is reported as "error <what>" and a non-zero exit code.
 */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static HANDLE out;

static void write_text(const char* text)
{
    DWORD written = 0;
    WriteFile(out, text, (DWORD)strlen(text), &written, NULL);
}

static void write_hex(const wchar_t* s, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    char buf[4 * 64];
    size_t used = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned v = (unsigned short)s[i];
        buf[used++] = digits[(v >> 12) & 15];
        buf[used++] = digits[(v >> 8) & 15];
        buf[used++] = digits[(v >> 4) & 15];
        buf[used++] = digits[v & 15];
        if (used == sizeof buf) {
            DWORD written = 0;
            WriteFile(out, buf, (DWORD)used, &written, NULL);
            used = 0;
        }
    }
    DWORD written = 0;
    if (used)
        WriteFile(out, buf, (DWORD)used, &written, NULL);
}

static void write_argv(const char* name, int argc, wchar_t** argv)
{
    write_text(name);
    for (int i = 1; i < argc; ++i) {
        write_text(" =");
        write_hex(argv[i], wcslen(argv[i]));
    }
    write_text("\n");
}

static int fail(const char* what)
{
    char buf[128];
    snprintf(buf, sizeof buf, "error %s %lu\n", what, (unsigned long)GetLastError());
    write_text(buf);
    return 2;
}

typedef struct {
    int newmode;
} startup_info;
typedef int(__cdecl* wgetmainargs_fn)(int*, wchar_t***, wchar_t***, int, startup_info*);
typedef int(__cdecl* configure_wide_argv_fn)(int);
typedef int*(__cdecl* p_argc_fn)(void);
typedef wchar_t***(__cdecl* p_wargv_fn)(void);

static int report(void)
{
    const wchar_t* line = GetCommandLineW();
    write_text("line ");
    write_hex(line, wcslen(line));
    write_text("\n");

    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line, &argc);
    if (!argv)
        return fail("CommandLineToArgvW");
    write_argv("shell32", argc, argv);
    LocalFree(argv);

    HMODULE msvcrt = LoadLibraryW(L"msvcrt.dll");
    wgetmainargs_fn wgetmainargs = msvcrt ? (wgetmainargs_fn)(void*)GetProcAddress(msvcrt, "__wgetmainargs") : NULL;
    if (!wgetmainargs)
        return fail("msvcrt");
    wchar_t** env = NULL;
    startup_info si = {0};
    argc = 0;
    argv = NULL;
    if (wgetmainargs(&argc, &argv, &env, 0, &si) < 0 || !argv)
        return fail("__wgetmainargs");
    write_argv("msvcrt", argc, argv);

    HMODULE ucrt = LoadLibraryW(L"ucrtbase.dll");
    configure_wide_argv_fn configure =
        ucrt ? (configure_wide_argv_fn)(void*)GetProcAddress(ucrt, "_configure_wide_argv") : NULL;
    p_argc_fn p_argc = ucrt ? (p_argc_fn)(void*)GetProcAddress(ucrt, "__p___argc") : NULL;
    p_wargv_fn p_wargv = ucrt ? (p_wargv_fn)(void*)GetProcAddress(ucrt, "__p___wargv") : NULL;
    if (!configure || !p_argc || !p_wargv)
        return fail("ucrtbase");
    /* 1: _crt_argv_unexpanded_arguments, the mode of an ordinary wmain program. */
    if (configure(1) != 0)
        return fail("_configure_wide_argv");
    write_argv("ucrt", *p_argc(), *p_wargv());
    write_text("end\n");
    return 0;
}

static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static int launch(const wchar_t* linesFile)
{
    HANDLE file = CreateFileW(linesFile, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return fail("open");
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || size.QuadPart > 16 * 1024 * 1024)
        return fail("size");
    char* text = malloc((size_t)size.QuadPart + 1);
    DWORD got = 0;
    if (!text || !ReadFile(file, text, (DWORD)size.QuadPart, &got, NULL) || got != (DWORD)size.QuadPart)
        return fail("read");
    CloseHandle(file);
    text[got] = 0;

    wchar_t self[MAX_PATH];
    DWORD selfLength = GetModuleFileNameW(NULL, self, MAX_PATH);
    if (selfLength == 0 || selfLength >= MAX_PATH)
        return fail("GetModuleFileNameW");
    if (!SetEnvironmentVariableW(L"ARGVPROBE_CHILD", L"1"))
        return fail("SetEnvironmentVariableW");
    /* The children write straight into our standard output. */
    HANDLE childOut = NULL;
    if (!DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(), &childOut, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return fail("DuplicateHandle");

    for (char* p = text; *p;) {
        char* end = strchr(p, '\n');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n % 4)
            return fail("line length");
        /* "<self>" <tail> */
        size_t cap = selfLength + 3 + n / 4 + 1;
        wchar_t* command = malloc(cap * sizeof(wchar_t));
        if (!command)
            return fail("malloc");
        size_t k = 0;
        command[k++] = L'"';
        memcpy(command + k, self, selfLength * sizeof(wchar_t));
        k += selfLength;
        command[k++] = L'"';
        command[k++] = L' ';
        for (size_t i = 0; i < n; i += 4) {
            int a = hex_value(p[i]), b = hex_value(p[i + 1]), c = hex_value(p[i + 2]), d = hex_value(p[i + 3]);
            if (a < 0 || b < 0 || c < 0 || d < 0)
                return fail("hex");
            command[k++] = (wchar_t)((a << 12) | (b << 8) | (c << 4) | d);
        }
        command[k] = 0;

        STARTUPINFOW si;
        memset(&si, 0, sizeof si);
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = childOut;
        si.hStdError = childOut;
        PROCESS_INFORMATION pi;
        if (!CreateProcessW(self, command, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi))
            return fail("CreateProcessW");
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        free(command);
        if (code != 0)
            return fail("child");
        p += n;
        if (*p == '\n')
            ++p;
    }
    free(text);
    return 0;
}

int wmain(int argc, wchar_t** argv)
{
    out = GetStdHandle(STD_OUTPUT_HANDLE);
    wchar_t flag[4];
    if (GetEnvironmentVariableW(L"ARGVPROBE_CHILD", flag, 4) > 0)
        return report();
    if (argc != 2) {
        write_text("usage: argvprobe LINES\n");
        return 2;
    }
    return launch(argv[1]);
}
