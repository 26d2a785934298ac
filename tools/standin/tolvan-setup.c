/* tolvan-setup.exe: installs the stand-in TOLVAN the way its real installer lays it out, so that the
 * uninstall utility has something real to remove.
 *
 *   tolvan-setup.exe [/HANDOFF[=SECONDS]] [/EXPANDSZ] [/DECLINE]
 *
 * Creates the application folder (Tolvan.exe, unins000.exe copied from beside this program,
 * unins000.dat), the VST3 and AAX bundles, the three roaming data folders, the product's folders in
 * Documents with user files in them, another vendor's plug-ins in the same plug-in folders, and two
 * uninstall registrations: the product's ("TOLVAN") and a decoy ("TOLVAN Presets Pack"). Each has
 * an UninstallString, with which the uninstaller asks the user in a message box whether to remove
 * TOLVAN, and a QuietUninstallString, the same command with /SILENT, with which it does not.
 * /HANDOFF registers the uninstaller with its hand-off option (it then runs from a copy of itself in
 * the temporary folder and returns at once; the copy works SECONDS, default 4, before it removes
 * anything). /EXPANDSZ registers the uninstall commands as REG_EXPAND_SZ through %ProgramFiles%.
 * /DECLINE registers both with the option that plays a user who answers "No", without a box: the
 * way to have a quiet uninstallation declined. Exit code 0 on success, 1 otherwise. */
#include "standin.h"

#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

static BOOL g_ok = TRUE;

static void need(BOOL ok) { g_ok = g_ok && ok; }

static void put_file(const wchar_t *dir, const wchar_t *name, const char *text)
{
    wchar_t path[MAX_PATH * 2];
    _snwprintf(path, MAX_PATH * 2 - 1, L"%ls\\%ls", dir, name);
    path[MAX_PATH * 2 - 1] = 0;
    need(standin_make_dirs(dir));
    need(standin_write_file(path, text, (DWORD)strlen(text)));
}

static void put_bundle(const wchar_t *bundle, const wchar_t *binDir, const wchar_t *binName, const char *what)
{
    wchar_t dir[MAX_PATH * 2];
    _snwprintf(dir, MAX_PATH * 2 - 1, L"%ls\\Contents\\%ls", bundle, binDir);
    dir[MAX_PATH * 2 - 1] = 0;
    put_file(dir, binName, what);
    _snwprintf(dir, MAX_PATH * 2 - 1, L"%ls\\Contents\\Resources", bundle);
    put_file(dir, L"moduleinfo.json", "{ \"Name\": \"stand-in\" }\n");
    put_file(bundle, L"desktop.ini", "[.ShellClassInfo]\r\nIconResource=PlugIn.ico,0\r\n");
}

static wchar_t *known_folder(REFKNOWNFOLDERID id)
{
    wchar_t *path = NULL;
    if (FAILED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, NULL, &path))) {
        standin_log(L"setup: a known folder cannot be found");
        return NULL;
    }
    return path;
}

