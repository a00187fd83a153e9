/*
 * Evaluates the calculator's expressions and holds the typed value rules that its functions share.
 * CalcEvaluate reads the text with a recursive-descent TParser that keeps one token of lookahead.
 * Each level of the grammar reduces its operands at once through the value helpers: arith,
 * addValues, compare and the exact* routines, which mix 64-bit integers and doubles with a single
 * rounding. Values travel as QVariant and are sorted by kindOf. Dates count days from SDayZero, so
 * date arithmetic is float arithmetic that CalcDaysToDate turns back into a date. Each run sets
 * round-to-nearest and TFenvGuard gives the caller its floating-point environment back.
 */
#include "editor/tools/calculator/tsCalcEngine.h"

#include <QDate>
#include <QLocale>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>

#include "common/base/bwFormat.h"
#include "common/base/bwMlsText.h"
#include "editor/tools/calculator/tsCalcFuncs.h"

// The message is the localized text of ACode filled with AArgs; the code and the arguments are
// also kept as they were given.
ECalcError::ECalcError(const QString& ACode, const QVariantList& AArgs)
    : EbwException(bwFormatIfArgs(MlsText(ACode), AArgs)), FCode(ACode), FArgs(AArgs)
{
}

namespace {

// Day 0 of every day count: 1900-01-01 12:00 is 2.5 (two days, then half a day).
const QDate SDayZero(1899, 12, 30);
constexpr double SMinDays = -693593.0;  // 0001-01-01
constexpr double SMaxDays = 2958466.0;  // the day after 9999-12-31
constexpr qint64 SMsecsPerDay = 86400000;

// The value classes the operators tell apart; Other covers every QVariant type that kindOf does
// not list.
enum class TKind { Empty, Null, Bool, Int, Float, Str, Date, Array, Other };

// An invalid QVariant is Empty, which is different from one that holds nullptr (Null).
TKind kindOf(const QVariant& V)
{
    if (!V.isValid())
        return TKind::Empty;
    switch (V.typeId()) {
    case QMetaType::Nullptr: return TKind::Null;
    case QMetaType::Bool: return TKind::Bool;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Long: return TKind::Int;
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        // An unsigned value counts as an integer only while it fits a qint64; 2^63 and above are
        // treated as a float.
        return V.toULongLong() <= quint64(std::numeric_limits<qint64>::max()) ? TKind::Int : TKind::Float;
    case QMetaType::Double:
    case QMetaType::Float: return TKind::Float;
    case QMetaType::QString: return TKind::Str;
    case QMetaType::QDateTime: return TKind::Date;
    case QMetaType::QVariantList: return TKind::Array;
    default: return TKind::Other;
    }
}

[[noreturn]] void typeMismatch()
{
    throw ECalcError(QStringLiteral("415\\CalcTypeMismatch"));
}

// A numeric text with "." decimals; false when the text is no number.
bool textToNumber(const QString& AText, QVariant& AValue)
{
    const QString t = AText.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    // "  12 " reads as the integer 12; "1.5" and "1e3" fail here and become doubles below.
    const qint64 i = t.toLongLong(&ok);
    if (ok) {
        AValue = i;
        return true;
    }
    double d = 0;
    if (!CalcDottedToFloat(t, d))
        return false;
    AValue = d;
    return true;
}

// Integers and floats stay, texts become numbers, dates their day count.
QVariant numeric(const QVariant& V)
{
    switch (kindOf(V)) {
    case TKind::Int: return V.toLongLong();
    case TKind::Float: return V.toDouble();
    // A date becomes its day count, so comparisons and arithmetic on dates work on plain numbers.
    case TKind::Date: return CalcDateToDays(V.toDateTime());
    case TKind::Str: {
        QVariant n;
        if (!textToNumber(V.toString(), n))
            throw ECalcError(QStringLiteral("415\\CalcNotNumber"), {V.toString().left(64)});
        return n;
    }
    default: typeMismatch();
    }
}

qint64 negate(qint64 AValue)
{
    qint64 r = 0;
    // Only the smallest 64-bit integer has no negation, and for it the error is raised.
    if (__builtin_sub_overflow(qint64(0), AValue, &r))
        throw ECalcError(QStringLiteral("415\\CalcIntOverflow"));
    return r;
}

bool isWordOp(const QString& AIdent, const char* AWord)
{
    // Word operators such as "div" or "AND" match whatever the case of their letters.
    return AIdent.compare(QLatin1String(AWord), Qt::CaseInsensitive) == 0;
}

// Keeps the rounding direction and the exception flags of the caller, whatever
// a function does to them.
class TFenvGuard {
public:
    // The whole environment is saved, exception flags as well as the rounding mode, and the
    // destructor restores it on normal return and on a throw alike.
    TFenvGuard() { std::fegetenv(&FEnv); }
    ~TFenvGuard() { std::fesetenv(&FEnv); }
    TFenvGuard(const TFenvGuard&) = delete;
    TFenvGuard& operator=(const TFenvGuard&) = delete;

private:
    std::fenv_t FEnv;
};

// A double as an odd integer and a power of two: AValue = AMant * 2^AExp.
// AValue is finite and not 0.
void splitFloat(double AValue, qint64& AMant, int& AExp)
{
    // Example: 6.0 gives a fraction of 0.75 and exp 3, so AMant is 3*2^51 and AExp is -50;
    // stripping 51 zero bits leaves 3 * 2^1.
    int exp = 0;
    const double fraction = std::frexp(AValue, &exp);
    AMant = qint64(std::ldexp(fraction, 53));
    AExp = exp - 53;
    while (AMant % 2 == 0) {
        AMant /= 2;
        ++AExp;
    }
}

// The exact AInt + AFloat rounded once. A double holds only 53 bits of a
// 64-bit integer: converted first, 9007199254740993 - 9007199254740992.0
// would be 0.
double exactSum(qint64 AInt, double AFloat)
{
    // A zero, INF or NaN operand gives the plain double result, since no bits can be lost.
    if (AInt == 0 || AFloat == 0.0 || !std::isfinite(AFloat))
        return double(AInt) + AFloat;
    // From 2^118 on, half the step between two doubles is more than any
    // 64-bit integer.
    if (std::fabs(AFloat) >= 0x1p118)
        return AFloat;
    qint64 mant = 0;
    int exp = 0;
    splitFloat(AFloat, mant, exp);
    // With exp >= 0 the float is a whole number, so the sum is exact in 128 bits and is rounded
    // only on conversion; both terms stay below 2^118, so it fits.
    if (exp >= 0)
        return double(__int128(AInt) + (__int128(mant) << exp));
    // Both terms are put in units of 2^exp; with |AInt| < 2^63 and a shift of at most 62 the sum
    // stays below 2^126.
    if (exp >= -62)
        return std::ldexp(double((__int128(AInt) << -exp) + mant), exp);
    // The float is below 2^-10 and the integer at least 1, so the sum lies
    // where doubles are 2^-53 apart or more: of the float's bits beyond
    // 2^-61 only whether there are any decides the rounding, and a half
    // step stands for them.
    const quint64 magnitude = mant < 0 ? quint64(0) - quint64(mant) : quint64(mant);
    // kept holds the float's bits down to 2^-61, and beyond is a sticky bit for anything lower;
    // doubled and ORed, they give a tail in units of 2^-62.
    const int shift = -exp - 61;
    const quint64 kept = shift < 64 ? magnitude >> shift : 0;
    const bool beyond = shift >= 64 || (magnitude & ((quint64(1) << shift) - 1)) != 0;
    __int128 tail = __int128(kept) * 2 + (beyond ? 1 : 0);
    if (mant < 0)
        tail = -tail;
    return std::ldexp(double((__int128(AInt) << 62) + tail), -62);
}

// The exact AInt * AFloat rounded once.
double exactProduct(qint64 AInt, double AFloat)
{
    if (AInt == 0 || AFloat == 0.0 || !std::isfinite(AFloat))
        return double(AInt) * AFloat;
    // The product of a 63-bit integer and a 53-bit odd mantissa fits in 128 bits, so the only
    // rounding is the conversion to double.
    qint64 mant = 0;
    int exp = 0;
    splitFloat(AFloat, mant, exp);
    return std::ldexp(double(__int128(AInt) * mant), exp);
}

// |AValue| as AMag * 2^AExp for an integer or a float; false for 0, INF and
// NaN, which divide as doubles do.
bool scaledMagnitude(const QVariant& AValue, quint64& AMag, int& AExp, bool& ANegative)
{
    // An integer gives its magnitude with exponent 0; the smallest 64-bit integer becomes 2^63,
    // which still fits a quint64.
    if (kindOf(AValue) == TKind::Int) {
        const qint64 i = AValue.toLongLong();
        ANegative = i < 0;
        AMag = ANegative ? quint64(0) - quint64(i) : quint64(i);
        AExp = 0;
        return i != 0;
    }
    const double d = AValue.toDouble();
    if (d == 0.0 || !std::isfinite(d))
        return false;
    qint64 mant = 0;
    splitFloat(d, mant, AExp);
    ANegative = mant < 0;
    AMag = quint64(ANegative ? -mant : mant);
    return true;
}

int bitWidth(quint64 AValue)
{
    return 64 - __builtin_clzll(AValue);
}

// The exact quotient of two numbers, at least one an integer, rounded once:
// an integer above 2^53 converted to a double first would lose its low bits.
double exactQuotient(const QVariant& A, const QVariant& B)
{
    quint64 num = 0, den = 0;
    int numExp = 0, denExp = 0;
    bool numNeg = false, denNeg = false;
    if (!scaledMagnitude(A, num, numExp, numNeg) || !scaledMagnitude(B, den, denExp, denNeg))
        return A.toDouble() / B.toDouble();
    // Shifted so that the integer quotient has at least 56 bits, with a
    // remainder marked in its lowest bit, which lies below the rounding
    // place: converted to a double it rounds as the exact quotient would.
    const int shift = std::max(0, bitWidth(den) + 56 - bitWidth(num));
    // num has at most 64 bits and shift at most 119, so scaled fits in 128 bits.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(num) << shift;
    unsigned __int128 quotient = scaled / den;
    if (scaled % den != 0)
        quotient |= 1;
    // Example: for 1/3, shift is 2+56-1 = 57, quotient is floor(2^57/3) with its lowest bit set
    // for the remainder, and ldexp scales it by 2^-57.
    const double r = std::ldexp(static_cast<double>(quotient), numExp - denExp - shift);
    return numNeg != denNeg ? -r : r;
}

// -1, 0 or 1 as AInt is below, equal to or above AFloat, which is no NaN;
// exact where the integer converted to a double would not be.
int exactCompare(qint64 AInt, double AFloat)
{
    // Any double at or above 2^63 exceeds every qint64; -2^63 itself is exact, so only values
    // below it are beyond the smallest integer.
    if (AFloat >= 0x1p63)
        return -1;
    if (AFloat < -0x1p63)
        return 1;
    // The whole parts are compared as integers and the fraction decides ties: 9007199254740993
    // against 9007199254740992.0 gives 1, and 3 against 3.5 gives -1.
    const double whole = std::trunc(AFloat);
    const qint64 wholeInt = qint64(whole);
    if (AInt != wholeInt)
        return AInt < wholeInt ? -1 : 1;
    return AFloat > whole ? -1 : AFloat < whole ? 1 : 0;
}

QVariant arith(char AOp, const QVariant& L, const QVariant& R, bool AAsDate)
{
    // numeric turns texts and dates into numbers first, so '2' + 3 reaches here as two integers.
    const QVariant a = numeric(L), b = numeric(R);
    // Two integers use checked 64-bit operations; a date result always takes the float path so
    // that it can be turned back into a date.
    if (!AAsDate && kindOf(a) == TKind::Int && kindOf(b) == TKind::Int) {
        const qint64 x = a.toLongLong(), y = b.toLongLong();
        qint64 r = 0;
        bool ovf = false;
        switch (AOp) {
        case '+': ovf = __builtin_add_overflow(x, y, &r); break;
        case '-': ovf = __builtin_sub_overflow(x, y, &r); break;
        default: ovf = __builtin_mul_overflow(x, y, &r); break;
        }
        if (ovf)
            throw ECalcError(QStringLiteral("415\\CalcIntOverflow"));
        return r;
    }
    const double x = a.toDouble(), y = b.toDouble();
    double r = 0;
    // When one side is an integer, the exact helpers avoid converting it to a double before the
    // operation.
    if (kindOf(a) == TKind::Int || kindOf(b) == TKind::Int) {
        const bool intLeft = kindOf(a) == TKind::Int;
        const qint64 i = intLeft ? a.toLongLong() : b.toLongLong();
        const double f = intLeft ? y : x;
        switch (AOp) {
        case '+': r = exactSum(i, f); break;
        // With the integer on the right, x - i is computed as -(i + (-x)), and negating a double
        // is exact.
        case '-': r = intLeft ? exactSum(i, -f) : -exactSum(i, -f); break;
        default: r = exactProduct(i, f); break;
        }
    } else {
        switch (AOp) {
        case '+': r = x + y; break;
        case '-': r = x - y; break;
        default: r = x * y; break;
        }
    }
    // A NaN or INF that comes from finite inputs raises an error here instead of being returned.
    r = CalcCheckFloat(r, {x, y});
    if (AAsDate)
        return CalcDaysToDate(r);
    return r;
}

QVariant addValues(const QVariant& L, const QVariant& R)
{
    const TKind kl = kindOf(L), kr = kindOf(R);
    if (kl == TKind::Str && kr == TKind::Str) {
        // The combined length is counted in 64 bits and capped at four times the maximum
        // expression length.
        if (qint64(L.toString().size()) + R.toString().size() > CalcMaxExprLength * 4)
            throw ECalcError(QStringLiteral("415\\CalcTooLong"));
        return L.toString() + R.toString();
    }
    if (kl == TKind::Date && kr == TKind::Date)
        typeMismatch();
    // A date plus a number is a date: 2000-01-01 + 1.5 gives 2000-01-02 12:00.
    return arith('+', L, R, kl == TKind::Date || kr == TKind::Date);
}

QVariant subtractValues(const QVariant& L, const QVariant& R)
{
    const TKind kl = kindOf(L), kr = kindOf(R);
    // date - date is a day count; date - number stays a date
    if (kl == TKind::Date && kr == TKind::Date)
        return CalcDaysBetween(L.toDateTime(), R.toDateTime());
    // Only a date on the left keeps the date type: a number minus a date comes out as a plain day
    // count.
    return arith('-', L, R, kl == TKind::Date);
}

QVariant multiply(const QVariant& L, const QVariant& R) { return arith('*', L, R, false); }

enum class TTok { End, Int, Float, Str, Ident, Op };

struct TToken {
    // The lookahead token; Pos is where it starts in the source, which syntax errors report.
    TTok Kind = TTok::End;
    QString Text;  // identifier, text or operator
    qint64 IntVal = 0;
    double FloatVal = 0;
    int Pos = 0;
    // The integer literal 9223372036854775808: a float alone, but with a
    // minus before it the smallest 64-bit integer, as it is shown.
    bool MinIntMagnitude = false;
};

// Grammar levels from loosest to tightest: expression (comparisons), simple (+ - or xor), term (*
// / div mod and shl shr), factor (unary), primary. Each level reduces its operands as soon as it
// has them.
class TParser {
public:
    // The constructor reads the first token, so FTok always holds the next unconsumed token; FSrc
    // is a reference and must outlive the parser.
    TParser(const QString& AExpr, const TCalcParamLookup& ALookup) : FSrc(AExpr), FLookup(ALookup) { next(); }

