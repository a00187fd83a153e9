/*
 * Builds the calculator's table of named constants and functions, plus the decimal rounding behind
 * its Round. One TCalcFuncSets instance, created on first use, fills two maps keyed by uppercased
 * names from the Math, System and product sets, in that order. A name registered twice keeps the
 * later body, and lookups uppercase the name they are asked for. Each function body takes the
 * evaluated argument list and converts its items with the engine's helpers (CalcToFloat,
 * CalcToInt32, CalcToDateTime). It returns a variant or throws ECalcError with a coded message.
 * Most float results pass through CalcCheckFloat, so an overflow, NaN or zero division in one call
 * becomes an error rather than a silent infinity.
 */
#include "editor/tools/calculator/tsCalcFuncs.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cctype>
#include <cfenv>
#include <cmath>
#include <limits>
#include <numbers>

#include "editor/tools/calculator/tsCalcEngine.h"

namespace {

using TUnary = double (*)(double);

// An argument as a double by CalcToFloat's rules, so numeric texts ("." decimals) and dates (as
// day counts) are accepted where a number is expected.
double arg(const QVariantList& A, int AIndex)
{
    return CalcToFloat(A.at(AIndex));
}

// An argument as a 32-bit integer: CalcToInt32 rounds it with halves to even (2.5 gives 2) and
// throws when it leaves the 32-bit range.
qint32 intArg(const QVariantList& A, int AIndex)
{
    return CalcToInt32(A.at(AIndex));
}

// Wraps CalcCheckFloat's verdict in a variant so function bodies can return it directly; the
// inputs let it tell an infinity or NaN made from finite inputs from one that was passed in.
QVariant checked(double AResult, std::initializer_list<double> AInputs)
{
    return CalcCheckFloat(AResult, AInputs);
}

// A divisor of zero reads as the division by zero it is.
QVariant checkedDiv(double ANum, double ADen, std::initializer_list<double> AInputs)
{
    // Only a finite numerator is refused here: 0/0 is reported as an invalid operation and 5/0 as
    // a division by zero. An infinite numerator over zero is left to CalcCheckFloat with the given
    // inputs.
    if (ADen == 0.0 && std::isfinite(ANum))
        throw ECalcError(ANum == 0.0 ? QStringLiteral("415\\CalcFloatInvalid") : QStringLiteral("415\\CalcZeroDivide"));
    return CalcCheckFloat(ANum / ADen, AInputs);
}

double ceilOrFloor(double AValue, bool ACeil)
{
    return ACeil ? std::ceil(AValue) : std::floor(AValue);
}

QVariant toInt32Result(double AValue)
{
    // Written as a negated range test so that a NaN, which fails every comparison, is refused too;
    // Ceil(2.1) gives 3, while Floor(3e9) lies past 2147483647 and throws CalcIntRange.
    if (!(AValue >= double(std::numeric_limits<qint32>::min()) && AValue <= double(std::numeric_limits<qint32>::max())))
        throw ECalcError(QStringLiteral("415\\CalcIntRange"));
    return qint32(AValue);
}

const QVariantList& arrayArg(const QVariantList& A, const char* AName)
{
    // Only the first argument is examined; AName goes into the message so it names the function
    // that wanted an array.
    if (A.at(0).typeId() != QMetaType::QVariantList)
        throw ECalcError(QStringLiteral("415\\CalcNeedArray"), {QLatin1String(AName)});
    // The reference points into the variant held by A, so it is usable only while that argument
    // list lives.
    return *static_cast<const QVariantList*>(A.at(0).constData());
}

// The elements added as the expression's "+" adds them, from integer 0.
QVariant sumOf(const QVariantList& AItems)
{
    // Starting from integer 0 makes an empty array sum to integer 0 and keeps an all-integer array
    // whole; each step follows CalcAdd's rules, so an integer sum leaving the 64-bit range throws.
    QVariant total = qint64(0);
    for (const QVariant& v : AItems)
        total = CalcAdd(total, v);
    return total;
}

// The mean of the elements, their sum taken as sumOf takes it but with the
// integers in a wider register: the mean of two large integers is in range
// even where their sum is not.
double averageOf(const QVariantList& AItems)
{
    // Integers accumulate here in 128 bits: for [MaxComp, MaxComp] the sum, about 1.84e19, fits in
    // no qint64, yet the mean comes out near 9.22e18.
    __int128 whole = 0;
    QVariant total;  // invalid while the sum is the whole number
    for (const QVariant& v : AItems) {
        if (!total.isValid() && CalcIsInteger(v)) {
            whole += v.toLongLong();
            continue;
        }
        // At the first element that is not an integer, the wide sum moves into a variant so
        // CalcAdd can combine it with that element: as a qint64 when it fits, as a double
        // otherwise.
        if (!total.isValid()) {
            const bool fits = whole >= std::numeric_limits<qint64>::min() && whole <= std::numeric_limits<qint64>::max();
            total = fits ? QVariant(qint64(whole)) : QVariant(double(whole));
        }
        total = CalcAdd(total, v);
        // Whenever CalcAdd hands back an integer, the running total returns to the 128-bit
        // register, so later integers again add without 64-bit overflow.
        if (CalcIsInteger(total)) {
            whole = total.toLongLong();
            total = QVariant();
        }
    }
    // An empty array gives 0 / 0, which checkedDiv reports as an invalid operation instead of
    // returning NaN.
    const double sum = total.isValid() ? CalcToFloat(total) : double(whole);
    return checkedDiv(sum, double(AItems.size()), {sum}).toDouble();
}

// The logarithm of AX to the base AB. ln x / ln b of an exact power can miss
// its exponent by an ulp (LogN(10, 1000) would be 2.9999999999999996): bases
// 10 and 2 have functions of their own, and an exponent whose power gives AX
// back exactly is taken as it is.
double logN(double AB, double AX)
{
    // AZeroDivide makes ln 0 (minus infinity from a finite input) read as a division by zero; a
    // negative argument gives NaN and is refused as invalid.
    const double lx = CalcCheckFloat(std::log(AX), {AX}, true);
    const double lb = CalcCheckFloat(std::log(AB), {AB}, true);
    // The general quotient is computed and checked before the special bases replace it, so a base
    // of 1 (ln 1 = 0) is still refused: LogN(1, 5) is a division by zero and LogN(1, 1) an invalid
    // operation.
    double r = checkedDiv(lx, lb, {lx, lb}).toDouble();
    if (AB == 10.0)
        r = std::log10(AX);
    else if (AB == 2.0)
        r = std::log2(AX);
    // If ln 243 / ln 3 comes out just off 5, nearbyint gives 5, and since pow(3, 5) is exactly 243
    // the result becomes 5; a near miss whose power does not reproduce AX exactly is kept as
    // computed.
    const double n = std::nearbyint(r);
    if (n != r && std::isfinite(n) && std::pow(AB, n) == AX)
        r = n;
    return r;
}

// An argument as text: a text as it is, any other single value as the
// result box would show it.
QString textArg(const QVariantList& A, int AIndex)
{
    // An array has no single text form and is refused; numbers, dates and bools are formatted by
    // CalcValueText.
    const QVariant& v = A.at(AIndex);
    if (v.typeId() == QMetaType::QVariantList)
        throw ECalcError(QStringLiteral("415\\CalcTypeMismatch"));
    return v.typeId() == QMetaType::QString ? v.toString() : CalcValueText(v);
}

bool isText(const QVariant& AValue)
{
    return AValue.typeId() == QMetaType::QString;
}

// The count of an array's elements or of a text's characters.
qint64 lengthOf(const QVariant& AValue)
{
    // QString's size counts UTF-16 code units, so a character outside the Basic Multilingual Plane
    // adds 2; any value other than an array or a text is a type mismatch.
    if (AValue.typeId() == QMetaType::QVariantList)
        return static_cast<const QVariantList*>(AValue.constData())->size();
    if (isText(AValue))
        return AValue.toString().size();
    throw ECalcError(QStringLiteral("415\\CalcTypeMismatch"));
}

// One draw of the normal distribution (Marsaglia's polar method).
double randG(double AMean, double AStdDev)
{
    QRandomGenerator* rng = QRandomGenerator::global();
    double u = 0, v = 0, s = 0;
    // Points are drawn uniformly from the square [-1, 1) x [-1, 1) until one falls strictly inside
    // the unit circle; s == 0 is redrawn as well because log(0) would be infinite.
    do {
        u = rng->generateDouble() * 2 - 1;
        v = rng->generateDouble() * 2 - 1;
        s = u * u + v * v;
    } while (s >= 1 || s == 0);
    // u * sqrt(-2 ln s / s) is a standard normal deviate, scaled by AStdDev and shifted by AMean;
    // the deviate v would give is not used.
    return AMean + AStdDev * u * std::sqrt(-2 * std::log(s) / s);
}

}  // namespace

