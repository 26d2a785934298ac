#pragma once

#include "assets/assetpack.h"
#include "assets/zipreader.h"
#include "base/error.h"

#include <QByteArray>
#include <QSet>

#include <cstdio>
#include <cstdlib>

// A property that must hold for every input: a failure aborts, and libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)

namespace tolvan::fuzzing {

// Looks every entry up twice: a lookup either fails with the program's error both times, or gives
// content no larger than the reader's cap, and the same content again.
inline void readEverything(AssetPack& pack)
{
    const QStringList names = pack.names();
    FUZZ_CHECK(QSet<QString>(names.begin(), names.end()).size() == names.size());
    for (const QString& name : names) {
        try {
            const QByteArray first = pack.lookupAsset(name);
            FUZZ_CHECK(std::uint64_t(first.size()) <= zip::kMaxEntrySize);
            FUZZ_CHECK(pack.lookupAsset(name) == first);
        } catch (const Error&) {
            bool failsAgain = false;
            try {
                pack.lookupAsset(name);
            } catch (const Error&) {
                failsAgain = true;
            }
            FUZZ_CHECK(failsAgain);
        }
    }
}

inline void indexAndReadEverything(const QByteArray& archive)
{
    try {
        AssetPack pack = AssetPack::fromArchive(archive);
        readEverything(pack);
    } catch (const FormatError&) {
    }
}

} // namespace tolvan::fuzzing
