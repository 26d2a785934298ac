/* plantedplugin: a library that Qt 6.4's plug-in loader takes for a platform plug-in without
 * loading it, and that leaves a mark as soon as anything loads it. Planted where a user's
 * environment or a qt.conf can send Qt for plug-ins, it shows whether the program loaded code from
 * there. Built as a DLL with mingw-w64 for the Windows tier, and as a shared object for the Linux
 * build's check.
 *
 * Qt reads a plug-in's metadata from the file, unloaded (qlibrary.cpp, findPatternUnloaded, with
 * qcoffpeparser.cpp for a DLL and qelfparser_p.cpp for a shared object, which in Qt 6 still takes
 * the section when it finds no ELF note): an initialised, read-only, not executable section named
 * ".qtmetadata" whose bytes are
 *   "QTMETADATA !"                       QPluginMetaData::MagicString (qplugin.h)
 *   1, 6, 4, 1                           QPluginMetaData::Header: metadata version 1, Qt 6.4, the
 *                                        architecture level (x86-64 baseline, no debug bit: 0x80)
 *   a CBOR map                           what moc writes for Q_PLUGIN_METADATA, read by
 *                                        QPluginParsedMetaData::parse (qfactoryloader.cpp), keyed by
 *                                        QtPluginMetaDataKeys (qplugin_p.h): 2 the IID, 3 the class
 *                                        name, 4 the plug-in's own metadata, {"Keys": [...]}
 * The platform factory (qplatformintegrationfactory.cpp) takes a file whose IID is
 * QPlatformIntegrationFactoryInterface's and whose keys name the platform asked for; Qt's own
 * qwindows.dll carries the same bytes with the class QWindowsIntegrationPlugin and the one key
 * "windows". This one's keys are "windows" and "planted": by the second, QT_QPA_PLATFORM can ask
 * for it alone (Qt reads the folder of QT_QPA_PLATFORM_PLUGIN_PATH after its library paths, so
 * for "windows" the program's own plug-in would be found first there).
 *
 * Loaded, it writes the loading process's command line (on Windows) or "loaded" (elsewhere) to
 * "<its own path>.loaded" and the load goes on; it exports no qt_plugin_instance, so Qt then finds
 * no plug-in in it.
 */
#ifdef _WIN32
#include <windows.h>
#else
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#endif

#define CBOR_TEXT(n) (0x60 + (n)) /* a text string of fewer than 24 bytes */

__attribute__((section(".qtmetadata"), used)) static const unsigned char metadata[] = {
    'Q', 'T', 'M', 'E', 'T', 'A', 'D', 'A', 'T', 'A', ' ', '!',
    1, 6, 4, 1,
    0xbf, /* a map of indefinite length */
    0x02, 0x78, 62, /* IID: a text string of 62 bytes */
    'o', 'r', 'g', '.', 'q', 't', '-', 'p', 'r', 'o', 'j', 'e', 'c', 't', '.', 'Q', 't', '.', 'Q', 'P', 'A', '.',
    'Q', 'P', 'l', 'a', 't', 'f', 'o', 'r', 'm', 'I', 'n', 't', 'e', 'g', 'r', 'a', 't', 'i', 'o', 'n',
    'F', 'a', 'c', 't', 'o', 'r', 'y', 'I', 'n', 't', 'e', 'r', 'f', 'a', 'c', 'e', '.', '5', '.', '3',
    0x03, CBOR_TEXT(13), /* className */
    'P', 'l', 'a', 'n', 't', 'e', 'd', 'P', 'l', 'u', 'g', 'i', 'n',
    0x04, 0xa1, /* MetaData: a map of one pair */
    CBOR_TEXT(4), 'K', 'e', 'y', 's',
    0x82, /* an array of two */
    CBOR_TEXT(7), 'w', 'i', 'n', 'd', 'o', 'w', 's',
    CBOR_TEXT(7), 'p', 'l', 'a', 'n', 't', 'e', 'd',
    0xff, /* the end of the map */
};

#ifdef _WIN32
static void leave_mark(HINSTANCE self)
{
    wchar_t path[MAX_PATH + 8];
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    lstrcpyW(path + length, L".loaded");
    char text[8192];
    const int n = WideCharToMultiByte(CP_UTF8, 0, GetCommandLineW(), -1, text, sizeof text, NULL, NULL);
    const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    if (n > 1)
        WriteFile(file, text, (DWORD)n - 1, &written, NULL);
    CloseHandle(file);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        leave_mark(self);
    return TRUE;
}
#else
__attribute__((constructor)) static void leave_mark(void)
{
    Dl_info self;
    char path[4096];
    if (!dladdr(metadata, &self) || !self.dli_fname ||
        snprintf(path, sizeof path, "%s.loaded", self.dli_fname) >= (int)sizeof path)
        return;
    FILE* f = fopen(path, "w");
    if (!f)
        return;
    fputs("loaded\n", f);
    fclose(f);
}
#endif