const TCalcFuncSets& TCalcFuncSets::Instance()
{
    // A function-local static: built on the first call, with the language guarding its
    // initialization against concurrent first calls, and handed out only as a const reference.
    static const TCalcFuncSets SInstance;
    return SInstance;
}

TCalcFuncSets::TCalcFuncSets()
{
    // The order matters because AddFunc replaces an existing name: Tan, registered by both the
    // Math and the System set, ends up with System's body.
    AddMathSet();
    AddSystemSet();
    AddProductSet();
}

const TCalcFuncDef* TCalcFuncSets::FindFunc(const QString& AName) const
{
    // AddFunc stores keys uppercased, so "sqrt" and "SQRT" find the same entry; an unknown name
    // gives nullptr.
    const auto it = FFuncs.constFind(AName.toUpper());
    return it == FFuncs.constEnd() ? nullptr : &it.value();
}

bool TCalcFuncSets::FindConst(const QString& AName, QVariant& AValue) const
{
    // Same uppercase keying as FindFunc; AValue is left untouched when the name is unknown.
    const auto it = FConsts.constFind(AName.toUpper());
    if (it == FConsts.constEnd())
        return false;
    AValue = it.value();
    return true;
}

// The unit is not stored for constants; a later constant of the same name replaces an earlier one.
void TCalcFuncSets::AddConst(const QString&, const QString& AName, const QVariant& AValue)
{
    FConsts.insert(AName.toUpper(), AValue);
}