    QVariant Run()
    {
        QVariant v = expression();
        if (FTok.Kind != TTok::End)
            syntaxError();
        return v;
    }

private:
    const QString& FSrc;
    const TCalcParamLookup& FLookup;
    int FPos = 0;
    int FDepth = 0;
    TToken FTok;

    [[noreturn]] void syntaxError() const
    {
        // The reported position is 1-based.
        throw ECalcError(QStringLiteral("415\\CalcSyntax"), {FTok.Pos + 1});
    }

    bool isOp(const char* AOp) const { return FTok.Kind == TTok::Op && FTok.Text == QLatin1String(AOp); }
    bool isWord(const char* AWord) const { return FTok.Kind == TTok::Ident && isWordOp(FTok.Text, AWord); }

    void expect(const char* AOp)
    {
        if (!isOp(AOp))
            syntaxError();
        next();
    }

    void next()
    {
        // Reads one token starting at FPos, after skipping white space; at the end of the text
        // FTok stays of kind End.
        const int n = FSrc.size();
        while (FPos < n && FSrc.at(FPos).isSpace())
            ++FPos;
        FTok = TToken();
        FTok.Pos = FPos;
        if (FPos >= n)
            return;
        const QChar c = FSrc.at(FPos);
        const auto isDigit = [&](int AAt) { return AAt < n && FSrc.at(AAt) >= u'0' && FSrc.at(AAt) <= u'9'; };
        // Identifiers are ASCII only: they start with a letter or '_' and continue with letters,
        // digits or '_'.
        if (c.unicode() < 128 && (c.isLetter() || c == u'_')) {
            int e = FPos + 1;
            while (e < n && FSrc.at(e).unicode() < 128 && (FSrc.at(e).isLetterOrNumber() || FSrc.at(e) == u'_'))
                ++e;
            FTok.Kind = TTok::Ident;
            FTok.Text = FSrc.mid(FPos, e - FPos);
            FPos = e;
        } else if (isDigit(FPos)) {
            int e = FPos;
            while (isDigit(e))
                ++e;
            bool isFloat = false;
            // A dot makes a float only when a digit follows it, so "1." leaves the dot, which no
            // operator matches and which ends in a syntax error.
            if (e < n && FSrc.at(e) == u'.' && isDigit(e + 1)) {
                isFloat = true;
                ++e;
                while (isDigit(e))
                    ++e;
            }
            // An 'e' without digits after it is not consumed: "2e" reads 2 followed by the
            // identifier "e".
            if (e < n && (FSrc.at(e) == u'e' || FSrc.at(e) == u'E')) {
                int x = e + 1;
                if (x < n && (FSrc.at(x) == u'+' || FSrc.at(x) == u'-'))
                    ++x;
                if (isDigit(x)) {
                    isFloat = true;
                    e = x;
                    while (isDigit(e))
                        ++e;
                }
            }
            const QString text = FSrc.mid(FPos, e - FPos);
            FPos = e;
            bool ok = false;
            if (!isFloat) {
                FTok.IntVal = text.toLongLong(&ok);
                if (ok) {
                    FTok.Kind = TTok::Int;
                    return;
                }
                // An integer text too large for qint64 falls through and is read as a double, so
                // 99999999999999999999 becomes a float.
                FTok.MinIntMagnitude = text == QLatin1String("9223372036854775808");
            }
            FTok.FloatVal = text.toDouble(&ok);
            // A literal too small for a double reads as 0, as the processor
            // would round it; only one too large is refused.
            if (!ok && FTok.FloatVal == 0.0)
                ok = true;
            if (!ok || !std::isfinite(FTok.FloatVal))
                throw ECalcError(QStringLiteral("415\\CalcFloatOverflow"));
            FTok.Kind = TTok::Float;
        } else if (c == u'$') {
            int e = FPos + 1;
            while (e < n && std::isxdigit(FSrc.at(e).unicode() < 128 ? FSrc.at(e).toLatin1() : 0))
                ++e;
            // One to sixteen hex digits are accepted: "$FF" is 255 and "$FFFFFFFFFFFFFFFF" is -1.
            if (e == FPos + 1 || e - FPos - 1 > 16)
                syntaxError();
            bool ok = false;
            const quint64 u = FSrc.mid(FPos + 1, e - FPos - 1).toULongLong(&ok, 16);
            if (!ok)
                syntaxError();
            FTok.Kind = TTok::Int;
            FTok.IntVal = qint64(u);  // 16 digits give the full two's complement word
            FPos = e;
        } else if (c == u'\'') {
            QString text;
            int e = FPos + 1;
            for (;;) {
                if (e >= n)
                    syntaxError();
                if (FSrc.at(e) == u'\'') {
                    // Two quotes in a row inside a text stand for one quote: 'it''s' reads as
                    // it's.
                    if (e + 1 < n && FSrc.at(e + 1) == u'\'') {
                        text += u'\'';
                        e += 2;
                        continue;
                    }
                    ++e;
                    break;
                }
                text += FSrc.at(e++);
            }
            FTok.Kind = TTok::Str;
            FTok.Text = text;
            FPos = e;
        } else {
            // The two-character operators come first in the list so that "<=" is not read as "<"
            // followed by "=".
            static const char* const SOps[] = {"<>", "<=", ">=", "+", "-", "*", "/", "=", "<", ">", "(", ")", "[", "]", ","};
            for (const char* op : SOps) {
                const QLatin1String l(op);
                if (QStringView(FSrc).mid(FPos).startsWith(l)) {
                    FTok.Kind = TTok::Op;
                    FTok.Text = l;
                    FPos += l.size();
                    return;
                }
            }
            syntaxError();
        }
    }

