#pragma once

#include <QString>
#include <QStringList>

#include <utility>

// Splits a command line by Microsoft's documented rules for argv (the C runtime's parse_cmdline):
// 2n backslashes before a quote give n backslashes and the quote toggles quoting; 2n+1 give n
// backslashes and a literal quote; other backslashes are literal; "" inside quotes is a quote.
inline QStringList splitWindowsCommandLine(const QString& line)
{
    QStringList out;
    QString cur;
    bool inQuotes = false;
    bool has = false;
    for (qsizetype i = 0; i < line.size();) {
        const QChar c = line[i];
        if (c == u'\\') {
            qsizetype n = 0;
            while (i < line.size() && line[i] == u'\\') {
                ++n;
                ++i;
            }
            if (i < line.size() && line[i] == u'"') {
                cur += QString(n / 2, u'\\');
                if (n % 2) {
                    cur += u'"';
                    ++i;
                }
            } else {
                cur += QString(n, u'\\');
            }
            has = true;
            continue;
        }
        if (c == u'"') {
            if (inQuotes && i + 1 < line.size() && line[i + 1] == u'"') {
                cur += u'"';
                i += 2;
                continue;
            }
            inQuotes = !inQuotes;
            has = true;
            ++i;
            continue;
        }
        if ((c == u' ' || c == u'\t') && !inQuotes) {
            if (has)
                out.append(std::exchange(cur, {}));
            has = false;
            ++i;
            continue;
        }
        cur += c;
        has = true;
        ++i;
    }
    if (has)
        out.append(cur);
    return out;
}
