#pragma once

#include <QByteArray>
#include <QString>

namespace tolvan {

// The TrueType/OpenType font file `font` with its family renamed to `family`: every family,
// full-name and PostScript-name record of its 'name' table (IDs 1, 4, 6, 16, 17, 21, 22) is replaced by
// one Windows Unicode (3, 1, 0x409) record of the new name; the style name (ID 2) and every other
// table stay as they are; table checksums and head.checkSumAdjustment are made anew.
// Throws tolvan::FormatError when the file is not a font of that kind.
QByteArray withFamilyName(const QByteArray& font, const QString& family);

} // namespace tolvan
