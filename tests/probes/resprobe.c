/* resprobe: linked with the program's own resource script, it reports what Windows makes of that
 * manifest, icon and version information in a running process. One "name value" line each:
 *   manifest <hex>               the bytes of the embedded manifest (resource 1 of type 24)
 *   icon <sizes>                 the sizes in pixels of the icon group IDI_ICON1, in its order,
 *                                and "loaded" when LoadImageW makes a 32-pixel icon of it
 *   setting <name> <value>       QueryActCtxSettingsW on the process's activation context, which
 *                                the loader built from that manifest, for each windowsSettings entry
 *   acp <code page>              GetACP()
 *   version <a.b.c.d>            the fixed file version
 *   string <name> <value>        the version strings (block 040904B0)
 *   end
 */
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

static void line(const char* text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)strlen(text), &written, NULL);
}

static void linew(const char* name, const wchar_t* value)
{
    char buf[1024];
    char utf8[900];
    WideCharToMultiByte(CP_UTF8, 0, value, -1, utf8, sizeof utf8, NULL, NULL);
    snprintf(buf, sizeof buf, "%s %s\n", name, utf8);
    line(buf);
}

static void settings(void)
{
    static const struct {
        const wchar_t* ns;
        const wchar_t* name;
    } wanted[] = {
        {L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware"},
        {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness"},
        {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"longPathAware"},
        {L"http://schemas.microsoft.com/SMI/2019/WindowsSettings", L"activeCodePage"},
    };
    for (size_t i = 0; i < sizeof wanted / sizeof wanted[0]; ++i) {
        wchar_t value[256] = L"";
        SIZE_T written = 0;
        wchar_t label[300];
        if (!QueryActCtxSettingsW(0, NULL, wanted[i].ns, wanted[i].name, value, 256, &written))
            wcscpy(value, L"<none>");
        swprintf(label, 300, L"%ls %ls", wanted[i].name, value);
        linew("setting", label);
    }
}

static void manifest(void)
{
    /* 1: CREATEPROCESS_MANIFEST_RESOURCE_ID, 24: RT_MANIFEST */
    HRSRC found = FindResourceW(NULL, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    HGLOBAL loaded = found ? LoadResource(NULL, found) : NULL;
    const unsigned char* bytes = loaded ? LockResource(loaded) : NULL;
    if (!bytes) {
        line("manifest <none>\n");
        return;
    }
    DWORD size = SizeofResource(NULL, found);
    static const char digits[] = "0123456789abcdef";
    line("manifest ");
    for (DWORD i = 0; i < size; ++i) {
        char pair[3] = {digits[bytes[i] >> 4], digits[bytes[i] & 15], 0};
        line(pair);
    }
    line("\n");
}

/* The header and the entries of an icon group resource (RT_GROUP_ICON). */
#pragma pack(push, 2)
struct GroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bits;
    DWORD bytes;
    WORD id;
};
struct Group {
    WORD reserved, type, count;
    struct GroupEntry entries[1];
};
#pragma pack(pop)

static void icon(void)
{
    HRSRC found = FindResourceW(NULL, L"IDI_ICON1", MAKEINTRESOURCEW(14)); /* RT_GROUP_ICON */
    HGLOBAL loaded = found ? LoadResource(NULL, found) : NULL;
    const struct Group* group = loaded ? LockResource(loaded) : NULL;
    if (!group) {
        line("icon <none>\n");
        return;
    }
    char buf[256] = "icon";
    for (WORD i = 0; i < group->count && strlen(buf) < 200; ++i) {
        char size[16];
        /* 0 stands for 256 */
        snprintf(size, sizeof size, " %d", group->entries[i].width ? group->entries[i].width : 256);
        strcat(buf, size);
    }
    HANDLE image = LoadImageW(GetModuleHandleW(NULL), L"IDI_ICON1", IMAGE_ICON, 32, 32, 0);
    strcat(buf, image ? " loaded\n" : " not-loaded\n");
    line(buf);
}

static void version(void)
{
    wchar_t self[MAX_PATH];
    char buf[256];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(self, &handle);
    static char data[16384];
    if (size == 0 || size > sizeof data || !GetFileVersionInfoW(self, 0, size, data)) {
        snprintf(buf, sizeof buf, "version error %lu\n", (unsigned long)GetLastError());
        line(buf);
        return;
    }
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    if (VerQueryValueW(data, L"\\", (void**)&fixed, &length) && fixed) {
        snprintf(buf, sizeof buf, "version %lu.%lu.%lu.%lu\nproductversion %lu.%lu.%lu.%lu\nfiletype %lu\n",
                 (unsigned long)HIWORD(fixed->dwFileVersionMS), (unsigned long)LOWORD(fixed->dwFileVersionMS),
                 (unsigned long)HIWORD(fixed->dwFileVersionLS), (unsigned long)LOWORD(fixed->dwFileVersionLS),
                 (unsigned long)HIWORD(fixed->dwProductVersionMS), (unsigned long)LOWORD(fixed->dwProductVersionMS),
                 (unsigned long)HIWORD(fixed->dwProductVersionLS), (unsigned long)LOWORD(fixed->dwProductVersionLS),
                 (unsigned long)fixed->dwFileType);
        line(buf);
    }
    static const wchar_t* names[] = {L"CompanyName",      L"FileDescription", L"FileVersion",   L"InternalName",
                                     L"OriginalFilename", L"ProductName",     L"ProductVersion"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        wchar_t query[128];
        swprintf(query, 128, L"\\StringFileInfo\\040904B0\\%ls", names[i]);
        wchar_t* value = NULL;
        wchar_t label[512];
        if (VerQueryValueW(data, query, (void**)&value, &length) && value)
            swprintf(label, 512, L"%ls %ls", names[i], value);
        else
            swprintf(label, 512, L"%ls <none>", names[i]);
        linew("string", label);
    }
}

int wmain(void)
{
    char buf[64];
    manifest();
    settings();
    snprintf(buf, sizeof buf, "acp %u\n", GetACP());
    line(buf);
    icon();
    version();
    line("end\n");
    return 0;
}