    // Bounds the recursion of nested brackets, calls and unary operators.
    struct TDepth {
        int& D;
        // Entering one more level past CalcMaxDepth throws, after undoing the increment so the
        // count stays balanced.
        explicit TDepth(int& AD) : D(AD)
        {
            if (++D > CalcMaxDepth) {
                --D;
                throw ECalcError(QStringLiteral("415\\CalcTooDeep"));
            }
        }
        ~TDepth() { --D; }
    };

    // The depth is counted here and in factor, which covers bracketed expressions, call arguments
    // and chains of unary operators.
    QVariant expression()
    {
        TDepth depth(FDepth);
        QVariant l = simple();
        for (;;) {
            QString op;
            for (const char* o : {"=", "<>", "<", ">", "<=", ">="})
                if (isOp(o))
                    op = QLatin1String(o);
            if (op.isEmpty())
                return l;
            next();
            // Comparisons chain from the left, so a = b = c compares the boolean result of a = b
            // with c, which raises a type mismatch unless c is a boolean.
            l = compare(op, l, simple());
        }
    }

    // Addition and subtraction go through CalcAdd and CalcSubtract, so texts join, dates shift and
    // numbers add under the same rules that other callers use.
    QVariant simple()
    {
        QVariant l = term();
        for (;;) {
            if (isOp("+") || isOp("-")) {
                const bool plus = isOp("+");
                next();
                const QVariant r = term();
                l = plus ? CalcAdd(l, r) : CalcSubtract(l, r);
            } else if (isWord("or") || isWord("xor")) {
                const bool isOr = isWord("or");
                next();
                l = logical(isOr ? 'o' : 'x', l, term());
            } else {
                return l;
            }
        }
    }

