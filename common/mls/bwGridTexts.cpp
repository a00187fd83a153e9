/*
 * Turns grid text names into codes of fixed groups and asks the current text service for each one,
 * so every call reads the language in force; with no service the code itself is shown.
 */
#include "bwGridTexts.h"

#include "common/mls/bwMls.h"

namespace {

// With kind mlsNone MlsInst gives nullptr, so (310, "SNoDataEh") then comes back as
// "310\SNoDataEh".
QString Text2(int AGroup, const QString& AName)
{
    const IMultiLangSupportPtr mls = MlsInst();
    return mls ? mls->Stdt2(AGroup, AName, false) : MakeTextCode(AGroup, AName);
}

bool IsSharedButton(const QString& AName)
{
    return AName == QLatin1String("actOk") || AName == QLatin1String("actCancel") ||
           AName == QLatin1String("actClose");
}

}  // namespace

QString GridText(const QString& AConstName)
{
    return Text2(MlsGridGroup, AConstName);
}

QStringList GridNavigatorHints(const QStringList& AOwnHints)
{
    static const char* const names[] = {"SFirstRecordEh",  "SPriorRecordEh",  "SNextRecordEh", "SLastRecordEh",
                                        "SInsertRecordEh", "SDeleteRecordEh", "SEditRecordEh", "SPostEditEh",
                                        "SCancelEditEh",   "SRefreshRecordEh"};
    QStringList hints;
    for (const char* name : names)
        hints << GridText(QLatin1String(name));
    // Only positions present in both lists are overlaid: own hints {"", "Back"} keep the default
    // first hint and replace the second, and an eleventh own hint is ignored.
    for (int i = 0; i < qMin<qsizetype>(AOwnHints.size(), hints.size()); ++i)
        if (!AOwnHints.at(i).isEmpty())
            hints[i] = AOwnHints.at(i);
    return hints;
}

QString GridFindDlgText(const QString& AName)
{
    return Text2(IsSharedButton(AName) ? MlsSharedGroup : MlsGridFindGroup, AName);
}

QString GridFilterDlgText(const QString& AName)
{
    return Text2(IsSharedButton(AName) ? MlsSharedGroup : MlsGridFilterGroup, AName);
}
