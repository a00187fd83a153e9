/*
 * Formats text in the run-time-library style. bwFormat walks the format once, copying plain
 * characters and turning each "%" specifier into a piece made from the next argument, padded to
 * its width. The number and string helpers shape each piece. A malformed specifier, a missing
 * argument or an argument of the wrong type raises EConvertError naming the whole format.
 */
#include "bwFormat.h"

#include <QLocale>
#include <QUuid>
#include <cmath>

#include "bwExc.h"

namespace {

[[noreturn]] void badFormat(const QString& fmt)
{
    throw EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(fmt));
}

bool isFloatType(const QVariant& v)
{
    return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

bool isStringType(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QChar:
    case QMetaType::Char:
    case QMetaType::QUuid:
    case QMetaType::Nullptr:
        return true;
    default:
        // An invalid QVariant counts as a string and prints as empty.
        return !v.isValid();
    }
}

QString stringOf(const QVariant& v)
{
    if (!v.isValid() || v.typeId() == QMetaType::Nullptr)
        return QString();
    if (v.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(v.toByteArray());
    if (v.typeId() == QMetaType::QUuid)
        return v.toUuid().toString(QUuid::WithBraces).toUpper();
    return v.toString();
}

QString withThousands(const QString& digits)
{
    // digits holds an optional sign, integer digits and an optional fraction.
    int start = (digits.startsWith(u'-')) ? 1 : 0;
    int dot = digits.indexOf(u'.');
    int intEnd = dot < 0 ? digits.size() : dot;
    QString out = digits.left(start);
    // A comma follows each digit that still has a multiple of three integer digits to its right,
    // so "-1234567.50" becomes "-1,234,567.50".
    for (int i = start; i < intEnd; ++i) {
        out += digits[i];
        int remaining = intEnd - i - 1;
        if (remaining > 0 && remaining % 3 == 0)
            out += u',';
    }
    out += digits.mid(intEnd);
    return out;
}

QString formatExp(double d, int prec)
{
    // Run-time-library style: mantissa with prec significant digits and a
    // signed three-digit exponent ("1.50000000000000E+000").
    if (prec <= 0 || prec > 18)
        prec = 15;
    // Qt writes a two-digit exponent, which is padded to three below. For example, 1.5 at
    // precision 15 gives "1.50000000000000E+000".
    QString s = QString::number(d, 'E', prec - 1);
    int e = s.indexOf(u'E');
    if (e < 0)
        return s;
    QString mant = s.left(e);
    QString exp = s.mid(e + 1);
    QChar sign = u'+';
    if (exp.startsWith(u'-') || exp.startsWith(u'+')) {
        sign = exp[0];
        exp = exp.mid(1);
    }
    while (exp.size() < 3)
        exp.prepend(u'0');
    return mant + u'E' + sign + exp;
}

QString formatGeneral(double d, int prec)
{
    if (prec <= 0 || prec > 18)
        prec = 15;
    // Plain notation stays as Qt writes it; only an exponent form is widened, so 1e20 gives
    // "1E+020".
    QString s = QString::number(d, 'G', prec);
    int e = s.indexOf(u'E');
    if (e >= 0) {
        QString mant = s.left(e);
        QString exp = s.mid(e + 1);
        QChar sign = u'+';
        if (exp.startsWith(u'-') || exp.startsWith(u'+')) {
            sign = exp[0];
            exp = exp.mid(1);
        }
        while (exp.size() < 3)
            exp.prepend(u'0');
        s = mant + u'E' + sign + exp;
    }
    return s;
}

}  // namespace