    QVariant term()
    {
        QVariant l = factor();
        for (;;) {
            if (isOp("*")) {
                next();
                l = multiply(l, factor());
            } else if (isOp("/")) {
                next();
                const QVariant r = factor();
                // "/" always gives a float: 6/3 is 2.0. A zero divisor is refused only when the
                // dividend is finite; INF/0 and NaN/0 are left to the double division.
                const QVariant x = numeric(l), y = numeric(r);
                const double a = x.toDouble();
                const double b = y.toDouble();
                if (b == 0.0 && std::isfinite(a))
                    throw ECalcError(a == 0.0 ? QStringLiteral("415\\CalcFloatInvalid")
                                              : QStringLiteral("415\\CalcZeroDivide"));
                // When either side is an integer, exactQuotient keeps integers above 2^53 from
                // being rounded before the division.
                const bool withInt = kindOf(x) == TKind::Int || kindOf(y) == TKind::Int;
                l = CalcCheckFloat(withInt ? exactQuotient(x, y) : a / b, {a, b});
            } else if (isWord("div") || isWord("mod")) {
                const bool isDiv = isWord("div");
                next();
                l = divMod(isDiv, l, factor());
            } else if (isWord("and")) {
                next();
                l = logical('a', l, factor());
            } else if (isWord("shl") || isWord("shr")) {
                const bool left = isWord("shl");
                next();
                // Both operands are made into integers first, and floats are rounded to the
                // nearest integer.
                const qint64 a = CalcToInt64(l);
                const qint64 s = CalcToInt64(factor());
                if (s < 0 || s >= 64)
                    throw ECalcError(QStringLiteral("415\\CalcShiftRange"));
                // The shift works on the unsigned bit pattern: 1 shl 63 gives the smallest integer
                // and -8 shr 1 gives a large positive number.
                l = left ? qint64(quint64(a) << s) : qint64(quint64(a) >> s);
            } else {
                return l;
            }
        }
    }

