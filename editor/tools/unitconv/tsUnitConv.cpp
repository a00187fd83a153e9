/*
 * Loads one unit category from the common-resources database into a list of unit records. It works
 * out every unit's value from a typed one through calculator expressions, and writes changed
 * display orders back. LoadCategory fills FUnits and clears the source and primary values.
 * EnterValue and Recalc build the whole value list with ValuesFor before assigning any of it, so a
 * failing expression leaves the records as they were. The move methods change SibOrd and mark rows
 * by raising AltVer above FAltVer; SaveOrders writes just those rows before the next category load
 * replaces the list.
 */
#include "editor/tools/unitconv/tsUnitConv.h"

#include <algorithm>
#include <cmath>

#include "common/base/bwExc.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "editor/tools/calculator/tsCalcEngine.h"
#include "editor/tools/calculator/tsCalcParams.h"

namespace {

// SQLite's result code for a step that produced a row; each read loop stops on any other code, an
// error included.
constexpr int CSqliteRow = 100;
// Categories are the FN_BCCVAL values from this one to CLastUnitCat, both included.
constexpr int CFirstUnitCat = 90;
constexpr int CLastUnitCat = 99;

// A damaged common-resources file must say what failed, not show a
// converter without units.
void PrepareUnitSql(TSQLRequest& AReq, TSQLDatabase& ADB, const QString& ASql)
{
    const int rc = AReq.Prepare(ADB, ASql);
    // Prepare must return 0 and leave the request prepared; otherwise the check fails with the
    // database's own error message as its argument.
    VerifyMls(rc == 0 && AReq.IsPrepared(), QStringLiteral("419\\UnitsUnreadable"), {ADB.ErrorMessage()});
}

}  // namespace

double UnitConvRunScript(const QString& AScript, double APrimValue, double ASrcValue)
{
    // The callback matches the expression's two names case-insensitively; for example, with
    // AScript "this*1000" and ASrcValue 2 the result is 2000.
    const QVariant result = CalcEvaluate(AScript, [&](const QString& AName, QVariant& AValue) {
        if (AName.compare(QLatin1String("prim"), Qt::CaseInsensitive) == 0)
            AValue = APrimValue;
        else if (AName.compare(QLatin1String("this"), Qt::CaseInsensitive) == 0)
            AValue = ASrcValue;
        else
            RaiseUnhandledBranch(QStringLiteral("TUnitConvFrame.IntrProgGetValue"));
        return true;
    });
    return CalcToFloat(result);
}

QString UnitValueText(double AValue)
{
    // Format 'g' with precision 15 gives at most 15 significant digits and uses exponent form for
    // very large or very small magnitudes, so 1e20 shows as "1e+20".
    return QString::number(AValue, 'g', 15);
}

bool UnitParseValue(const QString& AText, double& AValue)
{
    // Read as the calculator reads a float parameter, so a number typed here
    // means what it means there (1e-400 is 0, the locale's decimal sign
    // holds).
    double value = 0;
    // A text the calculator rejects, or an infinite or NaN result, leaves AValue untouched.
    if (!CalcTextToFloat(AText, value) || !std::isfinite(value))
        return false;
    AValue = value;
    return true;
}

TUnitConv::TUnitConv(TSQLDatabase* AComRes) : FDB(AComRes)
{
    // Every query runs on FDB, so a null connection is refused here rather than at the first
    // query.
    Verify(FDB != nullptr);
}

QList<QPair<int, QString>> TUnitConv::Categories() const
{
    QList<QPair<int, QString>> result;
    TSQLRequest req;
    // Column 0 is the caption and column 1 the category value; distinct drops repeated pairs, and
    // the list comes out in category value order.
    PrepareUnitSql(req, *FDB, QStringLiteral("select distinct FC_CAT_TEXT,FN_BCCVAL from VW_BIZCODETEXT "
                                     "where FN_BCCVAL between %1 and %2  order by FN_BCCVAL ")
                          .arg(CFirstUnitCat)
                          .arg(CLastUnitCat));
    while (req.Step() == CSqliteRow)
        result.append({int(req.ColumnInt64(1)), req.ColumnText(0)});
    return result;
}