void TCalcFuncSets::AddFunc(const QString& AUnit, const QString& AName, int AMinArgs, int AMaxArgs, TCalcFuncBody ABody)
{
    // a later set replaces a name an earlier one registered
    FFuncs.insert(AName.toUpper(), TCalcFuncDef{AUnit, AName, AMinArgs, AMaxArgs, std::move(ABody)});
}

void TCalcFuncSets::AddMathSet()
{
    const QString unit = QStringLiteral("Math");
    constexpr double pi = std::numbers::pi;
    AddConst(unit, QStringLiteral("PI"), pi);
    AddConst(unit, QStringLiteral("Infinity"), std::numeric_limits<double>::infinity());
    AddConst(unit, QStringLiteral("NegInfinity"), -std::numeric_limits<double>::infinity());
    AddConst(unit, QStringLiteral("NaN"), std::numeric_limits<double>::quiet_NaN());
    AddConst(unit, QStringLiteral("MaxComp"), qint64(9223372036854775807LL));
    AddConst(unit, QStringLiteral("MinComp"), qint64(-9223372036854775807LL));
    AddConst(unit, QStringLiteral("MaxDouble"), 1.7976931348623157e+308);
    AddConst(unit, QStringLiteral("MinDouble"), 4.9406564584124654e-324);
    AddConst(unit, QStringLiteral("MaxSingle"), 3.4028234663852886e+38);
    AddConst(unit, QStringLiteral("MinSingle"), 1.4012984643248171e-45);
    AddConst(unit, QStringLiteral("MinExtended"), 0.0);

    // Wraps a double function: the argument is converted once and the result is checked against
    // it, so ArcCos(2), a NaN from a finite input, throws instead of returning NaN.
    const auto unary = [&](const char* AName, std::function<double(double)> AFn) {
        AddFunc(unit, QLatin1String(AName), 1, 1, [AFn](const QVariantList& A) {
            const double x = arg(A, 0);
            return checked(AFn(x), {x});
        });
    };
    // Computes 1 / f(x) through checkedDiv, so a zero of f is a division by zero: Cot(0) has
    // tan(0) = 0 and throws.
    const auto reciprocal = [&](const char* AName, TUnary AFn) {
        AddFunc(unit, QLatin1String(AName), 1, 1, [AFn](const QVariantList& A) {
            const double x = arg(A, 0);
            const double d = AFn(x);
            return checkedDiv(1.0, d, {x});
        });
    };
    // Computes f(1 / x), refusing x = 0 up front: ArcSec(2) is acos(0.5), about 1.047.
    const auto ofReciprocal = [&](const char* AName, TUnary AFn) {
        AddFunc(unit, QLatin1String(AName), 1, 1, [AFn](const QVariantList& A) {
            const double x = arg(A, 0);
            if (x == 0.0)
                throw ECalcError(QStringLiteral("415\\CalcZeroDivide"));
            return checked(AFn(1.0 / x), {x});
        });
    };

    unary("ArcCos", [](double x) { return std::acos(x); });
    unary("ArcSin", [](double x) { return std::asin(x); });
    unary("ArcCosh", [](double x) { return std::acosh(x); });
    unary("ArcSinh", [](double x) { return std::asinh(x); });
    unary("ArcTanh", [](double x) { return std::atanh(x); });
    // the cotangent's inverse is defined at 0, where 1/x is not
    unary("ArcCot", [](double x) { return x == 0.0 ? std::numbers::pi / 2 : std::atan(1.0 / x); });
    ofReciprocal("ArcCsc", [](double x) { return std::asin(x); });
    ofReciprocal("ArcSec", [](double x) { return std::acos(x); });
    ofReciprocal("ArcCotH", [](double x) { return std::atanh(x); });
    ofReciprocal("ArcCscH", [](double x) { return std::asinh(x); });
    ofReciprocal("ArcSecH", [](double x) { return std::acosh(x); });
    // y comes first, then x; the angle lies in [-pi, pi], and atan2(0, 0) is 0 rather than an
    // error.
    AddFunc(unit, QStringLiteral("ArcTan2"), 2, 2, [](const QVariantList& A) {
        const double y = arg(A, 0), x = arg(A, 1);
        return checked(std::atan2(y, x), {y, x});
    });
    // Both names share one body; the ceiling must fit a 32-bit integer.
    for (const char* name : {"Ceil", "Ceiling"})
        AddFunc(unit, QLatin1String(name), 1, 1, [](const QVariantList& A) { return toInt32Result(ceilOrFloor(arg(A, 0), true)); });
    // Every operation checks its own result, so nothing is ever left pending.
    AddFunc(unit, QStringLiteral("ClearExceptions"), 0, 0, [](const QVariantList&) { return QVariant(); });
    for (const char* name : {"Cosecant", "Csc"})
        reciprocal(name, [](double x) { return std::sin(x); });
    reciprocal("CscH", [](double x) { return std::sinh(x); });
    unary("Cosh", [](double x) { return std::cosh(x); });
    unary("Sinh", [](double x) { return std::sinh(x); });
    unary("Tanh", [](double x) { return std::tanh(x); });
    for (const char* name : {"Cot", "Cotan"})
        reciprocal(name, [](double x) { return std::tan(x); });
    reciprocal("CotH", [](double x) { return std::tanh(x); });
    for (const char* name : {"Sec", "Secant"})
        reciprocal(name, [](double x) { return std::cos(x); });
    reciprocal("SecH", [](double x) { return std::cosh(x); });
    unary("Tan", [](double x) { return std::tan(x); });
    // The angle conversions are plain scalings (one cycle is 360 degrees, 400 grads or 2 pi
    // radians); checked only catches overflow from huge inputs.
    unary("CycleToDeg", [](double x) { return x * 360; });
    unary("CycleToGrad", [](double x) { return x * 400; });
    unary("CycleToRad", [](double x) { return x * 2 * std::numbers::pi; });
    unary("DegToCycle", [](double x) { return x / 360; });
    unary("DegToGrad", [](double x) { return x * 400 / 360; });
    for (const char* name : {"DegToRad", "Radians"})
        unary(name, [](double x) { return x * std::numbers::pi / 180; });
    unary("GradToCycle", [](double x) { return x / 400; });
    unary("GradToDeg", [](double x) { return x * 360 / 400; });
    unary("GradToRad", [](double x) { return x * std::numbers::pi / 200; });
    unary("RadToCycle", [](double x) { return x / (2 * std::numbers::pi); });
    for (const char* name : {"RadToDeg", "Degrees"})
        unary(name, [](double x) { return x * 180 / std::numbers::pi; });
    unary("RadToGrad", [](double x) { return x * 200 / std::numbers::pi; });
    AddFunc(unit, QStringLiteral("Floor"), 1, 1, [](const QVariantList& A) { return toInt32Result(ceilOrFloor(arg(A, 0), false)); });
    AddFunc(unit, QStringLiteral("Hypot"), 2, 2, [](const QVariantList& A) {
        const double x = arg(A, 0), y = arg(A, 1);
        return checked(std::hypot(x, y), {x, y});
    });
    AddFunc(unit, QStringLiteral("IntPower"), 2, 2, [](const QVariantList& A) {
        const double b = arg(A, 0);
        const qint32 e = intArg(A, 1);
        // pow(0, negative) yields an infinity; testing first reports it as a division by zero
        // instead of an overflow.
        if (b == 0.0 && e < 0)
            throw ECalcError(QStringLiteral("415\\CalcZeroDivide"));
        return checked(std::pow(b, double(e)), {b});
    });
    AddFunc(unit, QStringLiteral("IsInfinite"), 1, 1, [](const QVariantList& A) { return QVariant(bool(std::isinf(arg(A, 0)))); });
    AddFunc(unit, QStringLiteral("IsNan"), 1, 1, [](const QVariantList& A) { return QVariant(bool(std::isnan(arg(A, 0)))); });
    AddFunc(unit, QStringLiteral("Ldexp"), 2, 2, [](const QVariantList& A) {
        const double x = arg(A, 0);
        // ldexp gives x * 2^n with n a 32-bit integer; a result beyond the double range throws as
        // overflow.
        return checked(std::ldexp(x, intArg(A, 1)), {x});
    });
    AddFunc(unit, QStringLiteral("LnXP1"), 1, 1, [](const QVariantList& A) {
        const double x = arg(A, 0);
        // log1p(-1) is minus infinity, so the exact argument is caught first as a division by
        // zero; below -1 the result is NaN and checked refuses it.
        if (x == -1.0)
            throw ECalcError(QStringLiteral("415\\CalcZeroDivide"));
        return checked(std::log1p(x), {x});
    });
    unary("Log10", [](double x) { return std::log10(x); });
    unary("Log2", [](double x) { return std::log2(x); });
    for (const char* name : {"LogN", "Log"})
        AddFunc(unit, QLatin1String(name), 2, 2, [](const QVariantList& A) { return QVariant(logN(arg(A, 0), arg(A, 1))); });
    // Max and Min compare 32-bit integers, so their arguments are rounded first: Max(1.6, 1.4)
    // compares 2 and 1 and gives 2, and an argument of 3e9 throws.
    AddFunc(unit, QStringLiteral("Max"), 2, 2, [](const QVariantList& A) { return QVariant(std::max(intArg(A, 0), intArg(A, 1))); });
    AddFunc(unit, QStringLiteral("Min"), 2, 2, [](const QVariantList& A) { return QVariant(std::min(intArg(A, 0), intArg(A, 1))); });
    AddFunc(unit, QStringLiteral("Power"), 2, 2, [](const QVariantList& A) {
        const double b = arg(A, 0), e = arg(A, 1);
        // As in IntPower; with both base and exponent as inputs, Power(-8, 0.5), a NaN from finite
        // inputs, throws as invalid.
        if (b == 0.0 && e < 0)
            throw ECalcError(QStringLiteral("415\\CalcZeroDivide"));
        return checked(std::pow(b, e), {b, e});
    });
    AddFunc(unit, QStringLiteral("RandG"), 2, 2, [](const QVariantList& A) {
        const double m = arg(A, 0), s = arg(A, 1);
        return checked(randG(m, s), {m, s});
    });
    AddFunc(unit, QStringLiteral("RandomRange"), 2, 2, [](const QVariantList& A) {
        const qint64 from = intArg(A, 0), to = intArg(A, 1);
        // The span is taken in 64 bits so the distance between the 32-bit extremes fits. The
        // result runs from the lower bound up to, but not including, the higher: RandomRange(5, 2)
        // gives 2, 3 or 4, and equal bounds give that bound.
        const qint64 span = from > to ? from - to : to - from;
        const qint64 low = std::min(from, to);
        return QVariant(qint32(low + (span > 0 ? qint64(QRandomGenerator::global()->bounded(quint64(span))) : 0)));
    });
    AddFunc(unit, QStringLiteral("SLNDepreciation"), 3, 3, [](const QVariantList& A) {
        const double cost = arg(A, 0), salvage = arg(A, 1);
        // The life is rounded to an integer before it divides: life 2.5 is taken as 2, and life 0
        // is a division by zero, or invalid when cost equals salvage.
        const double life = intArg(A, 2);
        return checkedDiv(cost - salvage, life, {cost, salvage});
    });
    AddFunc(unit, QStringLiteral("SYDDepreciation"), 4, 4, [](const QVariantList& A) {
        const double cost = arg(A, 0), salvage = arg(A, 1);
        const qint32 life = intArg(A, 2), period = intArg(A, 3);
        if (life < 1 || period < 1 || period > life)
            throw ECalcError(QStringLiteral("415\\CalcBadArgument"), {QStringLiteral("SYDDepreciation")});
        // Period p of life L takes (L - p + 1) / (L(L+1)/2) of cost minus salvage: with cost 1000,
        // salvage 100 and life 3, the periods give 450, 300 and 150, together 900.
        const double l = life;
        return checked((cost - salvage) * (l - period + 1) * 2 / (l * (l + 1)), {cost, salvage});
    });
}