    // Unary operators bind tighter than every binary one, so -2*3 reads as (-2)*3.
    QVariant factor()
    {
        TDepth depth(FDepth);
        if (isWord("not")) {
            next();
            const QVariant v = factor();
            if (kindOf(v) == TKind::Bool)
                return !v.toBool();
            // On a boolean, not is logical; on anything else it is the bitwise complement: not 0
            // is -1.
            return ~CalcToInt64(v);
        }
        if (isOp("-")) {
            next();
            // Only the literal right after the minus is checked, so -9223372036854775808 gives the
            // smallest integer while --9223372036854775808 overflows on the outer negation.
            if (FTok.MinIntMagnitude) {
                next();
                return std::numeric_limits<qint64>::min();
            }
            const QVariant v = numeric(factor());
            if (kindOf(v) == TKind::Int)
                return negate(v.toLongLong());
            return -v.toDouble();
        }
        if (isOp("+")) {
            next();
            // Unary plus still converts: +'12' gives the integer 12.
            return numeric(factor());
        }
        return primary();
    }

    QVariant primary()
    {
        switch (FTok.Kind) {
        case TTok::Int: {
            const qint64 v = FTok.IntVal;
            next();
            return v;
        }
        case TTok::Float: {
            const double v = FTok.FloatVal;
            next();
            return v;
        }
        case TTok::Str: {
            const QString v = FTok.Text;
            next();
            return v;
        }
        case TTok::Ident: return identifier();
        case TTok::Op:
            if (isOp("(")) {
                next();
                QVariant v = expression();
                expect(")");
                return v;
            }
            if (isOp("["))
                return arrayLiteral();
            syntaxError();
        case TTok::End: syntaxError();
        }
        syntaxError();
    }