QString bwFormat(const QString& AFmt, const QVariantList& AArgs)
{
    QString out;
    // This is only a size estimate; the text grows past it as needed.
    out.reserve(AFmt.size() + 16 * AArgs.size());
    int argIndex = 0;
    const int n = AFmt.size();
    int i = 0;
    while (i < n) {
        QChar c = AFmt[i];
        if (c != u'%') {
            out += c;
            ++i;
            continue;
        }
        ++i;
        // A lone "%" at the end is an error; "%%" below yields a literal percent sign.
        if (i >= n)
            badFormat(AFmt);
        if (AFmt[i] == u'%') {
            out += u'%';
            ++i;
            continue;
        }

        // A "*" takes its value from the next argument, which must be an integer.
        auto takeIntArg = [&]() -> int {
            if (argIndex >= AArgs.size() || !VariantIsInteger(AArgs[argIndex]))
                badFormat(AFmt);
            return AArgs[argIndex++].toInt();
        };
        auto readNumber = [&](int& value) -> bool {
            if (i < n && AFmt[i] == u'*') {
                // Bounded like a written number: a huge width or precision
                // would pad the text out to gigabytes.
                value = takeIntArg();
                if (value > 100000)
                    badFormat(AFmt);
                ++i;
                return true;
            }
            bool any = false;
            value = 0;
            // Only ASCII digits count, so any other Unicode digit ends the number.
            while (i < n && AFmt[i].isDigit() && AFmt[i].unicode() < 128) {
                value = value * 10 + (AFmt[i].unicode() - '0');
                if (value > 100000)
                    badFormat(AFmt);
                ++i;
                any = true;
            }
            return any;
        };

        // [index ":"] ["-"] [width] ["." prec] type
        int width = -1;
        int prec = -1;
        bool left = false;
        int number = 0;
        bool haveNumber = readNumber(number);
        // A number followed by ":" is an argument index, and the following arguments are read on
        // from it. So "%1:s %0:s" with "a" and "b" gives "b a", and a plain "%s" after "%0:s"
        // reads argument 1.
        if (haveNumber && i < n && AFmt[i] == u':') {
            // An index taken from "*" may be negative.
            if (number < 0)
                badFormat(AFmt);
            argIndex = number;
            ++i;
            haveNumber = false;
        }
        // The "-" is only looked for when no number came first, so "%-5d" pads 42 to "42   ".
        if (!haveNumber && i < n && AFmt[i] == u'-') {
            left = true;
            ++i;
        }
        if (haveNumber)
            width = number;
        else if (readNumber(number))
            width = number;
        if (i < n && AFmt[i] == u'.') {
            ++i;
            // A "." with no digits after it means precision 0.
            if (!readNumber(number))
                number = 0;
            prec = number;
        }
        if (i >= n)
            badFormat(AFmt);
        // The type letter is case-insensitive, so "%D" works like "%d".
        const char16_t type = AFmt[i].toLower().unicode();
        ++i;
        if (argIndex >= AArgs.size())
            badFormat(AFmt);
        const QVariant& arg = AArgs[argIndex++];

        QString piece;
        switch (type) {
        case u'd': {
            if (!VariantIsInteger(arg))
                badFormat(AFmt);
            qlonglong v = arg.toLongLong();
            if (arg.typeId() == QMetaType::ULongLong)
                v = static_cast<qlonglong>(arg.toULongLong());
            // The magnitude is taken as unsigned so the most negative value does not overflow. The
            // sign is added after zero-padding, so -7 with "%.3d" gives "-007".
            QString digits = QString::number(v < 0 ? -static_cast<qulonglong>(v) : static_cast<qulonglong>(v));
            if (prec > 0)
                while (digits.size() < prec)
                    digits.prepend(u'0');
            piece = (v < 0 ? QStringLiteral("-") : QString()) + digits;
            break;
        }
        case u'u':
        case u'x':
        case u'p': {
            if (!VariantIsInteger(arg))
                badFormat(AFmt);
            qulonglong v;
            const int id = arg.typeId();
            // 64 bits: long long, and long where long is 64-bit.
            const bool wide = arg.metaType().sizeOf() == 8;
            if (wide || type == u'p')
                v = arg.toULongLong();
            else
                v = static_cast<quint32>(arg.toLongLong());  // 32-bit values wrap like the run-time library
            if (wide && id != QMetaType::ULongLong && id != QMetaType::ULong)
                v = static_cast<qulonglong>(arg.toLongLong());
            // Hex digits are upper case; a 32-bit -1 with "%x" wraps to "FFFFFFFF".
            QString digits = type == u'u' ? QString::number(v) : QString::number(v, 16).toUpper();
            // "%p" always pads to 16 hex digits, whatever precision was written.
            if (type == u'p')
                prec = 16;
            if (prec > 0)
                while (digits.size() < prec)
                    digits.prepend(u'0');
            piece = digits;
            break;
        }
        case u'e':
        case u'f':
        case u'g':
        case u'n':
        case u'm': {
            // Integer arguments are accepted and converted to double.
            if (!isFloatType(arg) && !VariantIsInteger(arg))
                badFormat(AFmt);
            double d = arg.toDouble();
            if (std::isnan(d))
                piece = QStringLiteral("NAN");
            else if (std::isinf(d))
                piece = d > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
            else if (type == u'e')
                piece = formatExp(d, prec);
            else if (type == u'g')
                piece = formatGeneral(d, prec);
            else {
                // "%f", "%n" and "%m" default to 2 decimals with the precision capped at 18; "%n"
                // and "%m" then add thousands separators.
                piece = QString::number(d, 'f', prec < 0 ? 2 : qMin(prec, 18));
                if (type == u'n' || type == u'm')
                    piece = withThousands(piece);
            }
            break;
        }
        case u's': {
            if (!isStringType(arg))
                badFormat(AFmt);
            piece = stringOf(arg);
            // A precision cuts the string, so "abcdef" with "%.3s" gives "abc".
            if (prec >= 0 && piece.size() > prec)
                piece.truncate(prec);
            break;
        }
        default:
            badFormat(AFmt);
        }
        // Width pads with blanks on the left, or on the right after "-", and never truncates.
        if (width > piece.size()) {
            QString pad(width - piece.size(), u' ');
            piece = left ? piece + pad : pad + piece;
        }
        out += piece;
    }
    return out;
}

QString bwFormatIfArgs(const QString& AFmt, const QVariantList& AArgs)
{
    // Without arguments the text comes back unformatted, so its "%" characters stay as written.
    return AArgs.isEmpty() ? AFmt : bwFormat(AFmt, AArgs);
}


bool VariantIsInteger(const QVariant& AValue)
{
    // Bool and the character types do not count as integers here; QMetaType::Char is accepted as
    // text by "%s".
    switch (AValue.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}