void TCalcFuncSets::AddSystemSet()
{
    const QString unit = QStringLiteral("System");
    AddConst(unit, QStringLiteral("True"), true);
    AddConst(unit, QStringLiteral("False"), false);
    // The result box shows an infinity as INF (and NaN as NAN), and a
    // shown result is read back as itself by MR and "copy to formula".
    AddConst(unit, QStringLiteral("INF"), std::numeric_limits<double>::infinity());
    // This set's unary returns CalcCheckFloat's value directly; AZeroDivide marks a function whose
    // infinity from a finite input is a pole, which Ln uses so Ln(0) reads as a division by zero.
    const auto unary = [&](const char* AName, TUnary AFn, bool AZeroDivide = false) {
        AddFunc(unit, QLatin1String(AName), 1, 1, [AFn, AZeroDivide](const QVariantList& A) {
            const double x = arg(A, 0);
            return QVariant(CalcCheckFloat(AFn(x), {x}, AZeroDivide));
        });
    };
    AddFunc(unit, QStringLiteral("Sqr"), 1, 1, [](const QVariantList& A) {
        // An integer is squared in 64-bit arithmetic with an overflow test: Sqr(3037000499) fits,
        // while Sqr(3037000500) exceeds 2^63 - 1 and throws. Any other value is squared as a
        // double.
        if (CalcIsInteger(A.at(0))) {
            const qint64 x = A.at(0).toLongLong();
            qint64 r = 0;
            if (__builtin_mul_overflow(x, x, &r))
                throw ECalcError(QStringLiteral("415\\CalcIntOverflow"));
            return QVariant(r);
        }
        const double x = arg(A, 0);
        return checked(x * x, {x});
    });
    unary("Sqrt", [](double x) { return std::sqrt(x); });
    unary("Exp", [](double x) { return std::exp(x); });
    unary("Ln", [](double x) { return std::log(x); }, true);
    AddFunc(unit, QStringLiteral("Trunc"), 1, 1, [](const QVariantList& A) {
        // An integer passes unchanged; a float is cut toward zero and must then fit a qint64, the
        // test admitting -2^63 but not 2^63 and refusing NaN and infinities.
        if (CalcIsInteger(A.at(0)))
            return QVariant(A.at(0).toLongLong());
        const double t = std::trunc(arg(A, 0));
        if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
            throw ECalcError(QStringLiteral("415\\CalcIntRange"));
        return QVariant(qint64(t));
    });
    AddFunc(unit, QStringLiteral("Abs"), 1, 1, [](const QVariantList& A) {
        if (CalcIsInteger(A.at(0))) {
            const qint64 x = A.at(0).toLongLong();
            // The lowest qint64 has no positive counterpart, so its absolute value is an overflow;
            // a float's absolute value is always representable.
            if (x == std::numeric_limits<qint64>::min())
                throw ECalcError(QStringLiteral("415\\CalcIntOverflow"));
            return QVariant(x < 0 ? -x : x);
        }
        return QVariant(std::fabs(arg(A, 0)));
    });
    unary("Sin", [](double x) { return std::sin(x); });
    unary("Cos", [](double x) { return std::cos(x); });
    unary("Tan", [](double x) { return std::tan(x); });
    unary("ArcTan", [](double x) { return std::atan(x); });
    AddFunc(unit, QStringLiteral("Random"), 0, 1, [](const QVariantList& A) {
        // With no argument, a double in [0, 1); with one, an integer in [0, range), and 0 when the
        // range is not positive.
        if (A.isEmpty())
            return QVariant(QRandomGenerator::global()->generateDouble());
        const qint32 range = intArg(A, 0);
        return QVariant(range > 0 ? qint32(QRandomGenerator::global()->bounded(range)) : 0);
    });
    // the generator is seeded by the system already
    AddFunc(unit, QStringLiteral("Randomize"), 0, 0, [](const QVariantList&) { return QVariant(); });

    // Texts, arrays and variants. Text positions count from 1.
    AddConst(unit, QStringLiteral("Null"), QVariant::fromValue(nullptr));
    AddFunc(unit, QStringLiteral("Length"), 1, 1, [](const QVariantList& A) { return QVariant(lengthOf(A.at(0))); });
    AddFunc(unit, QStringLiteral("Copy"), 3, 3, [](const QVariantList& A) {
        // The start is 1-based and raised to 1 when lower; a count of zero or less, or a start
        // past the end, gives the empty text, and mid clips the rest: Copy('abcdef', 0, 3) is
        // 'abc' and Copy('abcdef', 5, 10) is 'ef'.
        const QString s = textArg(A, 0);
        const qint64 index = std::max<qint64>(CalcToInt64(A.at(1)), 1);
        const qint64 count = CalcToInt64(A.at(2));
        if (count <= 0 || index > s.size())
            return QVariant(QString());
        return QVariant(s.mid(index - 1, std::min<qint64>(count, s.size())));
    });
    AddFunc(unit, QStringLiteral("Pos"), 2, 2, [](const QVariantList& A) {
        // The first argument is the text sought, the second the text searched; the result is the
        // 1-based position, or 0 when not found or when the sought text is empty: Pos('c', 'abc')
        // is 3.
        const QString sub = textArg(A, 0);
        return QVariant(qint64(sub.isEmpty() ? 0 : textArg(A, 1).indexOf(sub) + 1));
    });
    AddFunc(unit, QStringLiteral("UpperCase"), 1, 1, [](const QVariantList& A) { return QVariant(textArg(A, 0).toUpper()); });
    AddFunc(unit, QStringLiteral("LowerCase"), 1, 1, [](const QVariantList& A) { return QVariant(textArg(A, 0).toLower()); });
    AddFunc(unit, QStringLiteral("Trim"), 1, 1, [](const QVariantList& A) { return QVariant(textArg(A, 0).trimmed()); });
    // A float is rounded first, halves to even through CalcToInt64, so IntToStr(2.5) is '2'.
    AddFunc(unit, QStringLiteral("IntToStr"), 1, 1, [](const QVariantList& A) {
        return QVariant(QString::number(CalcToInt64(A.at(0))));
    });
    AddFunc(unit, QStringLiteral("StrToInt"), 1, 1, [](const QVariantList& A) {
        const QString s = textArg(A, 0).trimmed();
        bool ok = false;
        qint64 v = 0;
        // A leading "$" reads the rest as hexadecimal; any other text is read as a decimal integer
        // by toLongLong.
        if (s.startsWith(u'$')) {
            // Only hex digits: the number reader would also take a sign or
            // blanks after the "$".
            const QString hex = s.mid(1);
            // After the "$" every character must be an ASCII hex digit; "$" alone has no digits,
            // fails the conversion and is refused like any other non-number.
            const bool digits = std::all_of(hex.cbegin(), hex.cend(), [](QChar C) {
                return C.unicode() < 128 && std::isxdigit(C.unicode());
            });
            if (digits)
                v = qint64(hex.toULongLong(&ok, 16));
        } else {
            v = s.toLongLong(&ok);
        }
        if (!ok)
            throw ECalcError(QStringLiteral("415\\CalcNotInteger"), {s.left(64)});
        return QVariant(v);
    });
    AddFunc(unit, QStringLiteral("FloatToStr"), 1, 1, [](const QVariantList& A) {
        // The argument becomes a double first, so an integer or a numeric text is shown the way
        // the result box shows a float.
        return QVariant(CalcValueText(CalcToFloat(A.at(0))));
    });
    AddFunc(unit, QStringLiteral("StrToFloat"), 1, 1, [](const QVariantList& A) {
        const QString s = textArg(A, 0).trimmed();
        double v = 0;
        if (!CalcDottedToFloat(s, v))  // "." decimals whatever the locale
            throw ECalcError(QStringLiteral("415\\CalcNotNumber"), {s.left(64)});
        return QVariant(v);
    });
    // An array's bounds are 0 and its count - 1; a text's 1 and its length.
    AddFunc(unit, QStringLiteral("Low"), 1, 1, [](const QVariantList& A) {
        // lengthOf is called only for its type check, so a value that is neither an array nor a
        // text throws here.
        lengthOf(A.at(0));
        return QVariant(qint64(isText(A.at(0)) ? 1 : 0));
    });
    AddFunc(unit, QStringLiteral("High"), 1, 1, [](const QVariantList& A) {
        // An array of 3 gives 2 and an empty array -1; the text 'abc' gives 3 and an empty text 0.
        return QVariant(lengthOf(A.at(0)) - (isText(A.at(0)) ? 0 : 1));
    });
    AddFunc(unit, QStringLiteral("VarIsNull"), 1, 1, [](const QVariantList& A) {
        // True only for a nullptr variant such as the Null constant; an invalid variant or a zero
        // is not null.
        return QVariant(A.at(0).typeId() == QMetaType::Nullptr);
    });
}