    // An empty pair of brackets gives an empty list; a trailing comma makes expression meet "]"
    // and fail with a syntax error.
    QVariant arrayLiteral()
    {
        next();
        QVariantList items;
        if (!isOp("]")) {
            items.append(expression());
            while (isOp(",")) {
                next();
                items.append(expression());
            }
        }
        expect("]");
        return items;
    }

    // Reserved words cannot be used as names, so "div" in the place of an operand is a syntax
    // error.
    QVariant identifier()
    {
        if (CalcIsReservedWord(FTok.Text))
            syntaxError();
        const QString name = FTok.Text;
        next();
        const TCalcFuncSets& sets = TCalcFuncSets::Instance();
        // Functions are looked up before constants and then the caller's lookup; a function name
        // without brackets is a call with no arguments.
        if (const TCalcFuncDef* fn = sets.FindFunc(name)) {
            QVariantList args;
            if (isOp("(")) {
                next();
                if (!isOp(")")) {
                    args.append(expression());
                    while (isOp(",")) {
                        next();
                        args.append(expression());
                    }
                }
                expect(")");
            }
            // The argument count is checked only after every argument has been evaluated.
            if (args.size() < fn->MinArgs || args.size() > fn->MaxArgs)
                throw ECalcError(QStringLiteral("415\\CalcArgCount"), {fn->Name});
            // The arguments are already evaluated; the guard restores the environment once the
            // body returns or throws.
            TFenvGuard fenv;
            return fn->Body(args);
        }
        QVariant v;
        if (sets.FindConst(name, v))
            return v;
        if (FLookup && FLookup(name, v))
            return v;
        throw ECalcError(QStringLiteral("415\\CalcUnknownName"), {name.left(64)});
    }

    // Both sides are made into integers; div truncates toward zero and mod takes the sign of the
    // dividend: -7 div 2 is -3 and -7 mod 2 is -1.
    static QVariant divMod(bool ADiv, const QVariant& L, const QVariant& R)
    {
        const qint64 a = CalcToInt64(L), b = CalcToInt64(R);
        if (b == 0)
            throw ECalcError(QStringLiteral("415\\CalcDivByZero"));
        if (b == -1) {
            // the one quotient that does not fit, and a remainder the
            // processor would trap on
            return ADiv ? negate(a) : qint64(0);
        }
        // With b == -1 handled above, the C++ / and % cannot overflow here.
        return ADiv ? a / b : a % b;
    }

    // Two booleans give a logical result; one boolean with any other kind is a type mismatch;
    // otherwise the bits are combined: 6 and 3 gives 2.
    static QVariant logical(char AOp, const QVariant& L, const QVariant& R)
    {
        const TKind kl = kindOf(L), kr = kindOf(R);
        if (kl == TKind::Bool || kr == TKind::Bool) {
            if (kl != kr)
                typeMismatch();
            const bool a = L.toBool(), b = R.toBool();
            return AOp == 'a' ? (a && b) : AOp == 'o' ? (a || b) : (a != b);
        }
        const qint64 a = CalcToInt64(L), b = CalcToInt64(R);
        return AOp == 'a' ? (a & b) : AOp == 'o' ? (a | b) : (a ^ b);
    }

    // Texts compare case-sensitively by code unit; booleans order False before True; every other
    // kind goes through numeric, so dates compare by day count.
    static QVariant compare(const QString& AOp, const QVariant& L, const QVariant& R)
    {
        const TKind kl = kindOf(L), kr = kindOf(R);
        int c = 0;
        bool unordered = false;
        if (kl == TKind::Str && kr == TKind::Str) {
            c = QString::compare(L.toString(), R.toString(), Qt::CaseSensitive);
        } else if (kl == TKind::Bool && kr == TKind::Bool) {
            c = int(L.toBool()) - int(R.toBool());
        } else if (kl == TKind::Bool || kr == TKind::Bool) {
            typeMismatch();
        } else {
            // A text on one side compared with a number is converted, so '10' = 10 is true, and a
            // text that is not a number raises an error.
            const QVariant a = numeric(L), b = numeric(R);
            const bool intA = kindOf(a) == TKind::Int, intB = kindOf(b) == TKind::Int;
            if (intA && intB) {
                const qint64 x = a.toLongLong(), y = b.toLongLong();
                c = x < y ? -1 : x > y ? 1 : 0;
            } else if (intA || intB) {
                const double f = (intA ? b : a).toDouble();
                unordered = std::isnan(f);
                if (!unordered)
                    c = intA ? exactCompare(a.toLongLong(), f) : -exactCompare(b.toLongLong(), f);
            } else {
                const double x = a.toDouble(), y = b.toDouble();
                unordered = std::isnan(x) || std::isnan(y);
                c = x < y ? -1 : x > y ? 1 : 0;
            }
        }
        // When a NaN is involved, every comparison is false except <>, which is true.
        if (unordered)
            return AOp == QLatin1String("<>");
        if (AOp == QLatin1String("="))
            return c == 0;
        if (AOp == QLatin1String("<>"))
            return c != 0;
        if (AOp == QLatin1String("<"))
            return c < 0;
        if (AOp == QLatin1String(">"))
            return c > 0;
        if (AOp == QLatin1String("<="))
            return c <= 0;
        return c >= 0;
    }
};

}  // namespace

