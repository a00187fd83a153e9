// The unit converter: conversion through the primary unit with the shipped
// unit expressions, typed values, order moves and their storage in the common
// resources, driven through the engine and through the frame's real grid.

#include <QLocale>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <functional>
#include <memory>

#include "support/GuiTry.h"
#include "tst_english_texts.h"
#include "tst_header_fit.h"
#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwMlsText.h"
#include "common/codec/AbLZMA.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "editor/framework/ui/tsOltpEditorFrame.h"
#include "editor/tools/calculator/tsCalcEngine.h"
#include "editor/tools/unitconv/tsUnitConv.h"
#include "editor/tools/unitconv/ui/tsUnitConvES.h"
#include "editor/tools/unitconv/ui/tsUnitConvFrame.h"
#include "support/TestSupport.h"

namespace {

// Category ids as stored in the resources' FN_BCCVAL column; StoredOrder and the update below
// match rows with them, and CLength is the 90 used there.
constexpr int CLength = 90, CWeight = 91, CArea = 92;
// Unit ids within a category, stored as FN_BCVAL: the first three belong to CLength, while CShiMu
// and CSquareMeter are used only with CArea.
constexpr int CKilometer = 1, CMeter = 2, CMile = 15, CShiMu = 3, CSquareMeter = 5;

// A private copy of the shipped common resources.
class UnitConvBase : public ::testing::Test {
protected:
    // Each test gets its own file written from the TsComRes resource into a fresh temporary
    // directory, so stored order moves and dropped tables never reach another test.
    void SetUp() override
    {
        const QString file = FDir.filePath(QStringLiteral("TsComRes.db3"));
        BwzResToFile(QStringLiteral("TsComRes"), file);
        FDB = std::make_unique<TSQLDatabase>(file);
    }
    // Reads one unit's stored FN_SIBORD. The tests compare two such values and never a single
    // absolute number, since only the relative order is checked.
    qint64 StoredOrder(int ACategory, int AUnitId)
    {
        return FDB->ExecuteInt64(QStringLiteral("select FN_SIBORD from TB_BIZCODE where FN_BCCVAL=%1 and FN_BCVAL=%2")
                                     .arg(ACategory)
                                     .arg(AUnitId));
    }
    // The unit ids in the engine's current row order, which is what the move tests compare.
    static QList<int> UnitIds(const TUnitConv& AConv)
    {
        QList<int> ids;
        for (const TUnitRec& rec : AConv.Units())
            ids.append(rec.UnitId);
        return ids;
    }
    // An empty string stands for a unit that has no value yet or lost it. Otherwise the text is
    // UnitValueText's form, so the expected strings match what the grid shows, e.g. "1609.344".
    static QString ValueOf(const TUnitConv& AConv, int AUnitId)
    {
        const TUnitRec& rec = AConv.Units().at(AConv.RowOfUnit(AUnitId));
        return rec.Value.isValid() ? UnitValueText(rec.Value.toDouble()) : QString();
    }

