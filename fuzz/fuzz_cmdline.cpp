// The Windows command-line quoting as a property: for any list of arguments, the splitter written
// from Microsoft's documented argv rules gives the same list back. Input bytes are UTF-16 code
// units; U+0000 separates the arguments (a command line is a NUL-terminated string, so no
// argument can hold one).
#include "fuzzcheck.h"

#include "platform/platform.h"
#include "cmdlinesplit.h"

#include <cstdint>

using namespace tolvan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString input(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
    const QStringList arguments = input.split(QChar(0));
    const QString line = platform::windowsCommandLine(arguments);
    FUZZ_CHECK(!line.contains(QChar(0)));
    FUZZ_CHECK(splitWindowsCommandLine(line) == arguments);
    return 0;
}
