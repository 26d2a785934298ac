// The link-run splitter of the message texts. Input bytes are UTF-16 code units, so line
// terminators, brackets and unpaired surrogates all come up. Properties: the runs give the text
// back, plain and link runs alternate as documented, and no link holds a line terminator or
// a target with ")".
#include "fuzzcheck.h"

#include "ui/linktext.h"

#include <cstdint>

using namespace tolvan;

namespace {

bool hasLineTerminator(const QString& s)
{
    for (const QChar c : s) {
        if (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
    const QList<TextRun> runs = splitLinkRuns(text);

    QString rebuilt;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const TextRun& run = runs[i];
        if (run.isLink) {
            // Every link follows a plain run, which may be empty.
            FUZZ_CHECK(i > 0 && !runs[i - 1].isLink);
            FUZZ_CHECK(!hasLineTerminator(run.text) && !hasLineTerminator(run.target));
            FUZZ_CHECK(!run.target.contains(u')'));
            rebuilt += QStringLiteral("[") + run.text + QStringLiteral("](") + run.target + QStringLiteral(")");
        } else {
            FUZZ_CHECK(run.target.isEmpty());
            // A plain run is followed by a link, or is the last run and not empty.
            FUZZ_CHECK(i + 1 < runs.size() ? runs[i + 1].isLink : !run.text.isEmpty());
            rebuilt += run.text;
        }
    }
    FUZZ_CHECK(rebuilt == text);
    return 0;
}