void TUnitConv::LoadCategory(int ACategory)
{
    // Changed orders of the shown category must be written now, because the rows that carry them
    // are replaced below.
    SaveOrders();
    QList<TUnitRec> units;
    TSQLRequest req;
    // One row per unit of the category, already in stored order; the name comes from a left join,
    // so a unit without a matching text row still loads.
    PrepareUnitSql(req, *FDB, QStringLiteral("select bc.FN_BCID, bc.FN_BCVAL FN_UNITID, t_code.FC_TEXT FC_NAME,bc.FC_REMARK, "
                                     "bc.FC_FRPRIM,bc.FC_TOPRIM,bc.FN_SIBORD from tb_bizcode bc "
                                     "left join vw_currtext t_code on bc.fn_bccval+500=t_code.FN_PINFOID "
                                     "and bc.FC_ELEMENT = t_code.fc_name  where bc.fn_bccval=?  "
                                     "order by bc.FN_SIBORD "));
    req.BindInt64(1, ACategory);
    while (req.Step() == CSqliteRow) {
        TUnitRec rec;
        rec.BcId = req.ColumnInt64(0);
        rec.UnitId = int(req.ColumnInt64(1));
        rec.Name = req.ColumnText(2);
        rec.Remark = req.ColumnText(3);
        rec.FrPrim = req.ColumnText(4);
        rec.ToPrim = req.ColumnText(5);
        rec.SibOrd = int(req.ColumnInt64(6));
        units.append(rec);
    }
    FUnits = units;
    FCategory = ACategory;
    // The loaded list starts at FAltVer 0, so any row a move gives AltVer 1 counts as changed;
    // every record's Value is still invalid and shows empty until the first EnterValue.
    FAltVer = 0;
    FSrcUnitId = 0;
    FSrcValue = 0;
    FPrimValue = 0;
    const int prim = PrimRow();
    // With no primary unit in the category, FPrimUnitId is 0.
    FPrimUnitId = prim >= 0 ? FUnits.at(prim).UnitId : 0;
}

int TUnitConv::PrimRow() const
{
    // The first record with neither expression is taken as the primary one.
    for (int i = 0; i < FUnits.size(); ++i)
        if (FUnits.at(i).IsPrimary())
            return i;
    return -1;
}

int TUnitConv::RowOfUnit(int AUnitId) const
{
    // Returns the first row with that unit id, or -1; the moves use it to find a unit again after
    // sorting.
    for (int i = 0; i < FUnits.size(); ++i)
        if (FUnits.at(i).UnitId == AUnitId)
            return i;
    return -1;
}

void TUnitConv::CheckRow(int ARow) const
{
    // Every row-taking method starts here, so an index outside 0..size-1 fails the check before
    // FUnits is touched.
    Verify(ARow >= 0 && ARow < FUnits.size());
}

void TUnitConv::EnterValue(int ARow, double AValue)
{
    CheckRow(ARow);
    const TUnitRec& rec = FUnits.at(ARow);
    // Every unit is worked out before anything changes: a value that one of
    // them cannot hold leaves every shown value as it was, the typed one
    // included.
    const double prim = rec.IsPrimary() ? AValue : UnitConvRunScript(rec.ToPrim, FPrimValue, AValue);
    // Any expression can throw inside ValuesFor; the members below are assigned only after it has
    // returned.
    const QList<QVariant> values = ValuesFor(prim, rec.UnitId, AValue);
    FSrcUnitId = rec.UnitId;
    FSrcValue = AValue;
    FPrimValue = prim;
    for (int i = 0; i < FUnits.size(); ++i)
        FUnits[i].Value = i == ARow ? QVariant(AValue) : values.at(i);
}

void TUnitConv::Recalc()
{
    // The source unit keeps its stored Value and the primary unit gets FPrimValue; each other
    // unit's FrPrim runs again on the stored primary and source values.
    const QList<QVariant> values = ValuesFor(FPrimValue, FSrcUnitId, FSrcValue);
    for (int i = 0; i < FUnits.size(); ++i)
        FUnits[i].Value = values.at(i);
}