    // FDir is declared before FDB, so FDB is destroyed first and the database is closed before the
    // temporary directory is removed.
    QTemporaryDir FDir;
    std::unique_ptr<TSQLDatabase> FDB;
};

class UnitConv : public UnitConvBase {
protected:
    // A new copy of the shipped common resources for the next case.
    void FreshBase()
    {
        // The open database is closed before SetUp writes a new file at the same path in FDir, so
        // no connection is left on the file being replaced.
        FDB.reset();
        UnitConvBase::SetUp();
    }
    // A frame over the base in AWindow, shown at the size a person gives it.
    TUnitConvFrame* ShowFrame(QWidget& AWindow)
    {
        // The frame is a child of AWindow, which owns and deletes it; the caller keeps only the
        // raw pointer.
        auto* frame = new TUnitConvFrame(&AWindow, FDB.get());
        AWindow.resize(700, 600);
        AWindow.show();
        // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&AWindow, WaitGuardMs));
        return frame;
    }
};

TEST_F(UnitConv, ShippedCategoriesHaveOnePrimaryUnitEach)
{
    TUnitConv conv(FDB.get());
    const auto cats = conv.Categories();
    // At least three categories must be shipped, with length listed first; each must have a name
    // and exactly one primary unit.
    ASSERT_GE(cats.size(), 3);
    EXPECT_EQ(cats.first().first, CLength);
    for (const auto& cat : cats) {
        EXPECT_FALSE(cat.second.isEmpty()) << cat.first;
        conv.LoadCategory(cat.first);
        int primaries = 0;
        for (const TUnitRec& rec : conv.Units())
            primaries += rec.IsPrimary();
        EXPECT_EQ(primaries, 1) << cat.first;
    }
    conv.LoadCategory(CLength);
    // In length the meter is the primary unit, so every length value passes through metres.
    EXPECT_EQ(conv.Units().at(conv.PrimRow()).UnitId, CMeter);
    EXPECT_EQ(conv.Units().at(conv.RowOfUnit(CMile)).Name, QStringLiteral("Mile"));
}

TEST_F(UnitConv, TypedValuesConvertThroughThePrimaryUnit)
{
    struct TCase {
        int Category;
        int Source;
        double Typed;
        QList<QPair<int, QString>> Shown;
    };
    // Worked numbers: 1 mile through the primary is 1609.344 m, which is 1.609344 km. 1 shi mu is
    // 666.666666666667 m², shown to 15 significant digits.
    const TCase cases[] = {
        {CLength, CMile, 1, {{CMile, "1"}, {CMeter, "1609.344"}, {CKilometer, "1.609344"}}},
        {CLength, CMeter, 2, {{CMeter, "2"}, {CKilometer, "0.002"}}},
        {CArea, CShiMu, 1, {{CShiMu, "1"}, {CSquareMeter, "666.666666666667"}}},
    };
    for (const TCase& c : cases) {
        TUnitConv conv(FDB.get());
        conv.LoadCategory(c.Category);
        // EnterValue sets the typed value of the source row, and Recalc fills in every other unit
        // of the category from it.
        conv.EnterValue(conv.RowOfUnit(c.Source), c.Typed);
        conv.Recalc();
        for (const auto& shown : c.Shown)
            EXPECT_EQ(ValueOf(conv, shown.first), shown.second) << c.Category << "/" << c.Source << " -> " << shown.first;
        // every unit got a value
        for (const TUnitRec& rec : conv.Units())
            EXPECT_TRUE(rec.Value.isValid()) << rec.UnitId;
    }
}

TEST_F(UnitConv, EveryUnitRoundTripsThroughItsPrimaryUnit)
{
    TUnitConv conv(FDB.get());
    for (const auto& cat : conv.Categories()) {
        conv.LoadCategory(cat.first);
        // An arbitrary value in the primary unit. Each unit's FrPrim turns it into that unit, and
        // its ToPrim must bring it back.
        const double prim = 1234.5678;
        for (const TUnitRec& rec : conv.Units()) {
            if (rec.IsPrimary())
                continue;
            // The second argument of UnitConvRunScript is the primary value and the third is the
            // unit's own value. FrPrim is given the primary, and ToPrim gets only the unit's
            // value.
            const double own = UnitConvRunScript(rec.FrPrim, prim, 0);
            const double back = UnitConvRunScript(rec.ToPrim, 0, own);
            // The ratio is compared, not the difference, so units with very large or very small
            // factors are held to the same relative error of 1e-12.
            EXPECT_NEAR(back / prim, 1.0, 1e-12) << cat.first << "/" << rec.UnitId;
        }
    }
}

TEST_F(UnitConv, ScriptsKnowOnlyPrimAndThisAndFailuresChangeNothing)
{
    // With PRIM = 3 and This = 4 the script gives 3*2 + 4 = 10.
    EXPECT_DOUBLE_EQ(UnitConvRunScript(QStringLiteral("PRIM*2 + This"), 3, 4), 10);
    try {
        // A name other than the primary value or the unit's own must raise EbwException, whose
        // message names the value lookup routine.
        UnitConvRunScript(QStringLiteral("prim*other"), 1, 1);
        ADD_FAILURE() << "no error for an unknown name";
    } catch (const EbwException& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("TUnitConvFrame.IntrProgGetValue"))) << e.Message().toStdString();
    }

    TUnitConv conv(FDB.get());
    // A value that one unit cannot hold changes none, the typed one included:
    // 1e300 kilometres are beyond a double in micrometres.
    conv.LoadCategory(CLength);
    // A valid 2.5 km sets the state, 2500 m, that the refused value below must leave untouched.
    conv.EnterValue(conv.RowOfUnit(CKilometer), 2.5);
    conv.Recalc();
    ASSERT_EQ(ValueOf(conv, CMeter), QStringLiteral("2500"));
    // EnterValue itself throws ECalcError for the overflowing value. The later Recalc, source
    // value and primary value all still reflect 2.5 km.
    EXPECT_THROW(conv.EnterValue(conv.RowOfUnit(CKilometer), 1e300), ECalcError);
    conv.Recalc();
    EXPECT_EQ(ValueOf(conv, CKilometer), QStringLiteral("2.5"));
    EXPECT_EQ(ValueOf(conv, CMeter), QStringLiteral("2500"));
    EXPECT_DOUBLE_EQ(conv.SrcValue(), 2.5);
    EXPECT_DOUBLE_EQ(conv.PrimValue(), 2500);

    // Broken expressions: a failing run leaves every value as it was.
    FDB->Execute(QStringLiteral("update TB_BIZCODE set FC_TOPRIM='this*', FC_FRPRIM='prim/0' "
                                "where FN_BCCVAL=90 and FN_BCVAL=%1").arg(CKilometer));
    // Reloading the category reads the kilometre's new broken scripts: ToPrim "this*" cannot be
    // evaluated and FrPrim divides by zero.
    conv.LoadCategory(CLength);
    // A mile entry fails once the kilometre's FrPrim must be run, and neither the typed mile nor
    // any other unit gets a value.
    EXPECT_THROW(conv.EnterValue(conv.RowOfUnit(CMile), 1), ECalcError);
    EXPECT_EQ(ValueOf(conv, CMile), QString());
    EXPECT_EQ(ValueOf(conv, CMeter), QString());
    // Typing into the kilometre itself fails through its ToPrim. No source unit is recorded
    // afterwards, so SrcUnitId is 0.
    EXPECT_THROW(conv.EnterValue(conv.RowOfUnit(CKilometer), 5), ECalcError);
    EXPECT_EQ(ValueOf(conv, CKilometer), QString());
    EXPECT_EQ(conv.SrcUnitId(), 0);
    // A recalculation also throws and still leaves the values empty.
    EXPECT_THROW(conv.Recalc(), ECalcError);
    EXPECT_EQ(ValueOf(conv, CMeter), QString());
}