// The length is checked before any parsing.
QVariant CalcEvaluate(const QString& AExpr, const TCalcParamLookup& ALookup)
{
    if (AExpr.size() > CalcMaxExprLength)
        throw ECalcError(QStringLiteral("415\\CalcTooLong"));
    TFenvGuard fenv;
    // a run computes the same whatever direction the caller has set
    std::fesetround(FE_TONEAREST);
    // Errors surface as ECalcError exceptions thrown from inside the parser; the guard still
    // restores the caller's environment.
    TParser parser(AExpr, ALookup);
    return parser.Run();
}

QVariant CalcAdd(const QVariant& ALeft, const QVariant& ARight)
{
    return addValues(ALeft, ARight);
}

QVariant CalcSubtract(const QVariant& ALeft, const QVariant& ARight)
{
    return subtractValues(ALeft, ARight);
}

// These eight words are the word operators that the parser reads; they are matched in any case.
bool CalcIsReservedWord(const QString& AName)
{
    for (const char* w : {"div", "mod", "and", "or", "xor", "not", "shl", "shr"})
        if (isWordOp(AName, w))
            return true;
    return false;
}

// The time of day adds a fraction of a day: 1899-12-31 06:00 gives 1.25.
double CalcDateToDays(const QDateTime& AValue)
{
    return double(SDayZero.daysTo(AValue.date())) + double(AValue.time().msecsSinceStartOfDay()) / SMsecsPerDay;
}

double CalcDaysBetween(const QDateTime& AFrom, const QDateTime& ATo)
{
    // In whole milliseconds: the difference of two day counts near 40000
    // would keep only about ten decimals of the fraction.
    const qint64 msecs = qint64(ATo.date().daysTo(AFrom.date())) * SMsecsPerDay +
                         (AFrom.time().msecsSinceStartOfDay() - ATo.time().msecsSinceStartOfDay());
    // Example: from 2000-01-02 06:00 back to 2000-01-01 18:00 gives 86400000 - 43200000
    // milliseconds, which is 0.5.
    return double(msecs) / SMsecsPerDay;
}

// NaN fails the range test as well, since every comparison with it is false.
QDateTime CalcDaysToDate(double ADays)
{
    if (!(ADays >= SMinDays && ADays < SMaxDays))
        throw ECalcError(QStringLiteral("415\\CalcDateRange"));
    // floor keeps the fraction positive for negative counts: -0.25 is one day before day zero at
    // 18:00.
    double whole = std::floor(ADays);
    qint64 msecs = std::llround((ADays - whole) * SMsecsPerDay);
    // Rounding to milliseconds can reach a full day (0.9999999999 gives 86400000), which carries
    // over to midnight of the next day.
    if (msecs >= SMsecsPerDay) {
        whole += 1;
        msecs -= SMsecsPerDay;
    }
    const QDate d = SDayZero.addDays(qint64(whole));
    if (!d.isValid() || d.year() > 9999)
        throw ECalcError(QStringLiteral("415\\CalcDateRange"));
    return CalcDateTime(d, QTime::fromMSecsSinceStartOfDay(int(msecs)));
}

QDateTime CalcDateTime(const QDate& ADate, const QTime& ATime)
{
    // UTC stands for "no zone": a local date-time in a daylight-saving gap
    // would be invalid, and one in the repeated hour ambiguous.
    return QDateTime(ADate, ATime, Qt::UTC);
}

// Only three exact layouts are read, chosen by length: 10 for a date, 8 for a time (placed on day
// zero) and 19 for a date, a space and a time.
QDateTime CalcParseDateTime(const QString& AText)
{
    const QString date = QStringLiteral("yyyy-MM-dd");
    const QString time = QStringLiteral("HH:mm:ss");
    QDateTime r;
    switch (AText.size()) {
    case 10: r = CalcDateTime(QDate::fromString(AText, date), QTime(0, 0)); break;
    case 8: {
        const QTime t = QTime::fromString(AText, time);
        if (t.isValid())
            r = CalcDateTime(SDayZero, t);
        break;
    }
    case 19:
        if (AText.at(10) == u' ') {
            // Both parts must read: a date-time made of an invalid time would
            // stand for midnight.
            const QDate d = QDate::fromString(AText.left(10), date);
            const QTime t = QTime::fromString(AText.mid(11), time);
            if (d.isValid() && t.isValid())
                r = CalcDateTime(d, t);
        }
        break;
    default: break;
    }
    // Any other length or any part that does not read gives an invalid QDateTime.
    return r.isValid() ? r : QDateTime();
}