static BOOL set_string(HKEY key, const wchar_t *name, const wchar_t *value, DWORD type)
{
    LONG rc = RegSetValueExW(key, name, 0, type, (const BYTE *)value, (DWORD)((wcslen(value) + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS)
        standin_log(L"setup: cannot set %ls (error %ld)", name, rc);
    return rc == ERROR_SUCCESS;
}

static BOOL register_product(const wchar_t *keyPath, const wchar_t *displayName, const wchar_t *uninstall,
                             DWORD uninstallType, const wchar_t *location)
{
    HKEY key;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, NULL, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE | KEY_WOW64_64KEY, NULL, &key, NULL);
    if (rc != ERROR_SUCCESS) {
        standin_log(L"setup: cannot create HKLM\\%ls (error %ld)", keyPath, rc);
        return FALSE;
    }
    wchar_t quiet[1024];
    _snwprintf(quiet, 1023, L"%ls /SILENT", uninstall);
    quiet[1023] = 0;
    BOOL ok = set_string(key, L"DisplayName", displayName, REG_SZ);
    ok = set_string(key, L"Publisher", L"Quellmark", REG_SZ) && ok;
    ok = set_string(key, L"DisplayVersion", L"1.0.0", REG_SZ) && ok;
    ok = set_string(key, L"UninstallString", uninstall, uninstallType) && ok;
    ok = set_string(key, L"QuietUninstallString", quiet, uninstallType) && ok;
    ok = set_string(key, L"InstallLocation", location, REG_SZ) && ok;
    RegCloseKey(key);
    return ok;
}

int wmain(int argc, wchar_t **argv)
{
    BOOL handoff = FALSE, expand = FALSE, decline = FALSE;
    const wchar_t *handoffOption = L"/HANDOFF";
    for (int i = 1; i < argc; ++i) {
        if (!_wcsicmp(argv[i], L"/HANDOFF"))
            handoff = TRUE;
        else if (!_wcsnicmp(argv[i], L"/HANDOFF=", 9) && wcslen(argv[i]) < 20 && wcsspn(argv[i] + 9, L"0123456789") == wcslen(argv[i] + 9) && argv[i][9]) {
            handoff = TRUE;
            handoffOption = argv[i];
        }
        else if (!_wcsicmp(argv[i], L"/EXPANDSZ"))
            expand = TRUE;
        else if (!_wcsicmp(argv[i], L"/DECLINE"))
            decline = TRUE;
        else {
            fwprintf(stderr, L"usage: tolvan-setup.exe [/HANDOFF] [/EXPANDSZ] [/DECLINE]\n");
            return 2;
        }
    }
    standin_log(L"setup: start%ls%ls%ls", handoff ? L" /HANDOFF" : L"", expand ? L" /EXPANDSZ" : L"",
                decline ? L" /DECLINE" : L"");
    const wchar_t *appDir = expand ? L"%ProgramFiles%\\Quellmark" : STANDIN_APP_DIR;

    /* The application folder, with the uninstaller that lies beside this program. */
    wchar_t self[MAX_PATH], source[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return 1;
    wcscpy(source, self);
    wchar_t *slash = wcsrchr(source, L'\\');
    if (!slash)
        return 1;
    wcscpy(slash + 1, L"unins000.exe");
    need(standin_make_dirs(STANDIN_APP_DIR));
    if (!CopyFileW(source, STANDIN_APP_DIR L"\\unins000.exe", FALSE)) {
        standin_log(L"setup: cannot copy %ls (error %lu)", source, GetLastError());
        g_ok = FALSE;
    }
    put_file(STANDIN_APP_DIR, L"Tolvan.exe", "MZ stand-in of the TOLVAN application\n");
    put_file(STANDIN_APP_DIR, L"unins000.dat", "stand-in uninstall log\n");

    /* Plug-in bundles: the product's and another vendor's, side by side. */
    put_bundle(STANDIN_VST3_BUNDLE, L"x86_64-win", L"Tolvan.vst3", "stand-in VST3 binary\n");
    put_bundle(STANDIN_AAX_BUNDLE, L"x64", L"Tolvan.aaxplugin", "stand-in AAX binary\n");
    put_bundle(STANDIN_VST3_DIR L"\\Othervendor Echo.vst3", L"x86_64-win", L"Othervendor Echo.vst3",
               "another vendor's VST3 binary\n");
    put_bundle(STANDIN_AAX_DIR L"\\Othervendor Echo.aaxplugin", L"x64", L"Othervendor Echo.aaxplugin",
               "another vendor's AAX binary\n");

    /* Roaming data and the user's own files in Documents. */
    wchar_t *roaming = known_folder(&FOLDERID_RoamingAppData);
    wchar_t *documents = known_folder(&FOLDERID_Documents);
    if (!roaming || !documents)
        return 1;
    wchar_t dir[MAX_PATH * 2];
    _snwprintf(dir, MAX_PATH * 2 - 1, L"%ls\\Quellmark\\Licenses", roaming);
    put_file(dir, L"license.dat", "stand-in licence\n");
    _snwprintf(dir, MAX_PATH * 2 - 1, L"%ls\\Quellmark\\Tolvan", roaming);
    put_file(dir, L"settings.xml", "<settings theme=\"dark\"/>\n");
    _snwprintf(dir, MAX_PATH * 2 - 1, L"%ls\\Quellmark\\Db", roaming);
    put_file(dir, L"library.db", "stand-in database\n");
    _snwprintf(dir, MAX_PATH * 2 - 1, L"%ls\\Quellmark\\Tolvan\\Presets", documents);
    put_file(dir, L"My Preset.tvp", "user preset\n");
    _snwprintf(dir, MAX_PATH * 2 - 1, L"%ls\\Quellmark\\Tolvan\\Impulse Responses", documents);
    put_file(dir, L"Small Room.wav", "RIFF user impulse response\n");
    _snwprintf(dir, MAX_PATH * 2 - 1, L"%ls\\Quellmark\\Tolvan\\Captures", documents);
    put_file(dir, L"Amp 1.tcap", "user capture\n");
    CoTaskMemFree(roaming);
    CoTaskMemFree(documents);

    /* The registrations. */
    wchar_t uninstall[MAX_PATH * 2];
    _snwprintf(uninstall, MAX_PATH * 2 - 1, L"\"%ls\\unins000.exe\"%ls%ls%ls", appDir, handoff ? L" " : L"",
               handoff ? handoffOption : L"", decline ? L" /DECLINE" : L"");
    uninstall[MAX_PATH * 2 - 1] = 0;
    need(register_product(STANDIN_KEY, L"TOLVAN", uninstall, expand ? REG_EXPAND_SZ : REG_SZ,
                          STANDIN_APP_DIR L"\\"));
    put_file(STANDIN_DECOY_DIR, L"readme.txt", "stand-in presets pack\n");
    need(register_product(STANDIN_DECOY_KEY, L"TOLVAN Presets Pack",
                          L"\"" STANDIN_DECOY_DIR L"\\unins000.exe\"", REG_SZ, STANDIN_DECOY_DIR L"\\"));

    standin_log(L"setup: %ls", g_ok ? L"done" : L"failed");
    return g_ok ? 0 : 1;
}