TEST_F(UnitConv, OnlyNumbersAreTakenAsValues)
{
    const struct {
        const char* Text;
        bool Ok;
        double Value;
    } cases[] = {{"1", true, 1},      {" 2.5 ", true, 2.5}, {"-1e3", true, -1000}, {"abc", false, 0},
                 {"", false, 0},      {"1+1", false, 0},    {"inf", false, 0},     {"nan", false, 0},
                 {"1e-400", true, 0}, {"1e400", false, 0}};
    for (const auto& c : cases) {
        double value = 0;
        EXPECT_EQ(UnitParseValue(QString::fromLatin1(c.Text), value), c.Ok) << c.Text;
        if (c.Ok)
            EXPECT_DOUBLE_EQ(value, c.Value) << c.Text;
    }
}

// The values shown are in the "." form, which reads the same everywhere; a
// number typed in the user's own form reads as that user means it, and a
// group separator is never taken, since "1,500" is 1.5 to a German reader.
TEST_F(UnitConv, TypedNumbersReadAsTheUsersLocaleMeansThem)
{
    const struct {
        QLocale::Language Language;
        QLocale::Territory Territory;
        const char* Text;
        bool Ok;
        double Value;
    } cases[] = {
        {QLocale::German, QLocale::Germany, "1,500", true, 1.5},
        {QLocale::German, QLocale::Germany, "1,5", true, 1.5},
        {QLocale::German, QLocale::Germany, "2,5e3", true, 2500},
        {QLocale::German, QLocale::Germany, "1.609", true, 1.609},  // as shown
        {QLocale::German, QLocale::Germany, "1.234,5", false, 0},
        {QLocale::English, QLocale::UnitedStates, "1,500", false, 0},
        {QLocale::English, QLocale::UnitedStates, "2,5", false, 0},
        {QLocale::German, QLocale::Germany, "1e-400", true, 0},
        {QLocale::German, QLocale::Germany, "-1,5e-400", true, 0},
        {QLocale::English, QLocale::UnitedStates, "1.5", true, 1.5},
        {QLocale::French, QLocale::France, "0,125", true, 0.125},
    };
    for (const auto& c : cases) {
        // UnitParseValue reads the default locale, so each case sets the default before parsing.
        QLocale::setDefault(QLocale(c.Language, c.Territory));
        double value = 0;
        EXPECT_EQ(UnitParseValue(QString::fromLatin1(c.Text), value), c.Ok) << c.Text;
        if (c.Ok)
            EXPECT_DOUBLE_EQ(value, c.Value) << c.Text;
    }
    // The C locale is restored so later tests parse and format as if no case had run.
    QLocale::setDefault(QLocale::c());
}