void TCalcFuncSets::AddProductSet()
{
    const QString unit = QStringLiteral("Tessel");
    AddFunc(unit, QStringLiteral("BodyMassIndex"), 2, 2, [](const QVariantList& A) {
        const double w = arg(A, 0), h = arg(A, 1);
        // Weight over the square of height: BodyMassIndex(80, 2) is 20, and a height of 0 is a
        // division by zero.
        return checkedDiv(w, h * h, {w, h});
    });
    // The digit count reaches CalcRound as a rounded 32-bit integer.
    AddFunc(unit, QStringLiteral("Round"), 2, 2, [](const QVariantList& A) { return QVariant(CalcRound(arg(A, 0), intArg(A, 1))); });
    AddFunc(unit, QStringLiteral("Pressure"), 2, 2, [](const QVariantList& A) {
        const double f = arg(A, 0), a = arg(A, 1);
        return checkedDiv(f, a, {f, a});
    });
    AddFunc(unit, QStringLiteral("IncDay"), 2, 2, [](const QVariantList& A) {
        const QDateTime d = CalcToDateTime(A.at(0));
        const qint32 days = intArg(A, 1);
        qint32 hours = 0;
        // The day count is multiplied by 24 in 32 bits, so counts beyond 89478485 either way throw
        // as overflow. The hours go back to days and are added to the day count, and
        // CalcDaysToDate refuses results outside years 1 to 9999.
        if (__builtin_mul_overflow(days, qint32(24), &hours))
            throw ECalcError(QStringLiteral("415\\CalcIntOverflow"));
        return QVariant(CalcDaysToDate(CalcDateToDays(d) + double(hours) / 24));
    });
    // Sum and Average need an array as their one argument; Average returns a double, Sum whatever
    // CalcAdd leaves.
    AddFunc(unit, QStringLiteral("Sum"), 1, 1, [](const QVariantList& A) { return sumOf(arrayArg(A, "Sum")); });
    AddFunc(unit, QStringLiteral("Average"), 1, 1, [](const QVariantList& A) {
        return QVariant(averageOf(arrayArg(A, "Average")));
    });
}

