/* Shared pieces of the stand-in TOLVAN product: where it installs, its registration, and small
 * file helpers. Windows only (built with mingw-w64); used by tolvan-setup.exe and unins000.exe. */
#ifndef TOLVAN_STANDIN_H
#define TOLVAN_STANDIN_H

#include <windows.h>

#define STANDIN_APP_DIR L"C:\\Program Files\\Quellmark"
#define STANDIN_VST3_DIR L"C:\\Program Files\\Common Files\\VST3"
#define STANDIN_AAX_DIR L"C:\\Program Files\\Common Files\\Avid\\Audio\\Plug-Ins"
#define STANDIN_VST3_BUNDLE STANDIN_VST3_DIR L"\\Tolvan.vst3"
#define STANDIN_AAX_BUNDLE STANDIN_AAX_DIR L"\\Tolvan.aaxplugin"
#define STANDIN_UNINSTALL_ROOT L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
#define STANDIN_KEY STANDIN_UNINSTALL_ROOT L"\\TOLVAN_is1"
#define STANDIN_DECOY_KEY STANDIN_UNINSTALL_ROOT L"\\TOLVAN Presets Pack_is1"
#define STANDIN_DECOY_DIR L"C:\\Program Files\\Quellmark Presets Pack"
/* What the stand-in's programs did, one line per event, for whoever watches from outside. */
#define STANDIN_LOG L"C:\\tolvan-standin.log"

/* Appends one line (printf-style, wide) to the log, prefixed with the Unix time in milliseconds
 * and the process id. */
void standin_log(const wchar_t *format, ...);

/* Creates a folder and every missing parent. Returns FALSE (and logs) on failure. */
BOOL standin_make_dirs(const wchar_t *path);

/* Writes a file with the given bytes, replacing it. Returns FALSE (and logs) on failure. */
BOOL standin_write_file(const wchar_t *path, const void *data, DWORD size);

/* Deletes a folder with everything in it. Returns FALSE when something stays. */
BOOL standin_remove_tree(const wchar_t *path);

/* TRUE when the path is an existing folder. */
BOOL standin_is_dir(const wchar_t *path);

#endif