TEST_F(UnitConv, OrderMovesAreStoredAndKeptAcrossCategories)
{
    TUnitConv conv(FDB.get());
    conv.LoadCategory(CLength);
    const QList<int> shipped = UnitIds(conv);
    // The shipped length order starts with kilometre then metre; the moves below are traced from
    // it.
    ASSERT_EQ(shipped.mid(0, 2), (QList<int>{CKilometer, CMeter}));

    // at the edges nothing changes
    EXPECT_EQ(conv.MoveTop(0), 0);
    EXPECT_EQ(conv.MoveUp(0), 0);
    EXPECT_EQ(conv.MoveDown(int(shipped.size()) - 1), int(shipped.size()) - 1);
    EXPECT_FALSE(conv.OrdersChanged());

    // up from the second swaps the two
    EXPECT_EQ(conv.MoveUp(1), 0);
    EXPECT_EQ(UnitIds(conv).mid(0, 2), (QList<int>{CMeter, CKilometer}));
    // the mile to the top, the meter (now second) to the bottom
    EXPECT_EQ(conv.MoveTop(conv.RowOfUnit(CMile)), 0);
    // After the mile goes to the top the order is mile, metre, kilometre, …, so row 1 is the metre
    // and it goes to the last row.
    EXPECT_EQ(conv.MoveBottom(1), int(shipped.size()) - 1);
    const QList<int> moved = UnitIds(conv);
    EXPECT_EQ(moved.first(), CMile);
    EXPECT_EQ(moved.at(1), CKilometer);
    EXPECT_EQ(moved.last(), CMeter);

    // switching category stores the orders; switching back shows them
    conv.LoadCategory(CWeight);
    EXPECT_LT(StoredOrder(CLength, CMile), StoredOrder(CLength, CKilometer));
    EXPECT_GT(StoredOrder(CLength, CMeter), StoredOrder(CLength, 19));
    conv.LoadCategory(CLength);
    EXPECT_EQ(UnitIds(conv), moved);
    // A fresh engine lists as many categories as this one, so storing the orders added or lost
    // none.
    EXPECT_EQ(TUnitConv(FDB.get()).Categories().size(), conv.Categories().size());
}

