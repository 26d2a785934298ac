/* unins000.exe: the stand-in TOLVAN's uninstaller. Removes the application folder it lies in and
 * the product's uninstall registration; leaves the plug-in bundles and the roaming data.
 *
 *   unins000.exe [/SILENT | /VERYSILENT] [/HANDOFF[=SECONDS]] [/DECLINE]
 *
 * As a real uninstaller of this kind does, it first asks "Are you sure you want to completely
 * remove TOLVAN and all of its components?" in a message box titled "TOLVAN Uninstall" (Yes, the
 * default button, and No), unless it is given /SILENT or /VERYSILENT (in any letter case): before it
 * does anything else, in the first phase (the hand-off copy never asks). The tests answer the box
 * with the keyboard, as a person does; a run that nobody can answer (a service in session 0, a
 * prefix without a display) waits for ever, which is why unattended runs must pass a silent switch.
 * "No" removes nothing and ends with exit code 1, as an Inno Setup uninstaller's does then.
 *
 * /HANDOFF works as Inno Setup's uninstallers do: the program copies itself into a new folder
 * _iuXXXX.tmp in the temporary folder, starts the copy and returns at once; the copy waits for the
 * original to end (its file can go only then), works for SECONDS (default 4) before it removes
 * anything, and ends later.
 * Without /HANDOFF it works in place: it moves its own file out of the way into the temporary
 * folder (a running program's file cannot be deleted, but it can be moved), removes the folder and
 * ends when everything is done. It refuses to work in a folder without unins000.dat beside it.
 * /DECLINE plays a user who answers "No" without a box being shown, silent or not: nothing is
 * removed, and the exit code is 1. Unattended runs have no box to answer, so this is how a
 * registration whose quiet command is declined is made.
 * Other options are accepted and ignored. Every step (the question and its answer too) is logged to
 * C:\tolvan-standin.log; the last line of a run tells whether the VST3 bundle was still there when
 * the uninstaller finished. */
#include "standin.h"

#include <stdio.h>
#include <wchar.h>

/* How long the hand-off copy works before it removes anything, unless told otherwise. */
#define HANDOFF_WORK_SECONDS 4

#define QUESTION_TITLE L"TOLVAN Uninstall"
#define QUESTION_TEXT L"Are you sure you want to completely remove TOLVAN and all of its components?"

/* Asks the user, as the real uninstaller does before its first phase, and logs the question and
 * the answer: IDYES, IDNO, or 0 when the box could not be shown. */
static int ask(void)
{
    standin_log(L"unins000: asking \"%ls\" in a message box titled \"%ls\"", QUESTION_TEXT, QUESTION_TITLE);
    int answer = MessageBoxW(NULL, QUESTION_TEXT, QUESTION_TITLE, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1);
    if (answer == IDYES)
        standin_log(L"unins000: the user answered Yes");
    else if (answer == 0)
        standin_log(L"unins000: the message box could not be shown (error %lu)", GetLastError());
    return answer;
}

static int uninstall(const wchar_t *appDir)
{
    wchar_t marker[MAX_PATH + 16];
    _snwprintf(marker, MAX_PATH + 15, L"%ls\\unins000.dat", appDir);
    marker[MAX_PATH + 15] = 0;
    if (GetFileAttributesW(marker) == INVALID_FILE_ATTRIBUTES) {
        standin_log(L"unins000: %ls holds no unins000.dat; nothing removed", appDir);
        return 1;
    }
    standin_log(L"unins000: removing %ls", appDir);
    BOOL ok = standin_remove_tree(appDir);
    LONG rc = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, STANDIN_KEY, KEY_WOW64_64KEY, 0);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
        standin_log(L"unins000: cannot delete the registration (error %ld)", rc);
        ok = FALSE;
    }
    standin_log(L"unins000: finished ok=%d vst3-present=%d", ok ? 1 : 0, standin_is_dir(STANDIN_VST3_BUNDLE) ? 1 : 0);
    return ok ? 0 : 1;
}

