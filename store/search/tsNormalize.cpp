/*
 * Folds text for matching: mode 0 turns each white-space run into one blank and then lowercases,
 * while any other mode only lowercases.
 */
#include "tsNormalize.h"

#include <utility>

QString tsNormalize(const QString& AText, int AMode)
{
    if (AText.isEmpty() || AMode != 0)
        return AText.toLower();
    QString folded;
    // The folded text is never longer than the input, so "a \t b" fills 3 of 5 slots and is
    // truncated to "a b".
    folded.resize(AText.size());
    QChar* out = folded.data();
    const QChar* in = AText.constData();
    const QChar* const end = in + AText.size();
    qsizetype n = 0;
    while (in < end) {
        if (in->isSpace()) {
            out[n++] = QLatin1Char(' ');
            while (in < end && in->isSpace())
                ++in;
        } else {
            out[n++] = *in++;
        }
    }
    folded.truncate(n);
    // Lowered in place: the folded copy is the only one made.
    return std::move(folded).toLower();
}