TEST_F(UnitConv, OneMoveIsStoredForBothUnitsItSwapped)
{
    // One move only: a second move would mark the other unit itself.
    struct TCase {
        const char* Move;
        std::function<int(TUnitConv&)> Run;
    };
    const QList<TCase> cases = {
        {"up", [](TUnitConv& AConv) { return AConv.MoveUp(1); }},
        {"down", [](TUnitConv& AConv) { return AConv.MoveDown(0); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Move);
        // Each case starts from the shipped order, since the other case's move would already be
        // stored.
        FreshBase();
        TUnitConv conv(FDB.get());
        conv.LoadCategory(CLength);
        ASSERT_EQ(UnitIds(conv).mid(0, 2), (QList<int>{CKilometer, CMeter}));
        // Exactly one move, then a switch away and back: the swap is seen only if both swapped
        // rows were stored.
        c.Run(conv);
        conv.LoadCategory(CWeight);
        conv.LoadCategory(CLength);
        EXPECT_EQ(UnitIds(conv).mid(0, 2), (QList<int>{CMeter, CKilometer}));
        EXPECT_LT(StoredOrder(CLength, CMeter), StoredOrder(CLength, CKilometer));
    }
}

TEST_F(UnitConv, ADamagedCommonResourcesFileSaysWhatFailed)
{
    // Held for the whole test; the messages below are checked against English wording.
    TEnglishTexts english;
    struct TCase {
        const char* Damage;
        const char* Missing;
        std::function<void(TUnitConv&)> Use;
    };
    const QList<TCase> cases = {
        {"drop view VW_BIZCODETEXT", "VW_BIZCODETEXT", [](TUnitConv& AConv) { AConv.Categories(); }},
        {"drop view VW_CURRTEXT", "vw_currtext", [](TUnitConv& AConv) { AConv.LoadCategory(CLength); }},
        {"drop table TB_BIZCODE", "TB_BIZCODE", [](TUnitConv& AConv) { AConv.SaveOrders(); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Damage);
        FreshBase();
        TUnitConv conv(FDB.get());
        // The category is loaded and a move made before the damage, so there are changed orders
        // for SaveOrders to write.
        conv.LoadCategory(CLength);
        conv.MoveUp(1);
        // The damage comes after loading, so each call below is the first to touch the missing
        // view or table.
        FDB->Execute(QString::fromLatin1(c.Damage));
        try {
            c.Use(conv);
            ADD_FAILURE() << "no error";
        } catch (const EVerifyException& e) {
            // Every failure starts with the same sentence and then names the view or table that
            // failed. The currency view's name is expected in lower case.
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("The units cannot be read from the common resources")))
                << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QString::fromLatin1(c.Missing))) << e.Message().toStdString();
        }
    }
    // The window is not shown with no categories: opening it fails with the reason.
    FreshBase();
    FDB->Execute(QStringLiteral("drop view VW_BIZCODETEXT"));
    QWidget window;
    // The frame's constructor throws when the category list cannot be read, so no frame is
    // created.
    EXPECT_THROW(new TUnitConvFrame(&window, FDB.get()), EVerifyException);
}

// The frame in a window, driven through its grid and buttons.
class UnitConvFrame : public UnitConvBase {
protected:
    void SetUp() override
    {
        UnitConvBase::SetUp();
        FFrame = new TUnitConvFrame(&FWindow, FDB.get());
        FWindow.resize(700, 600);
        FWindow.show();
        // The window must be active for the key clicks and focus checks that the tests rely on.
        FWindow.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&FWindow, WaitGuardMs));
    }
    QString Shown(int AUnitId)
    {
        // The shown text of the value column (column 1) for a unit, read from the grid's model as
        // the view displays it.
        const int row = FFrame->Units().RowOfUnit(AUnitId);
        return FFrame->Grid()->model()->index(row, 1).data().toString();
    }
    // Opens the value cell of AUnitId with F2; the cell's editor, or nil.
    QLineEdit* OpenValue(int AUnitId)
    {
        // Focus goes to the grid before F2, so the key opens the editor of the current value cell.
        QTableView* grid = FFrame->Grid();
        grid->setFocus();
        grid->setCurrentIndex(grid->model()->index(FFrame->Units().RowOfUnit(AUnitId), 1));
        QTest::keyClick(grid, Qt::Key_F2);
        auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        // Only an editor inside the grid's viewport counts, so any other focused line edit yields
        // nullptr.
        return edit && edit->parentWidget() == grid->viewport() ? edit : nullptr;
    }
    // Types AText into the value cell of AUnitId and accepts it with Enter;
    // the view hands the edit over after the key, and the recalculation it
    // posts runs before the next edit, as it does for a person.
    void TypeValue(int AUnitId, const QString& AText)
    {
        QLineEdit* edit = OpenValue(AUnitId);
        ASSERT_NE(edit, nullptr);
        // The old text is selected first so the typed text replaces it instead of being appended.
        edit->selectAll();
        QTest::keyClicks(edit, AText);
        QTest::keyClick(edit, Qt::Key_Return);
        // Lets the recalculation posted on Enter run before the caller checks the grid.
        SettleQueuedWork();
    }
    QRadioButton* Radio(int ACategory)
    {
        // Category radio buttons are found by an object name built from the category id.
        return FFrame->findChild<QRadioButton*>(QStringLiteral("rdiUnitCat%1").arg(ACategory));
    }

    QWidget FWindow;
    TUnitConvFrame* FFrame = nullptr;
};