static int hand_off(const wchar_t *self, DWORD seconds)
{
    wchar_t temp[MAX_PATH], dir[MAX_PATH], copy[MAX_PATH], name[32];
    DWORD n = GetTempPathW(MAX_PATH, temp);
    if (n == 0 || n >= MAX_PATH)
        return 1;
    _snwprintf(name, 31, L"_iu%04lX.tmp", (GetTickCount() ^ GetCurrentProcessId()) & 0xFFFF);
    name[31] = 0;
    _snwprintf(dir, MAX_PATH - 1, L"%ls%ls", temp, name);
    dir[MAX_PATH - 1] = 0;
    _snwprintf(copy, MAX_PATH - 1, L"%ls\\%ls", dir, name);
    copy[MAX_PATH - 1] = 0;
    if (!standin_make_dirs(dir) || !CopyFileW(self, copy, FALSE)) {
        standin_log(L"unins000: cannot copy myself to %ls (error %lu)", copy, GetLastError());
        return 1;
    }
    wchar_t command[3 * MAX_PATH];
    _snwprintf(command, 3 * MAX_PATH - 1, L"\"%ls\" /SECONDPHASE=\"%ls\" /PARENT=%lu /WORK=%lu", copy, self,
               GetCurrentProcessId(), seconds);
    command[3 * MAX_PATH - 1] = 0;
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(copy, command, NULL, NULL, FALSE, DETACHED_PROCESS, NULL, dir, &si, &pi)) {
        standin_log(L"unins000: cannot start %ls (error %lu)", copy, GetLastError());
        return 1;
    }
    standin_log(L"unins000: handed off to %ls (process %lu)", copy, pi.dwProcessId);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return 1;
    BOOL handoff = FALSE;
    const wchar_t *original = NULL;
    DWORD parent = 0;
    DWORD seconds = HANDOFF_WORK_SECONDS;
    BOOL decline = FALSE;
    BOOL silent = FALSE;
    for (int i = 1; i < argc; ++i) {
        if (!_wcsicmp(argv[i], L"/DECLINE"))
            decline = TRUE;
        else if (!_wcsicmp(argv[i], L"/SILENT") || !_wcsicmp(argv[i], L"/VERYSILENT"))
            silent = TRUE;
        else if (!_wcsicmp(argv[i], L"/HANDOFF"))
            handoff = TRUE;
        else if (!_wcsnicmp(argv[i], L"/HANDOFF=", 9)) {
            handoff = TRUE;
            seconds = wcstoul(argv[i] + 9, NULL, 10);
        } else if (!_wcsnicmp(argv[i], L"/WORK=", 6))
            seconds = wcstoul(argv[i] + 6, NULL, 10);
        else if (!_wcsnicmp(argv[i], L"/SECONDPHASE=", 13))
            original = argv[i] + 13;
        else if (!_wcsnicmp(argv[i], L"/PARENT=", 8))
            parent = wcstoul(argv[i] + 8, NULL, 10);
    }
    /* Never keep the folder to be removed busy as the current folder. */
    wchar_t temp[MAX_PATH];
    DWORD tn = GetTempPathW(MAX_PATH, temp);
    if (tn > 0 && tn < MAX_PATH)
        SetCurrentDirectoryW(temp);

    if (original) {
        standin_log(L"unins000: second phase for %ls", original);
        if (parent) { /* the original's file can go once it has ended */
            HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, parent);
            if (h) {
                WaitForSingleObject(h, 30000);
                CloseHandle(h);
            }
        }
        Sleep(seconds * 1000);
        wchar_t appDir[MAX_PATH];
        wcsncpy(appDir, original, MAX_PATH - 1);
        appDir[MAX_PATH - 1] = 0;
        wchar_t *slash = wcsrchr(appDir, L'\\');
        if (!slash)
            return 1;
        *slash = 0;
        int rc = uninstall(appDir);
        /* As Inno Setup does: the running copy and its folder go at the next start of Windows. */
        MoveFileExW(self, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
        wchar_t myDir[MAX_PATH];
        wcscpy(myDir, self);
        if ((slash = wcsrchr(myDir, L'\\')) != NULL) {
            *slash = 0;
            MoveFileExW(myDir, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
        }
        return rc;
    }

    standin_log(L"unins000: start%ls%ls%ls", silent ? L" /SILENT" : L"", handoff ? L" /HANDOFF" : L"",
                decline ? L" /DECLINE" : L"");
    /* Nothing is removed without a "Yes" (or a silent switch): a box that could not be shown is no
     * answer. */
    int answer = decline ? IDNO : silent ? IDYES : ask();
    if (answer != IDYES) {
        standin_log(answer == IDNO ? L"unins000: the user answered No; nothing removed"
                                   : L"unins000: nobody answered; nothing removed");
        return 1;
    }
    if (handoff)
        return hand_off(self, seconds);
    wchar_t appDir[MAX_PATH];
    wcscpy(appDir, self);
    wchar_t *slash = wcsrchr(appDir, L'\\');
    if (!slash)
        return 1;
    *slash = 0;
    wchar_t marker[MAX_PATH + 16];
    _snwprintf(marker, MAX_PATH + 15, L"%ls\\unins000.dat", appDir);
    marker[MAX_PATH + 15] = 0;
    if (GetFileAttributesW(marker) == INVALID_FILE_ATTRIBUTES) {
        standin_log(L"unins000: %ls holds no unins000.dat; nothing removed", appDir);
        return 1;
    }
    /* Move the running file out of the folder, then remove the folder. */
    wchar_t moved[MAX_PATH + 32];
    _snwprintf(moved, MAX_PATH + 31, L"%lsunins000-%lu.tmp", temp, GetCurrentProcessId());
    moved[MAX_PATH + 31] = 0;
    if (MoveFileExW(self, moved, MOVEFILE_REPLACE_EXISTING))
        MoveFileExW(moved, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
    else
        standin_log(L"unins000: cannot move %ls out of the way (error %lu)", self, GetLastError());
    return uninstall(appDir);
}
