#pragma once

#include <QString>

namespace tolvan {

// The families under which start-up registers the two packed faces. They are names of our own, so
// that no font installed on the system ("Montserrat", "Nunito" or "Nunito Sans", say) can answer a
// request for them: every text is drawn with the packed files.
inline QString titleFontFamily() // the packed Montserrat Bold
{
    return QStringLiteral("Tolvan Packed Montserrat");
}
inline QString textFontFamily() // the packed Nunito Sans SemiBold
{
    return QStringLiteral("Tolvan Packed Nunito");
}

} // namespace tolvan