TEST_F(UnitConvFrame, TypingBesideAUnitShowsTheQuantityEverywhere)
{
    ASSERT_NE(Radio(CLength), nullptr);
    EXPECT_TRUE(Radio(CLength)->isChecked());
    // the primary unit is focused and bold
    const QModelIndex current = FFrame->Grid()->currentIndex();
    EXPECT_EQ(current.row(), FFrame->Units().RowOfUnit(CMeter));
    EXPECT_TRUE(current.siblingAtColumn(0).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(FFrame->Grid()->model()->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(FFrame->Grid()->model()->flags(current.siblingAtColumn(0)) & Qt::ItemIsEditable);

    TypeValue(CMile, QStringLiteral("1"));
    VB_TRY_COMPARE(Shown(CMeter), QStringLiteral("1609.344"));
    EXPECT_EQ(Shown(CKilometer), QStringLiteral("1.609344"));
    EXPECT_EQ(Shown(CMile), QStringLiteral("1"));
    // The current row stays on the unit that was typed into.
    EXPECT_EQ(FFrame->Grid()->currentIndex().row(), FFrame->Units().RowOfUnit(CMile));

    // not a number: the user is told, and nothing changes
    TMsgBoxAnswerer answers;
    for (const char* refused : {"abc", "2,5"}) {
        SCOPED_TRACE(refused);
        // A default-constructed QLocale is the current default, kept here so it can be restored
        // after the case.
        const QLocale previous;
        // In US English "2,5" is refused like "abc", as the parse table above shows.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        const int before = answers.Count();
        TypeValue(CKilometer, QString::fromLatin1(refused));
        ASSERT_TRUE(answers.CameAfter(before));
        // The default is restored before the checks, so a failing check cannot leave the US locale
        // set.
        QLocale::setDefault(previous);
        EXPECT_EQ(answers.Boxes().at(before).Text, MlsText(QStringLiteral("415\\ValidFloat")));
        EXPECT_EQ(answers.Boxes().at(before).Kind, TMsgBoxKind::Warning);
        EXPECT_EQ(Shown(CKilometer), QStringLiteral("1.609344"));
        EXPECT_EQ(Shown(CMeter), QStringLiteral("1609.344"));
    }
    // a number too small for a double reads as the calculator reads it
    TypeValue(CKilometer, QStringLiteral("1e-400"));
    VB_TRY_COMPARE(Shown(CMeter), QStringLiteral("0"));
    EXPECT_EQ(Shown(CKilometer), QStringLiteral("0"));
    // "1e-400" reads as 0 and raises no box; the count is still the two refusals.
    EXPECT_EQ(answers.Count(), 2);

    TypeValue(CMeter, QStringLiteral("2"));
    VB_TRY_COMPARE(Shown(CKilometer), QStringLiteral("0.002"));
    EXPECT_EQ(Shown(CMeter), QStringLiteral("2"));
}

// A value that one unit cannot hold is refused whole: the error is shown and
// every value stays as it was, the one beside the typed unit too.
TEST_F(UnitConvFrame, AValueOneUnitCannotHoldChangesNoValueShown)
{
    QStringList errors;
    // Collects the message of each exception the frame reports. A non-EbwException is recorded as
    // "?" so that it still shows up in the list.
    const TExceptionHook previous = SetExceptionHook([&](std::exception_ptr AExc) {
        try {
            std::rethrow_exception(AExc);
        } catch (const EbwException& e) {
            errors << e.Message();
        } catch (...) {
            errors << QStringLiteral("?");
        }
    });
    TypeValue(CKilometer, QStringLiteral("2.5"));
    VB_TRY_COMPARE(Shown(CMeter), QStringLiteral("2500"));
    TypeValue(CKilometer, QStringLiteral("1e300"));
    // Waits again for posted work, so the error from the refused value has been reported before
    // the hook is removed.
    SettleQueuedWork();
    SetExceptionHook(previous);
    // Exactly one error, the overflow, was reported.
    EXPECT_EQ(errors, QStringList{MlsText(QStringLiteral("415\\CalcFloatOverflow"))});
    EXPECT_EQ(Shown(CKilometer), QStringLiteral("2.5"));
    EXPECT_EQ(Shown(CMeter), QStringLiteral("2500"));
    // The mile value is still the one derived from 2500 m, written with 15 significant digits.
    EXPECT_EQ(Shown(CMile), QString::number(2500 / 1609.344, 'g', 15));
}

TEST_F(UnitConvFrame, ValueEditorsButtonCopiesItsSelection)
{
    TypeValue(CMile, QStringLiteral("1"));
    VB_TRY_COMPARE(Shown(CMeter), QStringLiteral("1609.344"));
    // Cleared so that any text found on the clipboard afterwards can only come from the button.
    QApplication::clipboard()->clear();

    QLineEdit* edit = OpenValue(CMeter);
    ASSERT_NE(edit, nullptr);
    // From the start of "1609.344", four Shift+Right presses select "1609".
    QTest::keyClick(edit, Qt::Key_Home);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(edit, Qt::Key_Right, Qt::ShiftModifier);
    ASSERT_EQ(edit->selectedText(), QStringLiteral("1609"));

    QAction* copy = FFrame->Action(QStringLiteral("actCopy"));
    ASSERT_NE(copy, nullptr);
    // The frame's copy action is attached to the cell editor and has an icon, so it shows as a
    // button.
    EXPECT_TRUE(edit->actions().contains(copy));
    EXPECT_FALSE(copy->icon().isNull());
    QToolButton* button = nullptr;
    // The last visible tool button inside the editor is taken as the copy button.
    for (QToolButton* b : edit->findChildren<QToolButton*>())
        if (b->isVisible())
            button = b;
    ASSERT_NE(button, nullptr);
    // The button lies within the editor's own rectangle.
    ASSERT_TRUE(edit->rect().contains(button->geometry()));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("1609"));
    // the edit stays open with its text and selection
    EXPECT_EQ(QApplication::focusWidget(), edit);
    EXPECT_EQ(edit->selectedText(), QStringLiteral("1609"));
    // Escape discards the edit, so the cell still shows the computed value.
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(Shown(CMeter), QStringLiteral("1609.344"));
}

TEST_F(UnitConvFrame, ButtonsMoveUnitsAndTheOrderSurvivesACategorySwitch)
{
    QTableView* grid = FFrame->Grid();
    auto click = [&](const char* AButton) {
        auto* button = FFrame->findChild<QToolButton*>(QString::fromLatin1(AButton));
        // A failing ASSERT inside the lambda returns only from the lambda, and the test goes on.
        ASSERT_NE(button, nullptr) << AButton;
        QTest::mouseClick(button, Qt::LeftButton);
    };
    // Top on the first row changes nothing, so no order is marked as changed.
    grid->setCurrentIndex(grid->model()->index(0, 1));
    click("btnGoTop");
    EXPECT_FALSE(FFrame->Units().OrdersChanged());
    // Up from row 1 moves the metre to row 0, and the current row follows it.
    grid->setCurrentIndex(grid->model()->index(1, 1));
    click("btnGoUp");
    EXPECT_EQ(grid->currentIndex().row(), 0);
    EXPECT_EQ(grid->model()->index(0, 0).data().toString(), QStringLiteral("Meter"));
    // Bottom moves the metre to the last row, leaving the kilometre first.
    click("btnGoBottom");
    const int last = grid->model()->rowCount() - 1;
    EXPECT_EQ(grid->currentIndex().row(), last);
    EXPECT_EQ(grid->model()->index(last, 0).data().toString(), QStringLiteral("Meter"));

    // Switching category through its radio button stores the length order.
    QTest::mouseClick(Radio(CWeight), Qt::LeftButton);
    EXPECT_EQ(FFrame->Units().Category(), CWeight);
    EXPECT_GT(StoredOrder(CLength, CMeter), StoredOrder(CLength, 19));
    QTest::mouseClick(Radio(CLength), Qt::LeftButton);
    // Back in length the stored order is shown again: kilometre first and metre last.
    EXPECT_EQ(grid->model()->index(0, 0).data().toString(), QStringLiteral("Kilometer"));
    EXPECT_EQ(grid->model()->index(last, 0).data().toString(), QStringLiteral("Meter"));
}

TEST_F(UnitConvFrame, ToolFrameOpensTheSheetWhichStoresOrdersWhenClosed)
{
    // The global common-resources database and the factory for doc type 43 are swapped for this
    // test and restored at its end.
    TSQLDatabase* previousDB = AppContext::ComResDB();
    AppContext::SetComResDB(FDB.get());
    // Clearing the entry returns the factory that was registered before; RegisterUnitConvSheet
    // then installs the unit converter sheet.
    const TToolSheetFactory previous = TOltpEditorFrame::RegisterSheet(43, {});
    RegisterUnitConvSheet();
    {
        TOltpEditorFrame frame;
        auto* sheet = qobject_cast<TUnitConvES*>(frame.NewSheet(43));
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->GetDocType(), 43);
        EXPECT_FALSE(sheet->IsEmpty());
        TUnitConv& units = sheet->Frame()->Units();
        units.MoveTop(units.RowOfUnit(CMile));
        // Closing the content stores the changed orders, after which the engine no longer reports
        // changes.
        sheet->CloseContent();
        EXPECT_LT(StoredOrder(CLength, CMile), StoredOrder(CLength, CKilometer));
        EXPECT_FALSE(units.OrdersChanged());
    }
    TOltpEditorFrame::RegisterSheet(43, previous);
    AppContext::SetComResDB(previousDB);
}

}  // namespace