// Rounds to ADigits decimal places with halves away from zero; negative ADigits round to tens,
// hundreds and so on. Round(1.25, 1) is 1.3, Round(1234, -2) is 1200, and NaN or infinities come
// back unchanged.
double CalcRound(double ANumber, int ADigits)
{
    if (!std::isfinite(ANumber))
        return ANumber;
    // 0 has no digit to round at any place; scaled by a power of ten beyond
    // the range of a double it would be 0 times infinity.
    if (ANumber == 0.0)
        return 0.0;
    // Every double is below half of 10^309: rounded to that place or a
    // higher one it is 0.
    if (ADigits < -308)
        return 0.0;
    // A power of ten beyond the range of a double is taken as two that are
    // in it; the second is 1 up to 308 digits.
    const int inner = std::min(ADigits, 308);
    // factor is 10^-inner: 0.1 for one decimal, 100 for ADigits = -2; extra exceeds 1 only beyond
    // 308 digits.
    const double factor = std::pow(10.0, -double(inner));
    const double extra = std::pow(10.0, double(ADigits - inner));
    // The current mode is saved and TRestore puts it back on every exit, including the early
    // return for large quotients and a throw from CalcCheckFloat.
    const int previous = std::fegetround();
    std::fesetround(FE_UPWARD);
    struct TRestore {
        int Mode;
        ~TRestore() { std::fesetround(Mode); }
    } restore{previous};
    // The magnitude is rounded and the sign put back: rounding a negative
    // quotient upward would move its halves toward zero (Round(-1.25, 1)
    // would give -1.2), and halves go away from zero on both sides.
    const volatile double quotient = std::fabs(ANumber) / factor * extra;
    // From 2^53 on every double is a whole number: the number has no digit
    // at that place to round away, and the quotient may even overflow.
    if (quotient >= 0x1p53)
        return ANumber;
    // With the quotient rounded upward it cannot fall below the exact value of |x| / factor, so
    // adding 0.5 and truncating rounds halves up: 12.5 gives 13, 12.49 gives 12. volatile makes
    // each step happen where written, under the mode then in force.
    const volatile double shifted = std::trunc(quotient + 0.5);
    // The rounded integer goes back to a decimal place in round-to-nearest,
    // divided by the exact power of ten: multiplied by 10^-digits upward it
    // would land one step above the decimal (Round(0.3,1) would not equal 0.3).
    std::fesetround(FE_TONEAREST);
    // scale is 10^inner computed in round-to-nearest; for positive digits the integer is divided
    // by it instead of multiplied by factor.
    const volatile double scale = std::pow(10.0, double(inner));
    // Round(1.25, 1) gives 13 / 10 / 1 = 1.3; for zero or negative digits the whole factor
    // multiplies, 12 * 100 = 1200 for Round(1234, -2).
    const volatile double result = ADigits > 0 ? shifted / scale / extra : shifted * factor;
    // Only for its throw when the result overflowed from a finite input; the returned value is not
    // needed.
    CalcCheckFloat(result, {ANumber});
    // The sign is put back, but a zero result stays +0, so Round(-0.04, 1) is 0, not -0.
    return (result == 0.0 || ANumber >= 0) ? result : -result;
}
