#pragma once

#include "base/error.h"

#include <QString>

// The message of the tolvan::Error that f throws, or "<no error>".
template <typename F> QString errorOf(F&& f)
{
    try {
        f();
    } catch (const tolvan::Error& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}