// The unit grid's columns are as wide as their captions in English and in
// Chinese, also once another category has re-read the grid.
TEST_F(UnitConv, GridColumnsAreAsWideAsTheirCaptionsInEachLanguage)
{
    for (const int lcid : {1033, 2052}) {
        SCOPED_TRACE(lcid);
        // Holds the UI texts of this language while the frame is built and checked.
        TUiTexts texts(lcid);
        QWidget window;
        TUnitConvFrame* frame = ShowFrame(window);
        // The three grid columns must fit their captions both as first shown and again after the
        // area category has re-read the grid.
        ExpectColumnsFitCaptions(frame->Grid(), "grdUnits", 3);
        QRadioButton* area = frame->findChild<QRadioButton*>(QStringLiteral("rdiUnitCat%1").arg(CArea));
        ASSERT_NE(area, nullptr);
        QTest::mouseClick(area, Qt::LeftButton);
        ASSERT_TRUE(area->isChecked());
        ExpectColumnsFitCaptions(frame->Grid(), "grdUnits", 3);
    }
}

// The column headers read as plain words: the remark's text, shared with a
// label, loses its accelerator in every language ("备注(&R)" shows "备注").
TEST_F(UnitConv, HeadersShowNoAccelerator)
{
    const struct {
        int Lcid;
        QStringList Headers;
    } cases[] = {{1033, {"Name", "Value", "Remark"}}, {2052, {"名称", "数值", "备注"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Lcid);
        TUiTexts texts(c.Lcid);
        QWidget window;
        TUnitConvFrame* frame = ShowFrame(window);
        QStringList shown;
        // The header text of every column, read from the model, must carry no accelerator mark.
        for (int col = 0; col < frame->Grid()->model()->columnCount(); ++col)
            shown << frame->Grid()->model()->headerData(col, Qt::Horizontal).toString();
        EXPECT_EQ(shown, c.Headers);
    }
}

TEST_F(UnitConv, NamesAndValuesShowWholeOnOneLineInEachLanguage)
{
    for (const int lcid : {1033, 2052}) {
        SCOPED_TRACE(lcid);
        TUiTexts texts(lcid);
        QWidget window;
        TUnitConvFrame* frame = ShowFrame(window);
        QTableView* grid = frame->Grid();
        // One mile makes values with many digits (a nautical mile 0.8689762419...).
        grid->setFocus();
        grid->setCurrentIndex(grid->model()->index(frame->Units().RowOfUnit(CMile), 1));
        QTest::keyClick(grid, Qt::Key_F2);
        auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(edit, nullptr);
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("1"));
        QTest::keyClick(edit, Qt::Key_Return);
        // A retrying compare waits for the posted recalculation, since nothing here settles queued
        // work after Enter.
        VB_TRY_COMPARE(grid->model()->index(frame->Units().RowOfUnit(CMeter), 1).data().toString(),
                       QStringLiteral("1609.344"));
        // Without word wrap each cell is one line, so its width hint is the whole width it needs.
        EXPECT_FALSE(grid->wordWrap());
        for (int row = 0; row < grid->model()->rowCount(); ++row) {
            for (const int column : {0, 1}) {
                const QModelIndex index = grid->model()->index(row, column);
                SCOPED_TRACE(index.data().toString().toStdString());
                // In the name and value columns each cell's width hint fits its column, so no text
                // is cut.
                EXPECT_LE(grid->sizeHintForIndex(index).width(), grid->columnWidth(column));
            }
        }
    }
}