// Used for number texts: plain decimals with a dot, with a sign and an exponent allowed.
bool CalcDottedToFloat(const QString& AText, double& AValue)
{
    const QString t = AText.trimmed();
    bool ok = false;
    AValue = t.toDouble(&ok);  // the C locale whatever the user's
    if (ok)
        return true;
    // Too small for a double: 0, as the processor would round it.
    static const QRegularExpression decimal(QStringLiteral(R"(^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?$)"));
    // A failed read that left a non-zero value, or a text that is not a plain decimal, stays a
    // failure.
    if (AValue != 0.0 || !decimal.match(t).hasMatch())
        return false;
    // The sign is kept: "-1e-400" gives -0.0.
    AValue = t.startsWith(u'-') ? -0.0 : 0.0;
    return true;
}

bool CalcIsInteger(const QVariant& AValue)
{
    return kindOf(AValue) == TKind::Int;
}

bool CalcIsNumber(const QVariant& AValue)
{
    const TKind k = kindOf(AValue);
    return k == TKind::Int || k == TKind::Float;
}

double CalcToFloat(const QVariant& AValue)
{
    return numeric(AValue).toDouble();
}

// Floats are rounded in the current mode, which is to-nearest during a run, so ties go to even:
// 6.5 gives 6 and 7.5 gives 8.
qint64 CalcToInt64(const QVariant& AValue)
{
    const QVariant n = numeric(AValue);
    if (kindOf(n) == TKind::Int)
        return n.toLongLong();
    const double r = std::nearbyint(n.toDouble());
    // 2^63 is the first double beyond the range; NaN fails both tests
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        throw ECalcError(QStringLiteral("415\\CalcIntRange"));
    return qint64(r);
}

// Example: 2147483648 passes CalcToInt64 and then fails the 32-bit range test.
qint32 CalcToInt32(const QVariant& AValue)
{
    const qint64 v = CalcToInt64(AValue);
    if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
        throw ECalcError(QStringLiteral("415\\CalcIntRange"));
    return qint32(v);
}

// Texts are trimmed and then parsed by layout; numbers are taken as day counts; booleans fail in
// numeric with a type mismatch.
QDateTime CalcToDateTime(const QVariant& AValue)
{
    const TKind k = kindOf(AValue);
    if (k == TKind::Date)
        return AValue.toDateTime();
    if (k == TKind::Str) {
        const QString t = AValue.toString().trimmed();
        const QDateTime r = CalcParseDateTime(t);
        if (!r.isValid())
            throw ECalcError(QStringLiteral("415\\CalcBadDate"), {t.left(64)});
        return r;
    }
    return CalcDaysToDate(CalcToFloat(AValue));
}

// Only a non-finite result that its inputs do not explain is an error: NaN inputs may give NaN and
// INF inputs may give INF, but INF-INF gives NaN and raises CalcFloatInvalid.
double CalcCheckFloat(double AResult, std::initializer_list<double> AInputs, bool AZeroDivide)
{
    bool inputNan = false, inputInf = false;
    for (double d : AInputs) {
        inputNan = inputNan || std::isnan(d);
        inputInf = inputInf || std::isinf(d);
    }
    if (std::isnan(AResult) && !inputNan)
        throw ECalcError(QStringLiteral("415\\CalcFloatInvalid"));
    // AZeroDivide chooses the message for an infinite result, which is otherwise an overflow.
    if (std::isinf(AResult) && !inputNan && !inputInf)
        throw ECalcError(AZeroDivide ? QStringLiteral("415\\CalcZeroDivide") : QStringLiteral("415\\CalcFloatOverflow"));
    return AResult;
}

// The inverse of the literals where one exists: integers in decimal, dates in the same layouts
// that CalcParseDateTime reads.
QString CalcValueText(const QVariant& AValue)
{
    switch (kindOf(AValue)) {
    case TKind::Empty: return QString();
    case TKind::Null: return QStringLiteral("Null");
    case TKind::Bool: return AValue.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case TKind::Int: return QString::number(AValue.toLongLong());
    case TKind::Float: {
        const double d = AValue.toDouble();
        if (std::isnan(d))
            return QStringLiteral("NAN");
        if (std::isinf(d))
            return d > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
        // 15 digits hide the last bits of a sum like 0.1+0.2; where they
        // round beyond the range of a double (MaxDouble) or below its
        // smallest value, the text would not read back, so the shortest
        // text that does is shown.
        const QString text = QString::number(d, 'g', 15);
        bool readsBack = false;
        text.toDouble(&readsBack);
        return readsBack ? text : QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case TKind::Date: {
        const QDateTime dt = AValue.toDateTime();
        // Midnight is tested first, so day zero at midnight shows as the date 1899-12-30.
        const bool noTime = dt.time() == QTime(0, 0);
        const bool noDate = dt.date() == SDayZero;
        if (noTime)
            return dt.date().toString(QStringLiteral("yyyy-MM-dd"));
        if (noDate)
            return dt.time().toString(QStringLiteral("HH:mm:ss"));
        return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    // Lists are shown recursively, so [1, 'a', [2]] gives [1, a, [2]], texts without quotes.
    case TKind::Array: {
        QStringList parts;
        for (const QVariant& v : AValue.toList())
            parts.append(CalcValueText(v));
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case TKind::Str:
    case TKind::Other: break;
    }
    // Texts, and any type kindOf calls Other, use QVariant's own conversion to text.
    return AValue.toString();
}
