/* hexline.h: the command line that a probe is to start, read from a file of 4-digit hex UTF-16
 * code units. The tests write it that way, so that no quoting of their own stands between the
 * command line they mean and the one CreateProcessW is given. */
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

/* The line from the file at `path`, NUL-terminated, in memory from malloc; NULL when the file
 * cannot be read or the memory runs out. */
static wchar_t* read_hex_line(const wchar_t* path)
{
    FILE* f = _wfopen(path, L"rb");
    if (!f)
        return NULL;
    size_t capacity = 1024, used = 0;
    wchar_t* line = malloc(capacity * sizeof *line);
    char digits[5] = {0};
    while (line && fread(digits, 1, 4, f) == 4) {
        if (used + 1 >= capacity)
            line = realloc(line, (capacity *= 2) * sizeof *line);
        if (line)
            line[used++] = (wchar_t)strtoul(digits, NULL, 16);
    }
    fclose(f);
    if (line)
        line[used] = 0;
    return line;
}