QList<QVariant> TUnitConv::ValuesFor(double APrimValue, int ASrcUnitId, double ASrcValue) const
{
    QList<QVariant> values;
    values.reserve(FUnits.size());
    for (const TUnitRec& rec : FUnits) {
        // The primary test comes first, so when the source is the primary unit it still gets
        // APrimValue.
        if (rec.IsPrimary())
            values.append(APrimValue);
        else if (rec.UnitId == ASrcUnitId)
            values.append(rec.Value);
        else
            values.append(UnitConvRunScript(rec.FrPrim, APrimValue, ASrcValue));
    }
    return values;
}

void TUnitConv::Resort()
{
    // A stable sort keeps rows with equal SibOrd in their current order.
    std::stable_sort(FUnits.begin(), FUnits.end(),
                     [](const TUnitRec& A, const TUnitRec& B) { return A.SibOrd < B.SibOrd; });
}

int TUnitConv::MoveTop(int ARow)
{
    CheckRow(ARow);
    if (ARow == 0)
        return ARow;
    const int unit = FUnits.at(ARow).UnitId;
    // One below the first row's order sorts the unit first; with orders 10, 20, 30, MoveTop(2)
    // gives it 9 and it ends at row 0.
    FUnits[ARow].SibOrd = FUnits.first().SibOrd - 1;
    FUnits[ARow].AltVer = FAltVer + 1;
    Resort();
    return RowOfUnit(unit);
}

int TUnitConv::MoveBottom(int ARow)
{
    CheckRow(ARow);
    if (ARow == FUnits.size() - 1)
        return ARow;
    const int unit = FUnits.at(ARow).UnitId;
    // One above the last row's order sorts the unit last; with orders 10, 20, 30, MoveBottom(0)
    // gives it 31 and it ends at row 2.
    FUnits[ARow].SibOrd = FUnits.last().SibOrd + 1;
    FUnits[ARow].AltVer = FAltVer + 1;
    Resort();
    return RowOfUnit(unit);
}

int TUnitConv::MoveUp(int ARow)
{
    CheckRow(ARow);
    if (ARow == 0)
        return ARow;
    // The two rows trade orders and then places, so SibOrd stays ascending without a sort; with
    // orders 10, 20, 30, MoveUp(2) leaves the moved unit at row 1 with 20. Both rows are marked,
    // so both orders get saved.
    std::swap(FUnits[ARow].SibOrd, FUnits[ARow - 1].SibOrd);
    FUnits[ARow].AltVer = FAltVer + 1;
    FUnits[ARow - 1].AltVer = FAltVer + 1;
    FUnits.swapItemsAt(ARow, ARow - 1);
    return ARow - 1;
}

int TUnitConv::MoveDown(int ARow)
{
    CheckRow(ARow);
    if (ARow == FUnits.size() - 1)
        return ARow;
    // The mirror of MoveUp; with orders 10, 20, 30, MoveDown(0) leaves the moved unit at row 1
    // with 20, and both rows are marked.
    std::swap(FUnits[ARow].SibOrd, FUnits[ARow + 1].SibOrd);
    FUnits[ARow].AltVer = FAltVer + 1;
    FUnits[ARow + 1].AltVer = FAltVer + 1;
    FUnits.swapItemsAt(ARow, ARow + 1);
    return ARow + 1;
}

bool TUnitConv::OrdersChanged() const
{
    // A row counts as changed only when a move raised its AltVer above FAltVer.
    return std::any_of(FUnits.begin(), FUnits.end(), [this](const TUnitRec& R) { return R.AltVer > FAltVer; });
}

void TUnitConv::SaveOrders()
{
    if (!OrdersChanged())
        return;
    TSQLRequest req;
    // One statement is prepared once, then reset and rebound for each changed row.
    PrepareUnitSql(req, *FDB, QStringLiteral("update TB_BIZCODE set FN_SIBORD=? where FN_BCID=?"));
    for (TUnitRec& rec : FUnits) {
        if (rec.AltVer <= FAltVer)
            continue;
        req.Reset();
        req.ClearBindings();
        req.BindInt64(1, rec.SibOrd);
        req.BindInt64(2, rec.BcId);
        req.Step();
    }
    // Saved rows count as unchanged, so a second save writes nothing.
    for (TUnitRec& rec : FUnits)
        rec.AltVer = FAltVer;
}
