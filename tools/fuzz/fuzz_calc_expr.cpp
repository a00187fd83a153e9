// The calculator's interpreter over any text: it either gives a value or
// raises its own error, and leaves the caller's rounding direction alone.

#include <cfenv>

#include "FuzzSupport.h"
#include "editor/tools/calculator/tsCalcEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QString expr = QString::fromUtf8(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    const TCalcParamLookup lookup = [](const QString& AName, QVariant& AValue) {
        if (AName.compare(QLatin1String("x"), Qt::CaseInsensitive) == 0) {
            AValue = 2.5;
            return true;
        }
        return false;
    };
    const int mode = std::fegetround();
    try {
        const QVariant v = CalcEvaluate(expr, lookup);
        (void)CalcValueText(v);
    } catch (const ECalcError&) {
    }
    FUZZ_REQUIRE(std::fegetround() == mode);
    return 0;
}
