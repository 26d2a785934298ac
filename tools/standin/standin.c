/*
 * Writes log lines and creates, fills, tests and deletes files and folders directly through the
 * Win32 API. The file helpers report failures as FALSE and pass the reason to the logger, which
 * itself returns nothing. No state is held in memory between calls; what the processes share is
 * the log file, opened and closed again for each line.
 */
#include "standin.h"

#include <stdarg.h>
#include <stdio.h>
#include <wchar.h>

void standin_log(const wchar_t *format, ...)
{
    wchar_t text[2048];
    va_list args;
    va_start(args, format);
    /* The count leaves out the last slot because _vsnwprintf writes no terminator when the text
       fills it; the assignment below ends a cut text. */
    _vsnwprintf(text, sizeof text / sizeof text[0] - 1, format, args);
    va_end(args);
    text[sizeof text / sizeof text[0] - 1] = 0;

    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULONGLONG t = ((ULONGLONG)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
    /* FILETIME counts 100 ns ticks from 1601, so the start of 1970 is subtracted first:
       116444736010000000 leaves 10000000 ticks, which is 1000 ms. */
    ULONGLONG unixMs = (t - 116444736000000000ULL) / 10000ULL;

    char line[4096];
    char utf8[3072];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
    if (n <= 0)
        utf8[0] = 0;
    int len = snprintf(line, sizeof line, "%llu %lu %s\r\n", unixMs, GetCurrentProcessId(), utf8);
    if (len < 0)
        return;
    if (len >= (int)sizeof line)
        len = sizeof line - 1;

    /* Several processes may append at once: retry while another one holds the file. */
    for (int attempt = 0; attempt < 50; ++attempt) {
        /* Sharing for reading only makes a second writer's open fail, so lines cannot mix. After
           50 tries 20 ms apart, about a second, the line goes to stderr alone. */
        HANDLE h = CreateFileW(STANDIN_LOG, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, NULL);
        if (h == INVALID_HANDLE_VALUE) {
            Sleep(20);
            continue;
        }
        DWORD written;
        WriteFile(h, line, (DWORD)len, &written, NULL);
        CloseHandle(h);
        break;
    }
    fwprintf(stderr, L"%ls\n", text);
}

BOOL standin_is_dir(const wchar_t *path)
{
    DWORD a = GetFileAttributesW(path);
    /* INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
       pass as a folder. */
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

BOOL standin_make_dirs(const wchar_t *path)
{
    wchar_t buf[MAX_PATH * 2];
    if (wcslen(path) >= sizeof buf / sizeof buf[0])
        return FALSE;
    wcscpy(buf, path);
    /* For C:\a\b the loop creates C:\a, and the code after it creates C:\a\b, which has no
       backslash behind it. */
    for (wchar_t *p = buf + 3; *p; ++p) { /* after "C:\" */
        if (*p != L'\\')
            continue;
        *p = 0;
        if (!standin_is_dir(buf) && !CreateDirectoryW(buf, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
            standin_log(L"cannot create %ls (error %lu)", buf, GetLastError());
            return FALSE;
        }
        *p = L'\\';
    }
    if (!standin_is_dir(buf) && !CreateDirectoryW(buf, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
        standin_log(L"cannot create %ls (error %lu)", buf, GetLastError());
        return FALSE;
    }
    return TRUE;
}

BOOL standin_write_file(const wchar_t *path, const void *data, DWORD size)
{
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        standin_log(L"cannot write %ls (error %lu)", path, GetLastError());
        return FALSE;
    }
    DWORD written = 0;
    /* A short write counts as failure too. */
    BOOL ok = WriteFile(h, data, size, &written, NULL) && written == size;
    CloseHandle(h);
    if (!ok)
        standin_log(L"cannot write %ls (error %lu)", path, GetLastError());
    return ok;
}

BOOL standin_remove_tree(const wchar_t *path)
{
    wchar_t pattern[MAX_PATH * 2];
    _snwprintf(pattern, sizeof pattern / sizeof pattern[0], L"%ls\\*", path);
    pattern[sizeof pattern / sizeof pattern[0] - 1] = 0;
    BOOL ok = TRUE;
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(pattern, &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!wcscmp(fd.cFileName, L".") || !wcscmp(fd.cFileName, L".."))
                continue;
            wchar_t child[MAX_PATH * 2];
            _snwprintf(child, sizeof child / sizeof child[0], L"%ls\\%ls", path, fd.cFileName);
            child[sizeof child / sizeof child[0] - 1] = 0;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                /* The recursive call stands first so that an earlier failure does not skip the
                   remaining subfolders. */
                ok = standin_remove_tree(child) && ok;
            } else {
                /* DeleteFileW refuses read-only files, so the attributes are reset first. */
                SetFileAttributesW(child, FILE_ATTRIBUTE_NORMAL);
                if (!DeleteFileW(child)) {
                    standin_log(L"cannot delete %ls (error %lu)", child, GetLastError());
                    ok = FALSE;
                }
            }
        } while (FindNextFileW(find, &fd));
        /* The search handle must be closed first, as it can keep the folder from being removed. */
        FindClose(find);
    }
    /* A folder that is already gone counts as removed. */
    if (!RemoveDirectoryW(path) && GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND) {
        standin_log(L"cannot delete %ls (error %lu)", path, GetLastError());
        ok = FALSE;
    }
    return ok;
}
