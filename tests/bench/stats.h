#pragma once

// What the benchmarks share: how they give up, and what they make of their runs.

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Ends the benchmark with a line on standard error; `name` is the benchmark's.
[[noreturn]] inline void benchFailed(const char* name, const QString& why)
{
    std::fprintf(stderr, "%s: %s\n", name, qPrintable(why));
    std::exit(1);
}

// The middle value of the runs (the upper one of the two middle values for an even count).
template <typename T>
T median(std::vector<T> runs)
{
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// The median of runs timed in nanoseconds, in milliseconds.
inline double medianMs(const std::vector<qint64>& runsNs)
{
    return double(median(runsNs)) / 1e6;
}

// The order in which a round runs three subjects (indices 0, 1 and 2): each of the six orders in
// turn, so that no subject always runs before or after another.
inline const std::array<int, 3>& orderOfRound(int round)
{
    static constexpr std::array<std::array<int, 3>, 6> orders{
        {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}}};
    return orders[std::size_t(round % 6)];
}
