// The calculator's tool sheet driven as a person would: parameters typed into
// the grid, formulas typed and run with Enter, the red result of a failed
// run, the recent list and its blob, and the user's formula library.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QInputMethodEvent>
#include <optional>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTest>
#include <QTreeView>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwMlsText.h"
#include "common/codec/AbLZMA.h"
#include "common/memtable/bwMemTable.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwDelayedMsg.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "common/util/bwCu.h"
#include "editor/richtext/ui/tsRichViewEdit.h"
#include "editor/tools/calculator/tsCalcMruList.h"
#include "editor/tools/calculator/tsCalcParams.h"
#include "editor/tools/calculator/ui/tsCalcKeys.h"
#include "editor/tools/calculator/ui/tsSuperCalcES.h"
#include "editor/tools/calculator/ui/tsSuperCalcFrame.h"
#include "store/tst_docbase_fixture.h"
#include "support/GuiTry.h"
#include "support/NextDialog.h"
#include "support/TestSupport.h"
#include "tst_calc_env.h"
#include "tst_english_texts.h"
#include "tst_header_fit.h"

namespace {

constexpr int ValueColumn = 4;

// The locales a person may run the calculator under, in the order of the
// per-locale columns of the tables below.
const struct {
    const char* Name;
    QLocale Locale;
} Places[] = {
    {"C", QLocale::c()},
    {"en_US", QLocale(QLocale::English, QLocale::UnitedStates)},
    {"de_DE", QLocale(QLocale::German, QLocale::Germany)},
    {"fr_FR", QLocale(QLocale::French, QLocale::France)},
    {"ru_RU", QLocale(QLocale::Russian, QLocale::Russia)},
};
// A typed text and what becomes of it under each of the Places; Refused
// where it is refused.
struct TPlaceCase {
    const char* Typed;
    const char* Result[5];
};
constexpr const char* Refused = nullptr;
constexpr int TypeColumn = 3;
constexpr int NameColumn = 1;
constexpr int CaptionColumn = 2;

// The common resources, unpacked from the program's own copy, as the open
// common-resources database while the scope lives.
class TComResScope {
public:
    TComResScope() : FPrevious(AppContext::ComResDB())
    {
        const QString file = FDir.filePath(QStringLiteral("TsComRes.db3"));
        BwzResToFile(QStringLiteral("TsComRes"), file);
        FDB = std::make_unique<TSQLDatabase>(file, true);
        AppContext::SetComResDB(FDB.get());
    }
    ~TComResScope() { AppContext::SetComResDB(FPrevious); }
    TSQLDatabase& DB() { return *FDB; }

private:
    QTemporaryDir FDir;
    std::unique_ptr<TSQLDatabase> FDB;
    TSQLDatabase* FPrevious;
};

class CalcFrame : public TDocbaseFixture {
protected:
    void SetUp() override
    {
        TDocbaseFixture::SetUp();
        Open();
    }
    void TearDown() override
    {
        FHost.reset();
        TDocbaseFixture::TearDown();
    }

    void Open()
    {
        FHost.reset();
        FHost = std::make_unique<QWidget>();
        auto* pages = new QStackedWidget(FHost.get());
        FSheet = new TSuperCalcES(pages);
        FHost->resize(640, 480);
        pages->resize(640, 480);
        FHost->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(FHost.get(), WaitGuardMs));
    }
    TSuperCalcFrame* Frame() { return FSheet->Frame(); }
    template <class T>
    T* Child(const char* AName)
    {
        T* child = Frame()->findChild<T*>(QString::fromLatin1(AName));
        EXPECT_NE(child, nullptr) << AName;
        return child;
    }
    QLineEdit* Formula() { return Frame()->FormulaBox()->lineEdit(); }
    QLineEdit* Result() { return Frame()->ResultBox(); }
    QTableView* Params() { return Child<QTableView>("grdCurParam"); }
    void Click(const char* AButton) { QTest::mouseClick(Child<QPushButton>(AButton), Qt::LeftButton); }
    void ShowPage(const char* APages, int AIndex)
    {
        auto* pages = Child<QTabWidget>(APages);
        QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(AIndex).center());
        ASSERT_EQ(pages->currentIndex(), AIndex);
    }
    // Opens the cell's editor with F2.
    QWidget* OpenCell(QTableView* AGrid, int ARow, int AColumn)
    {
        AGrid->setFocus();
        AGrid->setCurrentIndex(AGrid->model()->index(ARow, AColumn));
        QTest::keyClick(AGrid, Qt::Key_F2);
        QWidget* editor = QApplication::focusWidget();
        EXPECT_TRUE(editor && AGrid->viewport()->isAncestorOf(editor));
        return editor;
    }
    // Picks a type from the type cell's drop-down with the arrow keys and Enter.
    void ChooseType(QTableView* AGrid, int ARow, int AType)
    {
        auto* combo = qobject_cast<QComboBox*>(OpenCell(AGrid, ARow, TypeColumn));
        ASSERT_NE(combo, nullptr);
        const int target = combo->findData(QString::number(AType));
        ASSERT_GE(target, 0);
        while (combo->currentIndex() != target)
            QTest::keyClick(combo, combo->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
        const QPointer<QWidget> open(combo);
        QTest::keyClick(combo, Qt::Key_Return);
        VB_TRY_VERIFY(open.isNull());
    }

    // Types into the cell editor that has the focus, or opens one with F2.
    void TypeCell(const QString& AText, int ARow = -1, int AColumn = -1, QTableView* AGrid = nullptr)
    {
        if (ARow >= 0)
            OpenCell(AGrid ? AGrid : Params(), ARow, AColumn);
        QWidget* editor = QApplication::focusWidget();
        ASSERT_NE(editor, nullptr);
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClicks(editor, AText);
        const QPointer<QWidget> open(editor);
        QTest::keyClick(editor, Qt::Key_Return);
        VB_TRY_VERIFY(open.isNull());
    }
    // A new parameter row: name typed into the editor the add opens, then
    // its value (and type when given) typed into their cells.
    void AddParam(const QString& AName, const QString& AValue, int AType = 0)
    {
        Click("btnNewParam");
        TypeCell(AName);
        const int row = Frame()->CurParamTable().RecNo();
        if (AType)
            ChooseType(Params(), row, AType);
        TypeCell(AValue, row, ValueColumn);
        QTest::keyClick(Params(), Qt::Key_S, Qt::ControlModifier);
        SaveDelivered();
    }
    // Ctrl+S saves a moment later, through the delayed messages: waited for,
    // so the save can not land on a row the test goes on to type into.
    void SaveDelivered()
    {
        VB_TRY_VERIFY(DelayedMsgMngr().Count() == 0);
        QCoreApplication::sendPostedEvents();
    }
    // The text of the box that the step just taken showed after ABefore
    // others; a failure when it showed none.
    QString NextBox(TMsgBoxAnswerer& AAnswers, int ABefore)
    {
        if (!AAnswers.CameAfter(ABefore)) {
            ADD_FAILURE() << "no message box came";
            return QString();
        }
        return AAnswers.Boxes().at(ABefore).Text;
    }
    // Power(Base,Exponent) with its two parameters, run and saved as a user
    // formula; its id.
    qint64 SavePowerFormula(const QString& ABase, const QString& AExponent)
    {
        AddParam(QStringLiteral("Base"), ABase);
        AddParam(QStringLiteral("Exponent"), AExponent);
        Calc(QStringLiteral("Power(Base,Exponent)"));
        Click("btnSaveAsUserFml");
        return Int(QStringLiteral("select FN_EXPID from TB_USERFML where FN_PEXPID=0 and "
                                  "FC_EXPRESSION='Power(Base,Exponent)'"));
    }
    void Calc(const QString& AExpression)
    {
        Formula()->setFocus();
        QTest::keyClick(Formula(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(Formula(), Qt::Key_Backspace, Qt::ControlModifier);
        QTest::keyClicks(Formula(), AExpression);
        QTest::keyClick(Formula(), Qt::Key_Return);
    }
    // Chooses a recent formula from the formula box's drop-down.
    void PickRecent(int ARow)
    {
        QComboBox* box = Frame()->FormulaBox();
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Down, Qt::AltModifier);
        VB_TRY_VERIFY(box->view()->isVisible());
        box->view()->setCurrentIndex(box->model()->index(ARow, 0));
        QTest::keyClick(box->view(), Qt::Key_Return);
    }
    bool ResultIsRed() { return Result()->palette().color(QPalette::Text) == QColor(Qt::red); }
    QStringList Recent()
    {
        QStringList items;
        for (int i = 0; i < Frame()->FormulaBox()->count(); ++i)
            items.append(Frame()->FormulaBox()->itemText(i));
        return items;
    }

    TCalcKeys* Keys() { return Frame()->findChild<TCalcKeys*>(); }
    QTableView* Bits() { return Child<QTableView>("grdBits"); }
    QString BitCell(int ARow, int ACol) { return Bits()->model()->index(ARow, ACol).data().toString(); }
    void ClickCell(int ARow, int ACol)
    {
        const QRect rect = Bits()->visualRect(Bits()->model()->index(ARow, ACol));
        QTest::mouseClick(Bits()->viewport(), Qt::LeftButton, {}, rect.center());
    }

    std::unique_ptr<QWidget> FHost;
    TSuperCalcES* FSheet = nullptr;
};

TEST_F(CalcFrame, FormulaWithParametersRunsAndJoinsTheRecentList)
{
    TMsgBoxAnswerer answers;
    AddParam(QStringLiteral("Base"), QStringLiteral("2"));
    AddParam(QStringLiteral("Exponent"), QStringLiteral("10"));
    ASSERT_EQ(Frame()->CurParamTable().RecordCount(), 2);
    EXPECT_EQ(answers.Count(), 0);

    Calc(QStringLiteral("Power(Base,Exponent)"));
    EXPECT_EQ(Result()->text(), QStringLiteral("1024"));
    EXPECT_FALSE(ResultIsRed());
    EXPECT_EQ(Recent(), QStringList{QStringLiteral("Power(Base,Exponent)")});
    EXPECT_TRUE(FSheet->Modified());

    Calc(QStringLiteral("1+2"));
    EXPECT_EQ(Result()->text(), QStringLiteral("3"));
    // Typed keys reach the box, its edit's focus proxy, first; Enter there
    // runs the formula too.
    Formula()->setText(QStringLiteral("1+2"));
    Result()->clear();
    QTest::keyClick(Frame()->FormulaBox(), Qt::Key_Return);
    EXPECT_EQ(Result()->text(), QStringLiteral("3"));
    // A repeat differing in case moves the entry up and keeps its text.
    Calc(QStringLiteral("POWER(base,exponent)"));
    EXPECT_EQ(Result()->text(), QStringLiteral("1024"));
    EXPECT_EQ(Recent(), (QStringList{QStringLiteral("Power(Base,Exponent)"), QStringLiteral("1+2")}));
    EXPECT_EQ(answers.Count(), 0);

    // The list goes to the notebase with the sheet and comes back with a new one.
    FSheet->SaveContent();
    EXPECT_EQ(Int(QStringLiteral("select count(*) from TB_BLOB where FN_BLOBID=-35")), 1);
    Open();
    EXPECT_EQ(Recent(), (QStringList{QStringLiteral("Power(Base,Exponent)"), QStringLiteral("1+2")}));
    EXPECT_EQ(Frame()->CurParamTable().RecordCount(), 0);
    // Picking it from the drop-down brings its parameters back.
    PickRecent(0);
    VB_TRY_COMPARE(Frame()->CurParamTable().RecordCount(), 2);
    EXPECT_EQ(Formula()->text(), QStringLiteral("Power(Base,Exponent)"));
    Frame()->CurParamTable().First();
    EXPECT_EQ(Frame()->CurParamTable().FieldValue(QStringLiteral("FC_NAME")).toString(), QStringLiteral("Base"));
    Calc(QStringLiteral("Power(Base,Exponent)"));
    EXPECT_EQ(Result()->text(), QStringLiteral("1024"));

    // A damaged stored list leaves the calculator opening with an empty one.
    Exec(QStringLiteral("update TB_BLOB set FL_DATA=substr(FL_DATA, 1, length(FL_DATA) / 2) where FN_BLOBID=-35"));
    Open();
    ASSERT_NE(FSheet->Frame(), nullptr);
    EXPECT_TRUE(Recent().isEmpty());
    Calc(QStringLiteral("1+2"));
    EXPECT_EQ(Result()->text(), QStringLiteral("3"));
    EXPECT_EQ(Recent(), QStringList{QStringLiteral("1+2")});
    EXPECT_EQ(answers.Count(), 0);
}

// Enter computes what was typed, also when it begins a recent formula; the
// recent one is taken only when chosen from the drop-down.
TEST_F(CalcFrame, TypedPrefixOfARecentFormulaComputesWhatWasTyped)
{
    TMsgBoxAnswerer answers;
    const struct {
        const char* Recent;
        const char* Typed;
        const char* Shown;
    } cases[] = {
        {"1+2", "1", "1"},
        {"12*3", "12", "12"},
        {"-1 shr 1", "-1", "-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Typed);
        Calc(QString::fromLatin1(c.Recent));
        ASSERT_EQ(Recent().first(), QLatin1String(c.Recent));
        Calc(QString::fromLatin1(c.Typed));
        EXPECT_EQ(Formula()->text(), QLatin1String(c.Typed));
        EXPECT_EQ(Result()->text(), QLatin1String(c.Shown));
    }
    // A recent formula typed in other case and left is not taken for the
    // listed one, nor are its parameters.
    AddParam(QStringLiteral("x"), QStringLiteral("4"));
    Calc(QStringLiteral("Sqrt(x)"));
    Frame()->CurParamTable().EmptyTable();
    Formula()->setFocus();
    QTest::keyClick(Formula(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(Formula(), QStringLiteral("SQRT(X)"));
    Result()->setFocus();
    VB_TRY_VERIFY(Result()->hasFocus());
    EXPECT_EQ(Formula()->text(), QStringLiteral("SQRT(X)"));
    EXPECT_EQ(Frame()->CurParamTable().RecordCount(), 0);
    EXPECT_EQ(answers.Count(), 0);
}

// Every message box shown as the program shows it, a real modal box that
// takes the focus, answered with Enter once it is the active window; its
// text is recorded.
class TRealBoxes {
public:
    TRealBoxes()
    {
        FPresenter = SetMsgBoxPresenter(nullptr);
        SetMsgBoxPresenter(FPresenter);
        FPrevious = SetMsgBoxTestHook([this](const TMsgBoxRequest& ARequest) {
            Texts.append(ARequest.Text);
            OnNextDialog<QMessageBox>([](QMessageBox* ABox) {
                EXPECT_TRUE(QTest::qWaitForWindowActive(ABox, WaitGuardMs));
                QTest::keyClick(ABox, Qt::Key_Return);
            });
            return FPresenter(ARequest);
        });
    }
    ~TRealBoxes() { SetMsgBoxTestHook(FPrevious); }
    QStringList Texts;

private:
    TMsgBoxHandler FPresenter;
    TMsgBoxHandler FPrevious;
};

// Leaving the formula box computes with the parameters shown: a recent
// formula's stored parameters come only with a pick from its drop-down,
// not when the focus leaves a box that holds the same text for the grid,
// the "=" button or a message box.
TEST_F(CalcFrame, LeavingTheFormulaBoxKeepsTheParametersShown)
{
    TCalcLocaleScope english(Places[1].Locale);
    const QString area = QStringLiteral("PI*r*r");
    const QString areaOf3 = CalcValueText(CalcRun(QStringLiteral("PI*3*3"), {}).Value);
    const QString areaOf7 = CalcValueText(CalcRun(QStringLiteral("PI*7*7"), {}).Value);
    const auto rValue = [&] {
        Frame()->CurParamTable().First();
        return Frame()->CurParamTable().FieldValue(QStringLiteral("FC_VALUE")).toString();
    };
    // The recent list holds the area for r = 2 and the perimeter for r = 3,
    // which the grid shows; the window is the active one.
    const auto prepare = [&] {
        Open();
        FHost->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(FHost.get(), WaitGuardMs));
        AddParam(QStringLiteral("r"), QStringLiteral("2"));
        Calc(area);
        TypeCell(QStringLiteral("3"), 0, ValueColumn);
        Calc(QStringLiteral("2*PI*r"));
        ASSERT_EQ(Recent(), (QStringList{QStringLiteral("2*PI*r"), area}));
    };
    const auto typeArea = [&] {
        QTest::mouseClick(Formula(), Qt::LeftButton);
        VB_TRY_VERIFY(Formula()->hasFocus());
        QTest::keyClick(Formula(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(Formula(), area);
    };
    const auto clickGrid = [&] {
        const QRect cell = Params()->visualRect(Params()->model()->index(0, CaptionColumn));
        QTest::mouseClick(Params()->viewport(), Qt::LeftButton, {}, cell.center());
    };

    {
        SCOPED_TRACE("a click on =");
        TMsgBoxAnswerer answers;
        prepare();
        typeArea();
        Click("btnCalc");
        EXPECT_EQ(rValue(), QStringLiteral("3"));
        EXPECT_EQ(Result()->text(), areaOf3);
        EXPECT_EQ(answers.Count(), 0);
    }
    {
        SCOPED_TRACE("into the grid");
        TMsgBoxAnswerer answers;
        prepare();
        typeArea();
        clickGrid();
        VB_TRY_VERIFY(!Formula()->hasFocus());
        EXPECT_EQ(rValue(), QStringLiteral("3"));
        Formula()->setFocus();
        QTest::keyClick(Formula(), Qt::Key_Return);
        EXPECT_EQ(Result()->text(), areaOf3);
        EXPECT_EQ(answers.Count(), 0);
    }
    {
        SCOPED_TRACE("a refusal's message box");
        TMsgBoxAnswerer answers;
        prepare();
        TypeCell(QStringLiteral("1,5"), 0, ValueColumn);
        typeArea();
        TRealBoxes boxes;
        QTest::keyClick(Formula(), Qt::Key_Return);
        EXPECT_EQ(boxes.Texts, QStringList{MlsText(QStringLiteral("415\\ValidFloat"))});
        // the value just typed stays, and is refused again, not stored
        EXPECT_EQ(rValue(), QStringLiteral("1,5"));
        Click("btnSaveAsUserFml");
        EXPECT_EQ(boxes.Texts.size(), 2);
        EXPECT_EQ(rValue(), QStringLiteral("1,5"));
        EXPECT_EQ(Int(QStringLiteral("select count(*) from TB_USERFML")), 0);
    }
    {
        SCOPED_TRACE("a user formula applied from the library");
        TMsgBoxAnswerer answers;
        Exec(QStringLiteral("delete from TB_USERFML"));
        prepare();
        TypeCell(QStringLiteral("7"), 0, ValueColumn);
        Formula()->setText(area);
        Click("btnSaveAsUserFml");
        TypeCell(QStringLiteral("1"), 0, ValueColumn);
        ShowPage("pgcFormula", 1);
        Click("btnApplyUserFml");
        ASSERT_EQ(rValue(), QStringLiteral("7"));
        QTest::mouseClick(Formula(), Qt::LeftButton);
        VB_TRY_VERIFY(Formula()->hasFocus());
        Click("btnCalc");
        EXPECT_EQ(rValue(), QStringLiteral("7"));
        EXPECT_EQ(Result()->text(), areaOf7);
        EXPECT_EQ(answers.Count(), 0);
    }
    // A pick from the drop-down still brings the stored parameters.
    TMsgBoxAnswerer answers;
    TypeCell(QStringLiteral("1"), 0, ValueColumn);
    PickRecent(1);
    VB_TRY_COMPARE(rValue(), QStringLiteral("3"));
    EXPECT_EQ(Formula()->text(), QStringLiteral("2*PI*r"));
    EXPECT_EQ(answers.Count(), 0);
}

// Once a run is refused, no earlier result stands beside the new formula as
// if it were its result: the result box and the bit view are emptied.
TEST_F(CalcFrame, ARefusedRunLeavesNoEarlierResult)
{
    TCalcLocaleScope english(Places[1].Locale);
    const struct {
        const char* Name;
        const char* Value;  // of parameter x; null: none
        int Type;
        const char* Formula;
        const char* Box;
    } cases[] = {
        {"a float that does not read", "1,5", 2, "x*2", "415\\ValidFloat"},
        {"an empty value", "", 2, "x*2", "415\\ValidFloat"},
        {"a bad integer", "1.5", 1, "x*2", "415\\ValidInt"},
        {"a bad date", "2014-05-25 13:59", 9, "x", "415\\ValidDate"},
        {"no formula", nullptr, 0, "", "415\\InputExp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Open();
        TMsgBoxAnswerer answers;
        Calc(QStringLiteral("3+4"));
        ASSERT_EQ(Result()->text(), QStringLiteral("7"));
        ASSERT_EQ(BitCell(7, 8), QStringLiteral("1"));
        if (c.Value)
            AddParam(QStringLiteral("x"), QString::fromLatin1(c.Value), c.Type);
        ASSERT_EQ(answers.Count(), 0);
        Calc(QString::fromLatin1(c.Formula));
        EXPECT_EQ(NextBox(answers, 0), MlsText(QString::fromLatin1(c.Box)));
        EXPECT_EQ(Result()->text(), QString());
        EXPECT_EQ(BitCell(7, 8), QString());
        EXPECT_EQ(Keys()->WordSize(), 0);
    }
}

// At the width the Utility page gives the calculator, a long result is shown
// whole from its first character, its hint holds it and it copies whole.
TEST_F(CalcFrame, LongResultsAreShownWholeInTheResultBox)
{
    TMsgBoxAnswerer answers;
    FSheet->parentWidget()->resize(730, 600);
    FHost->resize(730, 600);
    const struct {
        const char* Formula;
        const char* Start;
    } cases[] = {
        {"Power(2,10)*Pi", "3216.99"},
        {"-Power(10,300)*Pi", "-3.14159"},
        {"1/3", "0.333"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Formula);
        Calc(QString::fromLatin1(c.Formula));
        const QString text = Result()->text();
        ASSERT_TRUE(text.startsWith(QLatin1String(c.Start))) << text.toStdString();
        EXPECT_GE(text.size(), 15);
        EXPECT_EQ(Result()->toolTip(), text);
        EXPECT_EQ(Result()->cursorPosition(), 0);
        // Moving the cursor to the end scrolls a clipped text; a text that
        // fits keeps its start where it was.
        const auto cursor = [this] { return Result()->inputMethodQuery(Qt::ImCursorRectangle).toRect(); };
        const int start = cursor().center().x();
        Result()->setCursorPosition(text.size());
        const int end = cursor().center().x();
        EXPECT_NEAR(end - Result()->fontMetrics().horizontalAdvance(text), start, 1);
        EXPECT_LE(cursor().right(), Result()->contentsRect().right());

        QApplication::clipboard()->clear();
        QTest::mouseClick(Child<QToolButton>("btnCopyRstToCP"), Qt::LeftButton);
        EXPECT_EQ(QApplication::clipboard()->text(), text);
    }
    // A failed run's message is read in the hint as well.
    Calc(QStringLiteral("Nobody+1"));
    EXPECT_TRUE(ResultIsRed());
    EXPECT_FALSE(Result()->text().isEmpty());
    EXPECT_EQ(Result()->toolTip(), Result()->text());
    EXPECT_EQ(answers.Count(), 0);
}

// Each result is shown in the program's own text: 15 significant digits with
// "." decimals, True/False, INF, an array's elements, dates as written; the
// copy and the buffer take the same text. So it is under a comma-decimal
// locale and in time zones with daylight saving.
TEST_F(CalcFrame, ResultsAreShownInTheProgramsOwnText)
{
    TMsgBoxAnswerer answers;
    AddParam(QStringLiteral("When"), QStringLiteral("2014-03-30 02:30:00"), 9);
    struct TCase {
        const char* Formula;
        const char* Shown;
        bool Red;
    };
    const TCase cases[] = {
        {"0.1+0.2", "0.3", false},
        {"Tan(PI/4)", "1", false},
        {"100000/1", "100000", false},
        {"Power(10,6)", "1000000", false},
        {"Round(1.005,2)", "1.01", false},
        {"Round(2.5,1)", "2.5", false},
        {"1/3", "0.333333333333333", false},
        {"-1.5e-7", "-1.5e-07", false},
        {"MaxComp", "9223372036854775807", false},
        {"Infinity", "INF", false},
        {"1=1", "True", true},
        {"1>1", "False", true},
        {"[1,2,3]", "[1, 2, 3]", true},
        {"IncDay('2014-05-25',-1)", "2014-05-24", true},
        {"IncDay('2014-05-25 13:59:45',0)", "2014-05-25 13:59:45", true},
        {"IncDay('2014-03-29 02:30:00',1)", "2014-03-30 02:30:00", true},
        {"IncDay('2014-03-08 02:30:00',1)", "2014-03-09 02:30:00", true},
        {"When", "2014-03-30 02:30:00", true},
        {"IncDay(When,-1)", "2014-03-29 02:30:00", true},
        {"Round(-1.25,1)", "-1.3", false},
        {"Round(-0.125,2)", "-0.13", false},
        {"LogN(10,1000)", "3", false},
        {"LogN(10,1000)=3", "True", true},
        {"$0123456789ABCDEF", "81985529216486895", false},
        {"FloatToStr(2.5)", "2.5", false},  // a text that reads as a number
    };
    const struct {
        const char* Zone;
        QLocale Locale;
    } places[] = {
        {nullptr, QLocale()},
        {"Europe/Berlin", QLocale(QLocale::German, QLocale::Germany)},
        {"America/New_York", QLocale(QLocale::French, QLocale::France)},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.Zone ? place.Zone : "as started");
        std::optional<TCalcZoneScope> zone;
        if (place.Zone) {
            zone.emplace(place.Zone);
            ASSERT_NE(QDateTime(QDate(2014, 7, 1), QTime(12, 0)).offsetFromUtc(), 0);
        }
        TCalcLocaleScope locale(place.Locale);
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Formula);
            Calc(QString::fromLatin1(c.Formula));
            EXPECT_EQ(Result()->text(), QLatin1String(c.Shown));
            EXPECT_EQ(ResultIsRed(), c.Red);
            QApplication::clipboard()->clear();
            QTest::mouseClick(Child<QToolButton>("btnCopyRstToCP"), Qt::LeftButton);
            EXPECT_EQ(QApplication::clipboard()->text(), QLatin1String(c.Shown));
        }
        Click("btnBufClear");
        Calc(QStringLiteral("0.1+0.2"));
        Click("btnBufStore");
        EXPECT_EQ(Child<QLineEdit>("edtBuffer")->text(), QStringLiteral("0.3"));
        EXPECT_EQ(Keys()->Buffer(), 0.3);
    }
    EXPECT_EQ(answers.Count(), 0);
}

// Every shown column of the calculator's grids is at least as wide as its
// caption, in English and in Chinese, also after a grid's table is re-read.
TEST_F(CalcFrame, GridColumnsAreAsWideAsTheirCaptionsInEachLanguage)
{
    TComResScope comRes;
    TMsgBoxAnswerer answers;
    for (const int lcid : {1033, 2052}) {
        SCOPED_TRACE(lcid);
        TUiTexts texts(lcid);
        Open();
        ShowPage("pgcFormula", 1);
        ShowPage("pgcFormula", 2);
        ShowPage("pgcFormula", 0);
        // Saving a formula re-reads the user library's grid.
        SavePowerFormula(QStringLiteral("2"), QStringLiteral("10"));
        for (const char* name : {"grdCurParam", "grdUserFml", "grdUserParam", "grdSysParam", "grdSysFml"})
            ExpectColumnsFitCaptions(Child<QAbstractItemView>(name), name);
    }
    FHost.reset();
}

TEST_F(CalcFrame, RunErrorsShowRedAndBadInputStopsBeforeTheRun)
{
    TMsgBoxAnswerer answers;
    Calc(QStringLiteral("7"));
    ASSERT_EQ(Recent().size(), 1);

    const struct {
        const char* Expression;
        const char* Code;
    } runErrors[] = {
        {"1 div 0", "415\\CalcDivByZero"},
        {"Nobody+1", "415\\CalcUnknownName"},
    };
    for (const auto& c : runErrors) {
        SCOPED_TRACE(c.Expression);
        Calc(QString::fromLatin1(c.Expression));
        EXPECT_TRUE(ResultIsRed());
        EXPECT_TRUE(Result()->text().startsWith(MlsText(QString::fromLatin1(c.Code)).section(u'%', 0, 0)))
            << Result()->text().toStdString();
        EXPECT_EQ(Recent().size(), 1);
    }
    EXPECT_EQ(answers.Count(), 0);
    // A number typed into the result box turns it back to the default colour.
    Result()->setFocus();
    QTest::keyClick(Result(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(Result(), QStringLiteral("12.5"));
    EXPECT_FALSE(ResultIsRed());
    // A text result is shown in red too.
    Calc(QStringLiteral("'abc'"));
    EXPECT_EQ(Result()->text(), QStringLiteral("abc"));
    EXPECT_TRUE(ResultIsRed());

    // An empty formula and a parameter that does not convert are warned
    // about, and no earlier result stays beside the formula.
    Calc(QStringLiteral("   "));
    ASSERT_EQ(answers.Count(), 1);
    EXPECT_EQ(answers.Boxes().last().Text, MlsText(QStringLiteral("415\\InputExp")));
    AddParam(QStringLiteral("Base"), QStringLiteral("two"));
    Calc(QStringLiteral("Base*2"));
    ASSERT_EQ(answers.Count(), 2);
    EXPECT_EQ(answers.Boxes().last().Text, MlsText(QStringLiteral("415\\ValidFloat")));
    AddParam(QStringLiteral("When"), QStringLiteral("2014-05-25 13:59"), 9);
    TypeCell(QStringLiteral("2"), 0, ValueColumn);
    Calc(QStringLiteral("When"));
    ASSERT_EQ(answers.Count(), 3);
    EXPECT_EQ(answers.Boxes().last().Text, MlsText(QStringLiteral("415\\ValidDate")));
    EXPECT_EQ(Result()->text(), QString());
    EXPECT_EQ(Recent().size(), 2);
}

TEST_F(CalcFrame, ParameterNamesAreCheckedBeforeTheRowIsKept)
{
    TMsgBoxAnswerer answers;
    AddParam(QStringLiteral("Base"), QStringLiteral("1"));
    Click("btnNewParam");
    const struct {
        const char* Typed;
        const char* Message;
    } refused[] = {{"1abc", "415\\IdtfRule"},      {"a-b", "415\\IdtfRule"},
                   {"mod", "415\\IdtfReserved"},   {"Div", "415\\IdtfReserved"},
                   {"PI", "415\\IdtfReserved"},    {"True", "415\\IdtfReserved"},
                   {"Sqrt", "415\\IdtfReserved"},  {"BASE", "415\\ParamNameUni"}};
    bool first = true;
    for (const auto& r : refused) {
        SCOPED_TRACE(r.Typed);
        const int before = answers.Count();
        TypeCell(QString::fromLatin1(r.Typed), first ? -1 : Frame()->CurParamTable().RecNo(), 1);
        first = false;
        EXPECT_EQ(NextBox(answers, before), MlsText(QString::fromLatin1(r.Message)));
        EXPECT_TRUE(Frame()->CurParamTable().IsEditing());
    }
    TypeCell(QStringLiteral("_Base2"), Frame()->CurParamTable().RecNo(), 1);
    EXPECT_FALSE(Frame()->CurParamTable().IsEditing());
    EXPECT_EQ(Frame()->CurParamTable().RecordCount(), 2);

    // Deleting asks first; No keeps the row.
    answers.Queue(mrNo);
    Click("btnDelParam");
    EXPECT_EQ(Frame()->CurParamTable().RecordCount(), 2);
    answers.Queue(mrYes);
    Click("btnDelParam");
    EXPECT_EQ(Frame()->CurParamTable().RecordCount(), 1);
    EXPECT_EQ(answers.Boxes().last().Text, MlsText(QStringLiteral("415\\DelCurParam")));
}

// A refused name is told once: saving the row again, adding another or
// calculating leads back to the name's cell instead of a second box; a new
// name, or a new row, is checked afresh.
TEST_F(CalcFrame, ARefusedParameterNameIsToldOnce)
{
    TMsgBoxAnswerer answers;
    Calc(QStringLiteral("7"));
    Click("btnNewParam");
    TypeCell(QStringLiteral("mod"));
    ASSERT_EQ(NextBox(answers, 0), MlsText(QStringLiteral("415\\IdtfReserved")));
    const auto nameCellOpen = [&] {
        QWidget* focus = QApplication::focusWidget();
        return focus && Params()->viewport()->isAncestorOf(focus) && Params()->currentIndex().column() == NameColumn;
    };
    const std::function<void()> keepAgain[] = {
        [&] {
            QTest::keyClick(Params(), Qt::Key_S, Qt::ControlModifier);
            SaveDelivered();
        },
        [&] { Click("btnNewParam"); },
        [&] { Calc(QStringLiteral("8")); },
    };
    for (const auto& keep : keepAgain) {
        Formula()->setFocus();
        keep();
        VB_TRY_VERIFY(nameCellOpen());
        EXPECT_EQ(answers.Count(), 1);
        EXPECT_TRUE(Frame()->CurParamTable().IsEditing());
        EXPECT_EQ(Frame()->CurParamTable().RecordCount(), 1);
    }
    // The calculation stopped by the refusal says so where its result would be.
    EXPECT_EQ(Result()->text(), MlsText(QStringLiteral("415\\IdtfReserved")));
    EXPECT_TRUE(ResultIsRed());
    // Another refused name is news.
    TypeCell(QStringLiteral("Sqrt"));
    EXPECT_EQ(NextBox(answers, 1), MlsText(QStringLiteral("415\\IdtfReserved")));
    // So is the same name in a new row once the refused one is given up.
    answers.Queue(mrYes);
    Click("btnDelParam");
    EXPECT_EQ(NextBox(answers, 2), MlsText(QStringLiteral("415\\DelCurParam")));
    EXPECT_FALSE(Frame()->CurParamTable().IsEditing());
    EXPECT_EQ(Frame()->CurParamTable().RecordCount(), 0);
    Click("btnNewParam");
    TypeCell(QStringLiteral("Sqrt"));
    EXPECT_EQ(NextBox(answers, 3), MlsText(QStringLiteral("415\\IdtfReserved")));
    TypeCell(QStringLiteral("Root"), Frame()->CurParamTable().RecNo(), NameColumn);
    EXPECT_FALSE(Frame()->CurParamTable().IsEditing());
    EXPECT_EQ(answers.Count(), 4);
}

// Once a refused name was told, Enter, "=" and Check stop without a second
// box; the result box then shows the refusal, never the result of the
// formula before beside the new one.
TEST_F(CalcFrame, ARefusalToldBeforeShowsInTheResultBoxWhenItStopsARun)
{
    const std::function<void()> triggers[] = {
        [this] { QTest::keyClick(Formula(), Qt::Key_Return); },
        [this] { Click("btnCalc"); },
        [this] { Click("btnCheckParam"); },
    };
    for (const auto& trigger : triggers) {
        SCOPED_TRACE(&trigger - triggers);
        Open();
        TMsgBoxAnswerer answers;
        Calc(QStringLiteral("3+4"));
        ASSERT_EQ(Result()->text(), QStringLiteral("7"));
        ASSERT_EQ(Keys()->WordSize(), 1);
        Click("btnNewParam");
        TypeCell(QStringLiteral("mod"));
        ASSERT_EQ(NextBox(answers, 0), MlsText(QStringLiteral("415\\IdtfReserved")));
        Formula()->setFocus();
        QTest::keyClick(Formula(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(Formula(), QStringLiteral("2*3"));
        trigger();
        EXPECT_EQ(Result()->text(), MlsText(QStringLiteral("415\\IdtfReserved")));
        EXPECT_TRUE(ResultIsRed());
        EXPECT_EQ(Keys()->WordSize(), 0);
        EXPECT_EQ(answers.Count(), 1);
        // the name's cell is open again, and a good name lets the run through
        VB_TRY_VERIFY(Params()->viewport()->isAncestorOf(QApplication::focusWidget()));
        TypeCell(QStringLiteral("m"));
        TypeCell(QStringLiteral("1"), 0, ValueColumn);
        Calc(QStringLiteral("2*3"));
        EXPECT_EQ(Result()->text(), QStringLiteral("6"));
        EXPECT_FALSE(ResultIsRed());
        EXPECT_EQ(answers.Count(), 1);
    }
    FHost.reset();
}

// A name refused today may come with a recent formula stored before: the
// formula still loads, and the run stops with the refusal instead of
// silently using the constant of that name.
TEST_F(CalcFrame, AStoredParameterWithARefusedNameStopsTheRun)
{
    TMsgBoxAnswerer answers;
    TCalcParam pi;
    pi.Name = QStringLiteral("PI");
    pi.Value = QStringLiteral("3");
    Frame()->MruList().Add(QStringLiteral("PI*2"), {pi});
    FSheet->SaveContent();
    Open();
    ASSERT_EQ(Recent(), QStringList{QStringLiteral("PI*2")});
    PickRecent(0);
    VB_TRY_COMPARE(Frame()->CurParamTable().RecordCount(), 1);
    EXPECT_FALSE(Frame()->CurParamTable().IsEditing());
    EXPECT_EQ(answers.Count(), 0);
    QTest::keyClick(Formula(), Qt::Key_Return);
    EXPECT_EQ(NextBox(answers, 0), MlsText(QStringLiteral("415\\IdtfReserved")));
    EXPECT_TRUE(Result()->text().isEmpty());
}

// A float parameter means the same number under every locale: the program's
// "." form (also a result copied from the result box) always, the locale's
// decimal sign where it has another, group separators never.
TEST_F(CalcFrame, FloatParametersReadAlikeUnderEveryLocale)
{
    const struct {
        const char* Name;
        QLocale Locale;
        const char* CommaShown;  // x*8 with x typed as "1,5"; null: refused
    } places[] = {
        {"C", QLocale::c(), nullptr},
        {"de_DE", QLocale(QLocale::German, QLocale::Germany), "12"},
        {"fr_FR", QLocale(QLocale::French, QLocale::France), "12"},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.Name);
        TCalcLocaleScope locale(place.Locale);
        Open();
        TMsgBoxAnswerer answers;
        AddParam(QStringLiteral("x"), QStringLiteral("0.125"));
        Calc(QStringLiteral("x*8"));
        EXPECT_EQ(Result()->text(), QStringLiteral("1"));
        // a result copied into the value reads as the result
        Calc(QStringLiteral("1/8"));
        TypeCell(Result()->text(), 0, ValueColumn);
        Calc(QStringLiteral("x*8"));
        EXPECT_EQ(Result()->text(), QStringLiteral("1"));
        const struct {
            const char* Typed;
            const char* Shown;
        } typed[] = {{"1,5", place.CommaShown}, {"1.234,5", nullptr}, {"1 234", nullptr}};
        for (const auto& t : typed) {
            SCOPED_TRACE(t.Typed);
            const int before = answers.Count();
            TypeCell(QString::fromLatin1(t.Typed), 0, ValueColumn);
            Calc(QStringLiteral("x*8"));
            if (t.Shown) {
                EXPECT_EQ(Result()->text(), QLatin1String(t.Shown));
                EXPECT_EQ(answers.Count(), before);
            } else {
                EXPECT_EQ(NextBox(answers, before), MlsText(QStringLiteral("415\\ValidFloat")));
            }
        }
    }
    FHost.reset();
}

TEST_F(CalcFrame, UserFormulasAreSavedAppliedAndDeleted)
{
    TMsgBoxAnswerer answers;
    const qint64 id = SavePowerFormula(QStringLiteral("3"), QStringLiteral("2"));
    EXPECT_EQ(answers.Count(), 0);
    ASSERT_NE(id, 0);
    EXPECT_EQ(Int(QStringLiteral("select count(*) from TB_USERFML where FN_PEXPID=?"), {id}), 2);
    EXPECT_EQ(Int(QStringLiteral("select FN_SIBORD from TB_USERFML where FN_PEXPID=? and FC_EXPRESSION='Exponent'"),
                  {id}),
              20);

    // Saving the same expression again asks; No leaves the stored parameters.
    AddParam(QStringLiteral("Extra"), QStringLiteral("1"));
    answers.Queue(mrNo);
    Click("btnSaveAsUserFml");
    ASSERT_EQ(answers.Count(), 1);
    EXPECT_EQ(answers.Boxes().last().Text, MlsText(QStringLiteral("415\\UpdUsrExp")));
    EXPECT_EQ(Int(QStringLiteral("select count(*) from TB_USERFML where FN_PEXPID=?"), {id}), 2);
    answers.Queue(mrYes);
    Click("btnSaveAsUserFml");
    EXPECT_EQ(Int(QStringLiteral("select count(*) from TB_USERFML where FN_PEXPID=?"), {id}), 3);
    EXPECT_EQ(Int(QStringLiteral("select count(*) from TB_USERFML where FN_PEXPID=0")), 1);

    // The library page applies it: the formula and its parameters replace the current ones.
    Calc(QStringLiteral("1+1"));
    auto* pages = Child<QTabWidget>("pgcFormula");
    QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(1).center());
    auto* library = Child<QTableView>("grdUserFml");
    ASSERT_EQ(library->model()->rowCount(), 1);
    EXPECT_EQ(Child<QTableView>("grdUserParam")->model()->rowCount(), 3);
    const QRect cell = library->visualRect(library->model()->index(0, 1));
    QTest::mouseClick(library->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(library->viewport(), Qt::LeftButton, {}, cell.center());
    VB_TRY_COMPARE(Formula()->text(), QStringLiteral("Power(Base,Exponent)"));
    EXPECT_EQ(Frame()->CurParamTable().RecordCount(), 3);
    Calc(QStringLiteral("Power(Base,Exponent)"));
    EXPECT_EQ(Result()->text(), QStringLiteral("9"));

    const int asked = answers.Count();
    answers.Queue(mrYes);
    Click("btnDelUserFml");
    EXPECT_EQ(answers.Count(), asked + 1);
    EXPECT_EQ(answers.Boxes().last().Text, MlsText(QStringLiteral("415\\DelUsrExp")));
    EXPECT_EQ(Int(QStringLiteral("select count(*) from TB_USERFML")), 0);
    EXPECT_EQ(library->model()->rowCount(), 0);
}

// A user formula keeps its float values only in the "." form: one that does
// not read under the user's locale is refused before anything is stored, as
// kept as typed it would read as another number under another locale.
TEST_F(CalcFrame, SavedUserFormulasKeepOnlyValuesThatRead)
{
    const TPlaceCase cases[] = {
        {"1,234", {Refused, Refused, "1.234", "1.234", "1.234"}},
        {"1.234,5", {Refused, Refused, Refused, Refused, Refused}},
        {"0.125", {"0.125", "0.125", "0.125", "0.125", "0.125"}},
        {"1e-400", {"1e-400", "1e-400", "1e-400", "1e-400", "1e-400"}},
        {"ten", {Refused, Refused, Refused, Refused, Refused}},
        {"", {"", "", "", "", ""}},  // a value still to be given
    };
    for (int place = 0; place < 5; ++place) {
        SCOPED_TRACE(Places[place].Name);
        TCalcLocaleScope locale(Places[place].Locale);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Typed);
            Open();
            Exec(QStringLiteral("delete from TB_USERFML"));
            TMsgBoxAnswerer answers;
            AddParam(QStringLiteral("x"), QString::fromLatin1(c.Typed));
            Formula()->setFocus();
            QTest::keyClicks(Formula(), QStringLiteral("x*8"));
            Click("btnSaveAsUserFml");
            if (!c.Result[place]) {
                EXPECT_EQ(NextBox(answers, 0), MlsText(QStringLiteral("415\\ValidFloat")));
                EXPECT_EQ(Int(QStringLiteral("select count(*) from TB_USERFML")), 0);
                continue;
            }
            EXPECT_EQ(answers.Count(), 0);
            EXPECT_EQ(TSQLDataBaseHelper::QueryValue(DB(), QStringLiteral("select FC_VALUE from TB_USERFML where "
                                                                          "FN_PEXPID<>0 and FC_EXPRESSION='x'"))
                          .toString(),
                      QLatin1String(c.Result[place]));
        }
    }

    // A value typed into the library's parameter grid is refused alike.
    TCalcLocaleScope english(Places[1].Locale);
    Open();
    Exec(QStringLiteral("delete from TB_USERFML"));
    TMsgBoxAnswerer answers;
    AddParam(QStringLiteral("x"), QStringLiteral("2"));
    Formula()->setFocus();
    QTest::keyClicks(Formula(), QStringLiteral("x*8"));
    Click("btnSaveAsUserFml");
    ShowPage("pgcFormula", 1);
    auto* params = Child<QTableView>("grdUserParam");
    ASSERT_EQ(params->model()->rowCount(), 1);
    TypeCell(QStringLiteral("1,234"), 0, ValueColumn, params);
    EXPECT_EQ(NextBox(answers, 0), MlsText(QStringLiteral("415\\ValidFloat")));
    const QString stored = QStringLiteral("select FC_VALUE from TB_USERFML where FN_PEXPID<>0");
    EXPECT_EQ(TSQLDataBaseHelper::QueryValue(DB(), stored).toString(), QStringLiteral("2"));
    TypeCell(QStringLiteral("1.5"), 0, ValueColumn, params);
    EXPECT_EQ(TSQLDataBaseHelper::QueryValue(DB(), stored).toString(), QStringLiteral("1.5"));
    EXPECT_EQ(answers.Count(), 1);
    FHost.reset();
}

TEST_F(CalcFrame, SystemFormulasInsertCallsAndAddFreeParameterNames)
{
    TComResScope comRes;
    TMsgBoxAnswerer answers;

    auto* pages = Child<QTabWidget>("pgcFormula");
    QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(2).center());
    auto* tree = Child<QTreeView>("grdSysFml");
    ASSERT_NE(tree->model(), nullptr);
    const auto find = [&](const QString& AIdentifier) {
        for (int column = 0; column < tree->model()->columnCount(); ++column) {
            const QModelIndexList hits = tree->model()->match(tree->model()->index(0, column), Qt::DisplayRole,
                                                              AIdentifier, 1, Qt::MatchExactly | Qt::MatchRecursive);
            if (!hits.isEmpty())
                return hits.first();
        }
        return QModelIndex();
    };
    const QModelIndex identifierColumn = find(QStringLiteral("Power"));
    ASSERT_TRUE(identifierColumn.isValid());
    const auto apply = [&](const QString& AIdentifier) {
        const QModelIndex at = find(AIdentifier);
        tree->scrollTo(at);
        const QRect cell = tree->visualRect(at);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, cell.center());
    };

    apply(QStringLiteral("Power"));
    VB_TRY_COMPARE(Formula()->text(), QStringLiteral("Power(Base,Exponent)"));
    VB_TRY_COMPARE(Child<QTableView>("grdSysParam")->model()->rowCount(), 2);
    Formula()->clear();
    apply(QStringLiteral("Power"));
    VB_TRY_COMPARE(Formula()->text(), QStringLiteral("Power(Base1,Exponent1)"));
    EXPECT_EQ(Frame()->CurParamTable().RecordCount(), 4);
    Formula()->clear();
    apply(QStringLiteral("Sum"));
    VB_TRY_COMPARE(Formula()->text(), QStringLiteral("Sum([])"));
    EXPECT_EQ(Frame()->CurParamTable().RecordCount(), 4);
    EXPECT_EQ(answers.Count(), 0);

    // A category is no formula: applying it does nothing.
    Formula()->clear();
    tree->setCurrentIndex(tree->model()->index(0, identifierColumn.column()));
    QTest::mouseClick(Child<QPushButton>("btnApplySysFml"), Qt::LeftButton);
    EXPECT_EQ(Formula()->text(), QString());
    FHost.reset();
}

// Categories stand out in bold; typing into the filter row keeps the formulas
// whose caption or identifier holds the text, or whose category's does.
TEST_F(CalcFrame, SystemFormulaTreeShowsCategoriesBoldAndFiltersAsTyped)
{
    TComResScope comRes;
    TMsgBoxAnswerer answers;
    ShowPage("pgcFormula", 2);
    auto* tree = Child<QTreeView>("grdSysFml");
    QAbstractItemModel* model = tree->model();
    int captionColumn = -1, identColumn = -1;
    for (int column = 0; column < model->columnCount(); ++column) {
        const QString header = model->headerData(column, Qt::Horizontal).toString();
        if (header == MlsText(QStringLiteral("415\\FmlCaption")))
            captionColumn = column;
        else if (header == MlsText(QStringLiteral("415\\FC_IDENTIFIER")))
            identColumn = column;
    }
    ASSERT_GE(captionColumn, 0);
    ASSERT_GE(identColumn, 0);
    // category caption -> the identifiers of its formulas, as shown
    const auto shown = [&] {
        QMap<QString, QStringList> rows;
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex category = model->index(r, 0);
            QStringList& formulas = rows[model->index(r, captionColumn).data().toString()];
            for (int f = 0; f < model->rowCount(category); ++f)
                formulas.append(model->index(f, identColumn, category).data().toString());
        }
        return rows;
    };
    const QMap<QString, QStringList> all = shown();
    ASSERT_GE(all.size(), 2);
    // categories hold their formulas
    ASSERT_TRUE(all.value(QStringLiteral("Math Formula")).contains(QStringLiteral("Power")));
    for (int r = 0; r < model->rowCount(); ++r) {
        const QModelIndex category = model->index(r, 0);
        EXPECT_TRUE(model->index(r, captionColumn).data(Qt::FontRole).value<QFont>().bold()) << r;
        EXPECT_TRUE(model->index(r, identColumn).data(Qt::FontRole).value<QFont>().bold()) << r;
        for (int f = 0; f < model->rowCount(category); ++f)
            EXPECT_FALSE(model->index(f, captionColumn, category).data(Qt::FontRole).value<QFont>().bold());
    }

    auto* filter = Child<QLineEdit>("edtSysFmlFilter");
    EXPECT_EQ(filter->placeholderText(), MlsText(QStringLiteral("415\\FmlFilter")));
    filter->setFocus();
    QTest::keyClicks(filter, QStringLiteral("incDAY"));
    QMap<QString, QStringList> rows = shown();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first(), QStringList{QStringLiteral("IncDay")});
    EXPECT_TRUE(tree->isExpanded(model->index(0, 0)));
    // Applied from the filtered tree, the formula is the one shown.
    const QModelIndex incDay = model->index(0, identColumn, model->index(0, 0));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(incDay).center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(incDay).center());
    VB_TRY_VERIFY(Formula()->text().startsWith(QLatin1String("IncDay(")));
    // A caption's word finds its formula too.
    QTest::keyClick(filter, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(filter, QStringLiteral("POWER"));
    rows = shown();
    ASSERT_EQ(rows.size(), 1) << rows.keys().join(u'|').toStdString();
    EXPECT_TRUE(rows.first().contains(QStringLiteral("Power")));
    EXPECT_FALSE(rows.first().contains(QStringLiteral("Sum")));

    // A category's caption keeps all of its formulas.
    const QString category = all.lastKey();
    QTest::keyClick(filter, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(filter, category);
    rows = shown();
    ASSERT_TRUE(rows.contains(category));
    EXPECT_EQ(rows.value(category), all.value(category));
    // Nothing matching shows nothing; an emptied filter shows everything.
    QTest::keyClick(filter, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(filter, QStringLiteral("no such formula"));
    EXPECT_EQ(model->rowCount(), 0);
    QTest::keyClick(filter, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(filter, Qt::Key_Delete);
    EXPECT_EQ(shown(), all);
    EXPECT_EQ(answers.Count(), 0);
    FHost.reset();
}

} // namespace

TEST_F(CalcFrame, InputKeysInsertTheirTextsAndWrapTheSelection)
{
    struct TCase {
        const char* Button;
        QString Expected;
    };
    const TCase cases[] = {
        {"btnNum7", "x7"},          {"btnMod", "x mod "},         {"btnIntDiv", "x div "},
        {"btnSqr", " Sqr(x)"},      {"btnLog", " Log(x)"},        {"btnArray", "x[1,2,3]"},
        {"btnPi", "x3.14159265"},   {"btnBracket", "x( )"},       {"btnMulti", "x * "},
    };
    for (const TCase& c : cases) {
        Formula()->setText(QStringLiteral("x"));
        // Wrapping keys take the selection as their argument; the others insert after it.
        if (c.Expected.startsWith(u' '))
            Formula()->selectAll();
        else
            Formula()->setCursorPosition(1);
        Click(c.Button);
        EXPECT_EQ(Formula()->text(), c.Expected) << c.Button;
    }
    Formula()->clear();
    Click("btnDateTime");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^'\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d'$"))
                    .match(Formula()->text())
                    .hasMatch())
        << Formula()->text().toStdString();
}

TEST_F(CalcFrame, BitViewShowsTogglesShiftsAndCopiesTheIntegerResult)
{
    struct TStep {
        int Row, Col;  // a cell to click, or a button when Button is set
        const char* Button;
    };
    struct TCase {
        const char* Expression;
        QList<TStep> Steps;
        QString Result;
        int WordSize;
    };
    const TStep shr{0, 0, "btnShr1Bit"}, shl{0, 0, "btnShl1Bit"}, negate{0, 0, "btnNotAll"};
    const TStep ws1{7, 0, nullptr}, ws2{6, 0, nullptr}, ws4{4, 0, nullptr};
    const TCase cases[] = {
        {"200", {}, "200", 2},
        {"-2", {shr}, "-1", 1},
        {"-2", {ws4, shr}, "2147483647", 4},
        {"127", {shl}, "-2", 1},
        {"0", {ws4, negate}, "-1", 4},
        {"300", {ws2}, "300", 2},
        {"300", {ws1}, "44", 1},
        {"4", {{7, 8, nullptr}}, "5", 1},         // bit 0 toggled on
        {"4", {{6, 8, nullptr}}, "4", 1},         // bit 8 lies outside one byte
        {"-128", {ws2, shr}, "-64", 2},
    };
    for (const TCase& c : cases) {
        Calc(QString::fromLatin1(c.Expression));
        for (const TStep& step : c.Steps) {
            if (step.Button)
                Click(step.Button);
            else
                ClickCell(step.Row, step.Col);
        }
        EXPECT_EQ(Result()->text(), c.Result) << c.Expression;
        EXPECT_EQ(Keys()->WordSize(), c.WordSize) << c.Expression;
        EXPECT_EQ(Keys()->IntValue(), c.Result.toLongLong()) << c.Expression;
    }

    Calc(QStringLiteral("-1"));
    ASSERT_EQ(Result()->text(), QStringLiteral("-1"));
    ASSERT_EQ(Keys()->IntValue(), -1);
    EXPECT_EQ(BitCell(7, TCalcBitModel::colHex), QStringLiteral("FF"));
    EXPECT_EQ(BitCell(6, TCalcBitModel::colHex), QString());
    for (int col = 1; col <= 8; ++col)
        EXPECT_EQ(BitCell(7, col), QStringLiteral("1"));
    EXPECT_EQ(BitCell(6, 8), QString());

    Calc(QStringLiteral("255"));
    Click("btnCopyHex");
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("$00FF"));
    Calc(QStringLiteral("5"));
    Click("btnCopyBin");
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("00000101"));

    // A value no 64-bit integer holds empties the view, and the bit keys then do nothing.
    Frame()->ShowResult(QVariant(1e300), -1, false);
    EXPECT_EQ(Keys()->WordSize(), 0);
    Click("btnNotAll");
    EXPECT_EQ(Keys()->WordSize(), 0);
    EXPECT_EQ(BitCell(7, 8), QString());
}

// A 64-bit integer reaches the bit view whole, from a run and typed into the
// result box alike: every byte and bit, and the hex copy.
TEST_F(CalcFrame, BitViewKeepsSixtyFourBitIntegersWhole)
{
    const struct {
        const char* Formula;
        quint64 Bits;
    } cases[] = {
        {"MaxComp", 0x7FFFFFFFFFFFFFFFull},
        {"$0123456789ABCDEF", 0x0123456789ABCDEFull},
        {"$1000000000000001", 0x1000000000000001ull},
    };
    const auto expectBits = [&](quint64 ABits) {
        EXPECT_EQ(Keys()->WordSize(), 8);
        EXPECT_EQ(quint64(Keys()->IntValue()), ABits);
        for (int row = 0; row < 8; ++row) {
            const int byte = int((ABits >> (8 * (7 - row))) & 0xFF);
            EXPECT_EQ(BitCell(row, TCalcBitModel::colHex), QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper())
                << "row " << row;
            for (int col = 1; col <= 8; ++col)
                EXPECT_EQ(BitCell(row, col), QString(((byte >> (8 - col)) & 1) ? u'1' : u'0'))
                    << "row " << row << " col " << col;
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Formula);
        Calc(QString::fromLatin1(c.Formula));
        ASSERT_EQ(Result()->text(), QString::number(qint64(c.Bits)));
        expectBits(c.Bits);
        Click("btnCopyHex");
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("$%1").arg(c.Bits, 16, 16, QLatin1Char('0')).toUpper());

        Calc(QStringLiteral("0"));
        Result()->setFocus();
        QTest::keyClick(Result(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(Result(), QString::number(qint64(c.Bits)));
        expectBits(c.Bits);
    }
}

TEST_F(CalcFrame, HexCellsAreTypedInPairsAndMoveToTheNextRow)
{
    Calc(QStringLiteral("258"));  // $0102, two bytes
    ASSERT_EQ(Keys()->WordSize(), 2);
    Bits()->setFocus();
    Bits()->setCurrentIndex(Bits()->model()->index(6, TCalcBitModel::colHex));
    QTest::keyClick(Bits(), Qt::Key_F2);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("7f"));
    VB_TRY_VERIFY(Bits()->currentIndex().row() == 7 && qobject_cast<QLineEdit*>(QApplication::focusWidget()) &&
                  Bits()->isAncestorOf(QApplication::focusWidget()));
    VB_TRY_VERIFY(Result()->text() == QStringLiteral("32514"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("0A"));
    VB_TRY_VERIFY(Result()->text() == QStringLiteral("32522"));
    EXPECT_EQ(BitCell(6, TCalcBitModel::colHex), QStringLiteral("7F"));
    EXPECT_EQ(Keys()->WordSize(), 2);
}

TEST_F(CalcFrame, HexCellEditorTakesTwoHexDigitsUpperCasedAndReadsBlanksAsZero)
{
    Calc(QStringLiteral("258"));  // $0102
    ASSERT_EQ(Keys()->WordSize(), 2);
    Bits()->setFocus();
    Bits()->setCurrentIndex(Bits()->model()->index(7, TCalcBitModel::colHex));
    QTest::keyClick(Bits(), Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(Bits()->isAncestorOf(editor));
    EXPECT_EQ(editor->displayText(), QStringLiteral("02"));
    // not a hex digit: refused, and the selection it would replace stays
    for (const char key : {'z', 'g', '-', ' '}) {
        QTest::keyClick(editor, key);
        EXPECT_EQ(editor->displayText(), QStringLiteral("02")) << key;
        EXPECT_EQ(editor->selectedText(), QStringLiteral("02")) << key;
    }
    // a lower-case digit comes out upper case; the open place shows as 0
    QTest::keyClick(editor, 'c');
    EXPECT_EQ(editor->displayText(), QStringLiteral("C0"));
    const QPointer<QLineEdit> open(editor);
    QTest::keyClick(editor, Qt::Key_Return);
    VB_TRY_VERIFY(open.isNull());
    VB_TRY_COMPARE(Result()->text(), QStringLiteral("448"));  // $01C0
    EXPECT_EQ(BitCell(7, TCalcBitModel::colHex), QStringLiteral("C0"));
}

TEST_F(CalcFrame, BitViewSplitsEachByteWithAButtonFaceLineAfterBit4)
{
    Calc(QStringLiteral("0"));
    const QImage shot = Bits()->viewport()->grab().toImage();
    const QColor face = Bits()->palette().color(QPalette::Button);
    const auto rightEdge = [&](int ACol) {
        const QRect r = Bits()->visualRect(Bits()->model()->index(5, ACol));
        return shot.pixelColor(r.right(), r.center().y());
    };
    ASSERT_NE(Bits()->palette().color(QPalette::Base), face);
    EXPECT_EQ(rightEdge(TCalcBitModel::colNibbleEdge), face);
    for (const int col : {3, 5, 8})
        EXPECT_NE(rightEdge(col), face) << col;
}

TEST_F(CalcFrame, MemoryBufferStoresAccumulatesAndUndoes)
{
    TBeepCounter beeps;
    QLineEdit* buffer = Child<QLineEdit>("edtBuffer");
    Calc(QStringLiteral("'text'"));
    Click("btnBufStore");
    EXPECT_EQ(beeps.Count(), 1);
    EXPECT_FALSE(Keys()->Buffer().isValid());

    Calc(QStringLiteral("5"));
    Click("btnBufStore");
    Calc(QStringLiteral("3"));
    Click("btnBufAdd");
    EXPECT_EQ(Keys()->Buffer(), 8.0);
    EXPECT_FALSE(buffer->text().isEmpty());
    Click("btnBufUndo");
    EXPECT_EQ(Keys()->Buffer(), 5.0);
    Click("btnBufUndo");
    EXPECT_EQ(beeps.Count(), 2);
    EXPECT_EQ(Keys()->Buffer(), 5.0);

    Calc(QStringLiteral("'text'"));
    Click("btnBufStore");
    EXPECT_EQ(beeps.Count(), 3);
    EXPECT_EQ(Keys()->Buffer(), 5.0);

    Calc(QStringLiteral("0.5"));
    Click("btnBufSub");
    EXPECT_EQ(Keys()->Buffer(), 4.5);
    Formula()->clear();
    Click("btnBufRead");
    EXPECT_EQ(Formula()->text(), QStringLiteral(" 4.5 "));
    Click("btnBufClear");
    EXPECT_FALSE(Keys()->Buffer().isValid());
    EXPECT_TRUE(buffer->text().isEmpty());
    Click("btnBufUndo");
    EXPECT_EQ(Keys()->Buffer(), 4.5);
    // On an empty buffer, add starts from 0.
    Click("btnBufClear");
    Calc(QStringLiteral("2"));
    Click("btnBufAdd");
    EXPECT_EQ(Keys()->Buffer(), 2.0);
}

// The buffer is a labelled number edit: a typed value is kept, read, added to
// and undone like a stored one.
TEST_F(CalcFrame, BufferIsANumberEditThatCanBeTypedInto)
{
    TBeepCounter beeps;
    QLineEdit* buffer = Child<QLineEdit>("edtBuffer");
    auto* label = Child<QLabel>("lblBuffer");
    EXPECT_EQ(label->text(), MlsText(QStringLiteral("415\\Buffer")));
    EXPECT_EQ(label->buddy(), buffer);
    EXPECT_FALSE(buffer->isReadOnly());

    Calc(QStringLiteral("5"));
    Click("btnBufStore");
    buffer->setFocus();
    QTest::keyClick(buffer, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(buffer, QStringLiteral("-2.5"));
    QTest::keyClick(buffer, Qt::Key_Return);
    EXPECT_EQ(Keys()->Buffer(), -2.5);
    Calc(QStringLiteral("1"));
    Click("btnBufAdd");
    EXPECT_EQ(Keys()->Buffer(), -1.5);
    EXPECT_EQ(buffer->text(), QStringLiteral("-1.5"));
    Click("btnBufUndo");
    EXPECT_EQ(Keys()->Buffer(), -2.5);
    Formula()->clear();
    Click("btnBufRead");
    EXPECT_EQ(Formula()->text(), QStringLiteral(" -2.5 "));
    Click("btnBufUndo");
    EXPECT_EQ(Keys()->Buffer(), 5.0);
    EXPECT_EQ(buffer->text(), QStringLiteral("5"));
    EXPECT_EQ(beeps.Count(), 0);
}

// Clearing and undoing need no typed text: over a text that reads as no
// number they act, and the box shows the buffer's value after them.
TEST_F(CalcFrame, ClearAndUndoActOverARefusedTypedText)
{
    TCalcLocaleScope english(Places[1].Locale);
    QLineEdit* buffer = Child<QLineEdit>("edtBuffer");
    const struct {
        const char* Key;
        QVariant Held;
        const char* Shown;
    } cases[] = {
        {"btnBufClear", QVariant(), ""},
        {"btnBufUndo", QVariant(qint64(5)), "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Key);
        Click("btnBufClear");
        Calc(QStringLiteral("5"));
        Click("btnBufStore");
        Calc(QStringLiteral("3"));
        Click("btnBufAdd");
        ASSERT_EQ(Keys()->Buffer(), QVariant(qint64(8)));
        TBeepCounter beeps;
        buffer->setFocus();
        QTest::keyClick(buffer, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(buffer, QStringLiteral("2,5"));
        Click(c.Key);
        EXPECT_EQ(Keys()->Buffer(), c.Held);
        EXPECT_EQ(buffer->text(), QLatin1String(c.Shown));
        EXPECT_EQ(beeps.Count(), 0);
    }
}

// Results are read back in their "." form under a comma-decimal locale too.
TEST_F(CalcFrame, MemoryKeysReadResultsAlikeUnderACommaDecimalLocale)
{
    TCalcLocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    ASSERT_EQ(QLocale().decimalPoint(), QStringLiteral(","));
    TBeepCounter beeps;
    Calc(QStringLiteral("1.234"));
    Click("btnBufStore");
    EXPECT_EQ(Keys()->Buffer(), 1.234);
    Calc(QStringLiteral("0.125"));
    Click("btnBufAdd");
    EXPECT_EQ(Keys()->Buffer(), 1.234 + 0.125);
    Calc(QStringLiteral("1000"));
    Click("btnBufSub");
    EXPECT_EQ(Keys()->Buffer(), 1.234 + 0.125 - 1000);
    EXPECT_EQ(Child<QLineEdit>("edtBuffer")->text(), QStringLiteral("-998.641"));
    Formula()->clear();
    Click("btnBufRead");
    QTest::keyClick(Formula(), Qt::Key_Return);
    EXPECT_EQ(Result()->text(), QStringLiteral("-998.641"));
    EXPECT_EQ(beeps.Count(), 0);
}

// The buffer keeps a result as it was, an integer whole, and MR inserts the
// text the result box showed for it.
TEST_F(CalcFrame, MemoryBufferKeepsIntegersWhole)
{
    TMsgBoxAnswerer answers;
    TBeepCounter beeps;
    QLineEdit* buffer = Child<QLineEdit>("edtBuffer");
    const struct {
        const char* Stored;
        const char* Added;  // M+ with this result after MS
        const char* Sum;
    } cases[] = {
        {"MaxComp", "0", "9223372036854775807"},
        {"1234567890123456", "1", "1234567890123457"},
        {"MinComp - 1", "0", "-9223372036854775808"},
        {"2", "0.5", "2.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stored);
        Calc(QString::fromLatin1(c.Stored));
        const QString shown = Result()->text();
        Click("btnBufStore");
        EXPECT_EQ(buffer->text(), shown);
        Formula()->clear();
        Click("btnBufRead");
        EXPECT_EQ(Formula()->text(), u' ' + shown + u' ');
        QTest::keyClick(Formula(), Qt::Key_Return);
        EXPECT_EQ(Result()->text(), shown);
        Calc(QString::fromLatin1(c.Added));
        Click("btnBufAdd");
        EXPECT_EQ(buffer->text(), QLatin1String(c.Sum));
    }
    EXPECT_EQ(Keys()->Buffer().typeId(), QMetaType::Double);
    Calc(QStringLiteral("MaxComp"));
    Click("btnBufStore");
    EXPECT_EQ(Keys()->Buffer().typeId(), QMetaType::LongLong);
    EXPECT_EQ(beeps.Count(), 0);
    // past the 64-bit range the buffer is kept, as the expressions refuse it
    Calc(QStringLiteral("1"));
    Click("btnBufAdd");
    EXPECT_EQ(beeps.Count(), 1);
    EXPECT_EQ(buffer->text(), QStringLiteral("9223372036854775807"));
}

// What the result box shows reads back as itself through "copy to formula"
// and through MS and MR, also for the largest values and the infinities.
TEST_F(CalcFrame, ShownResultsReadBackAsThemselves)
{
    TMsgBoxAnswerer answers;
    TBeepCounter beeps;
    for (const char* expr : {"MaxDouble", "-MaxDouble", "MinDouble", "Infinity", "NegInfinity", "1/3"}) {
        SCOPED_TRACE(expr);
        Calc(QString::fromLatin1(expr));
        const QString shown = Result()->text();
        ASSERT_FALSE(ResultIsRed());
        Formula()->clear();
        QTest::mouseClick(Child<QToolButton>("btnCopyRstToFml"), Qt::LeftButton);
        EXPECT_EQ(Formula()->text(), shown);
        QTest::keyClick(Formula(), Qt::Key_Return);
        EXPECT_EQ(Result()->text(), shown);
        EXPECT_FALSE(ResultIsRed());
        Click("btnBufStore");
        Formula()->clear();
        Click("btnBufRead");
        QTest::keyClick(Formula(), Qt::Key_Return);
        EXPECT_EQ(Result()->text(), shown);
    }
    EXPECT_EQ(beeps.Count(), 0);
    EXPECT_EQ(answers.Count(), 0);
}

// The locale's decimal sign typed into the buffer is the "." it stands for,
// never dropped; the box then shows the value in the "." form.
TEST_F(CalcFrame, BufferTakesTheLocalesDecimalSign)
{
    TMsgBoxAnswerer answers;
    QLineEdit* buffer = Child<QLineEdit>("edtBuffer");
    for (const QLocale& place : {QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::French, QLocale::France),
                                 QLocale::c()}) {
        SCOPED_TRACE(place.name().toStdString());
        TCalcLocaleScope locale(place);
        buffer->setFocus();
        QTest::keyClick(buffer, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(buffer, QStringLiteral("-2") + QLocale().decimalPoint() + QStringLiteral("5"));
        QTest::keyClick(buffer, Qt::Key_Return);
        EXPECT_EQ(buffer->text(), QStringLiteral("-2.5"));
        EXPECT_EQ(Keys()->Buffer(), QVariant(-2.5));
        QTest::keyClick(buffer, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(buffer, QStringLiteral("7"));
        QTest::keyClick(buffer, Qt::Key_Return);
    }
    Formula()->clear();
    Click("btnBufRead");
    EXPECT_EQ(Formula()->text(), QStringLiteral(" 7 "));
}

// A text typed into the buffer reads as a float parameter's value reads,
// taken also when MR is clicked while it is still being typed; one that reads
// as no number is refused with a beep, and the box shows the buffer's value
// again, so what it shows is what MR inserts.
TEST_F(CalcFrame, BufferReadsATypedTextAsTheParameterGridDoes)
{
    const TPlaceCase cases[] = {
        {"1.234,5", {Refused, Refused, Refused, Refused, Refused}},
        {"2,5", {Refused, Refused, "2.5", "2.5", "2.5"}},
        {" -1,5 ", {Refused, Refused, "-1.5", "-1.5", "-1.5"}},
        {"1e-400", {"0", "0", "0", "0", "0"}},
        {"0.125", {"0.125", "0.125", "0.125", "0.125", "0.125"}},
        {"1 234", {Refused, Refused, Refused, Refused, Refused}},
        {"x-2y.5z", {Refused, Refused, Refused, Refused, Refused}},
        {"9223372036854775807", {"9223372036854775807", "9223372036854775807", "9223372036854775807",
                                 "9223372036854775807", "9223372036854775807"}},
    };
    QLineEdit* buffer = Child<QLineEdit>("edtBuffer");
    const auto type = [&](const QString& AText) {
        buffer->setFocus();
        QTest::keyClick(buffer, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(buffer, AText);
    };
    for (int place = 0; place < 5; ++place) {
        SCOPED_TRACE(Places[place].Name);
        TCalcLocaleScope locale(Places[place].Locale);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Typed);
            TBeepCounter beeps;
            type(QStringLiteral("7"));
            QTest::keyClick(buffer, Qt::Key_Return);
            ASSERT_EQ(Keys()->Buffer(), QVariant(qint64(7)));
            type(QString::fromLatin1(c.Typed));
            EXPECT_EQ(buffer->text(), QString::fromLatin1(c.Typed));  // nothing dropped as typed
            Formula()->clear();
            Click("btnBufRead");
            const QString read = QLatin1String(c.Result[place] ? c.Result[place] : "7");
            EXPECT_EQ(Formula()->text(), c.Result[place] ? u' ' + read + u' ' : QString());
            EXPECT_EQ(buffer->text(), read);
            EXPECT_EQ(beeps.Count(), c.Result[place] ? 0 : 1);
            // Enter and leaving the box read alike
            type(QString::fromLatin1(c.Typed));
            QTest::keyClick(buffer, Qt::Key_Return);
            EXPECT_EQ(buffer->text(), read);
            type(QString::fromLatin1(c.Typed));
            Formula()->setFocus();
            EXPECT_EQ(buffer->text(), read);
            EXPECT_EQ(beeps.Count(), c.Result[place] ? 0 : 3);
        }
    }
}

// The memory refuses a sum that a formula refuses, with the beep it gives a
// result that is no number, and keeps what it held.
TEST_F(CalcFrame, MemoryRefusesTheSumsAFormulaRefuses)
{
    TMsgBoxAnswerer answers;
    const struct {
        const char* Stored;
        const char* Key;
        const char* Operand;
        const char* Kept;  // null: the sum is taken
        const char* Sum;
    } cases[] = {
        {"MaxDouble", "btnBufAdd", "MaxDouble", "1.7976931348623157e+308", nullptr},
        {"-MaxDouble", "btnBufSub", "MaxDouble", "-1.7976931348623157e+308", nullptr},
        {"Infinity", "btnBufSub", "Infinity", "INF", nullptr},
        {"Infinity", "btnBufAdd", "NegInfinity", "INF", nullptr},
        {"MaxComp", "btnBufAdd", "1", "9223372036854775807", nullptr},
        {"Infinity", "btnBufAdd", "1", nullptr, "INF"},
        {"MaxComp", "btnBufAdd", "0.5", nullptr, "9.22337203685478e+18"},
        {"MaxDouble", "btnBufSub", "MaxDouble", nullptr, "0"},
    };
    QLineEdit* buffer = Child<QLineEdit>("edtBuffer");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Stored) + " " + c.Key + " " + c.Operand);
        TBeepCounter beeps;
        Calc(QString::fromLatin1(c.Stored));
        Click("btnBufStore");
        const QVariant held = Keys()->Buffer();
        Calc(QString::fromLatin1(c.Operand));
        Click(c.Key);
        if (c.Kept) {
            EXPECT_EQ(beeps.Count(), 1);
            EXPECT_EQ(buffer->text(), QLatin1String(c.Kept));
            EXPECT_EQ(Keys()->Buffer(), held);
            // as the formula refuses it
            Calc(QStringLiteral("%1 %2 %3").arg(QLatin1String(c.Stored), QLatin1String(std::string_view(c.Key) == "btnBufAdd" ? "+" : "-"),
                                               QLatin1String(c.Operand)));
            EXPECT_TRUE(ResultIsRed());
        } else {
            EXPECT_EQ(beeps.Count(), 0);
            EXPECT_EQ(buffer->text(), QLatin1String(c.Sum));
        }
    }
    EXPECT_EQ(answers.Count(), 0);
}

namespace {

QStringList ComboKeys(const QComboBox* ACombo, bool ATexts)
{
    QStringList items;
    for (int i = 0; i < ACombo->count(); ++i)
        items.append(ATexts ? ACombo->itemText(i) : ACombo->itemData(i).toString());
    return items;
}

QString TypeText(QTableView* AGrid, int ARow)
{
    const QModelIndex cell = AGrid->model()->index(ARow, TypeColumn);
    auto* delegate = qobject_cast<QStyledItemDelegate*>(AGrid->itemDelegateForIndex(cell));
    return delegate ? delegate->displayText(cell.data(Qt::EditRole), QLocale()) : QString();
}

} // namespace

TEST_F(CalcFrame, TypeColumnsChooseFromTheFourParameterTypes)
{
    TMsgBoxAnswerer answers;
    // Without the common resources the codes stand for their texts.
    Click("btnNewParam");
    TypeCell(QStringLiteral("When"));
    auto* combo = qobject_cast<QComboBox*>(OpenCell(Params(), 0, TypeColumn));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(ComboKeys(combo, true), (QStringList{"1", "2", "3", "9"}));
    QTest::keyClick(combo, Qt::Key_Escape);

    TComResScope comRes;
    Open();
    QStringList texts;
    TSQLDataBaseHelper::IterData(comRes.DB(),
                                 QStringLiteral("select FC_CODE_TEXT from VW_BIZCODETEXT where FN_BCCVAL=2 and "
                                                "FN_BCVAL in (1,2,3,9) order by FN_SIBORD"),
                                 [&](TSQLRequest& AReq, bool&) { texts.append(AReq.ColumnText(0)); });
    ASSERT_EQ(texts.size(), 4);
    AddParam(QStringLiteral("When"), QStringLiteral("2014-05-25"), 9);
    EXPECT_EQ(Frame()->CurParamTable().FieldValue(QStringLiteral("FN_DATATYPE")).toInt(), 9);
    combo = qobject_cast<QComboBox*>(OpenCell(Params(), 0, TypeColumn));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(ComboKeys(combo, false), (QStringList{"1", "2", "3", "9"}));
    EXPECT_EQ(ComboKeys(combo, true), texts);
    EXPECT_EQ(combo->currentData().toString(), QStringLiteral("9"));
    QTest::keyClick(combo, Qt::Key_Escape);
    EXPECT_EQ(TypeText(Params(), 0), texts.at(3));
    // The chosen type is the one the run converts by.
    Calc(QStringLiteral("When+1"));
    EXPECT_EQ(Result()->text(), QStringLiteral("2014-05-26"));
    ChooseType(Params(), 0, 3);
    Calc(QStringLiteral("When+'x'"));
    EXPECT_EQ(Result()->text(), QStringLiteral("2014-05-25x"));
    EXPECT_EQ(TypeText(Params(), 0), texts.at(2));
    EXPECT_EQ(answers.Count(), 0);
    FHost.reset();
}

TEST_F(CalcFrame, UserFormulaGridEditsAreStoredAndBadInputIsRefused)
{
    TMsgBoxAnswerer answers;
    const qint64 id = SavePowerFormula(QStringLiteral("2"), QStringLiteral("10"));
    Calc(QStringLiteral("1+1"));
    Click("btnSaveAsUserFml");
    ASSERT_EQ(answers.Count(), 0);
    ASSERT_NE(id, 0);
    ShowPage("pgcFormula", 1);
    auto* formulas = Child<QTableView>("grdUserFml");
    auto* params = Child<QTableView>("grdUserParam");
    ASSERT_EQ(formulas->model()->rowCount(), 2);
    ASSERT_EQ(params->model()->rowCount(), 2);
    const auto stored = [&](const char* AColumn, qint64 AId) {
        return TSQLDataBaseHelper::QueryValue(
                   DB(), QStringLiteral("select %1 from TB_USERFML where FN_EXPID=?").arg(QLatin1String(AColumn)), {},
                   {AId})
            .toString();
    };

    // The formula and its brief are edited in place.
    TypeCell(QStringLiteral("Power(Base,Exponent)*2"), 0, NameColumn, formulas);
    EXPECT_EQ(stored("FC_EXPRESSION", id), QStringLiteral("Power(Base,Exponent)*2"));
    TypeCell(QStringLiteral("Squares"), 0, CaptionColumn, formulas);
    EXPECT_EQ(stored("FC_CAPTION", id), QStringLiteral("Squares"));
    // Each refused text is warned about and leaves the stored one; the row
    // keeps what was typed until a good text replaces it.
    struct TRefused {
        const char* Typed;
        const char* Message;
    };
    const auto refuse = [&](QTableView* AGrid, const QList<TRefused>& ACases, qint64 AId, const QString& AKept) {
        for (const TRefused& r : ACases) {
            SCOPED_TRACE(r.Typed);
            const int boxes = answers.Count();
            TypeCell(QString::fromLatin1(r.Typed), 0, NameColumn, AGrid);
            ASSERT_EQ(answers.Count(), boxes + 1);
            EXPECT_EQ(answers.Boxes().last().Text, MlsText(QString::fromLatin1(r.Message)));
            EXPECT_EQ(stored("FC_EXPRESSION", AId), AKept);
        }
    };
    // An empty expression, and the other formula's once trimmed.
    refuse(formulas, {{"   ", "415\\InputExp"}, {" 1+1 ", "415\\UsrExpUni"}}, id,
           QStringLiteral("Power(Base,Exponent)*2"));
    TypeCell(QStringLiteral("  power(base,exponent)*3 "), 0, NameColumn, formulas);
    EXPECT_EQ(stored("FC_EXPRESSION", id), QStringLiteral("power(base,exponent)*3"));
    // Ctrl+S in the grid posts what the open cell editor holds.
    QWidget* editor = OpenCell(formulas, 0, CaptionColumn);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, QStringLiteral("Cubes"));
    QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    VB_TRY_COMPARE(stored("FC_CAPTION", id), QStringLiteral("Cubes"));

    // Parameters: renamed under the name rules, typed and valued.
    const qint64 baseId =
        Int(QStringLiteral("select FN_EXPID from TB_USERFML where FN_PEXPID=? and FC_EXPRESSION='Base'"), {id});
    ASSERT_NE(baseId, 0);
    TypeCell(QStringLiteral("X"), 0, NameColumn, params);
    EXPECT_EQ(stored("FC_EXPRESSION", baseId), QStringLiteral("X"));
    refuse(params,
           {{"1x", "415\\IdtfRule"},
            {"a-b", "415\\IdtfRule"},
            {"EXPONENT", "415\\ParamNameUni"},
            {"", "415\\ParamNameReq"}},
           baseId, QStringLiteral("X"));
    TypeCell(QStringLiteral("Base"), 0, NameColumn, params);
    ChooseType(params, 0, 1);
    TypeCell(QStringLiteral("3"), 0, ValueColumn, params);
    TypeCell(QStringLiteral("Radix"), 0, CaptionColumn, params);
    EXPECT_EQ(stored("FC_EXPRESSION", baseId), QStringLiteral("Base"));
    EXPECT_EQ(stored("FN_DATATYPE", baseId), QStringLiteral("1"));
    EXPECT_EQ(stored("FC_VALUE", baseId), QStringLiteral("3"));
    EXPECT_EQ(stored("FC_CAPTION", baseId), QStringLiteral("Radix"));
    const int asked = answers.Count();

    // Applied, the edited formula runs with the edited parameters.
    const QRect cell = formulas->visualRect(formulas->model()->index(0, NameColumn));
    QTest::mouseClick(formulas->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(formulas->viewport(), Qt::LeftButton, {}, cell.center());
    VB_TRY_COMPARE(Formula()->text(), QStringLiteral("power(base,exponent)*3"));
    Formula()->setFocus();
    QTest::keyClick(Formula(), Qt::Key_Return);
    EXPECT_EQ(Result()->text(), QStringLiteral("177147"));
    EXPECT_EQ(answers.Count(), asked);
    // Only the frame's own actions run from a message.
    SendMsgToObject(Frame(), AM_ExecuteAction, 1, 0, false);
    EXPECT_EQ(answers.Count(), asked);
}

TEST_F(CalcFrame, FormulaDetailFollowsTheTreeOnceTheMovesRest)
{
    TComResScope comRes;
    TMockClock clock(1000);
    TMsgBoxAnswerer answers;
    ShowPage("pgcFormula", 2);
    auto* tree = Child<QTreeView>("grdSysFml");
    auto* params = Child<QTableView>("grdSysParam");
    auto* desc = Child<TRichViewEdit>("rveFmlDesc");
    auto* sample = Child<TRichViewEdit>("rveFmlSample");
    const auto select = [&](const QString& AIdentifier) {
        QModelIndex at;
        for (int column = 0; column < tree->model()->columnCount() && !at.isValid(); ++column) {
            const QModelIndexList hits = tree->model()->match(tree->model()->index(0, column), Qt::DisplayRole,
                                                              AIdentifier, 1, Qt::MatchExactly | Qt::MatchRecursive);
            if (!hits.isEmpty())
                at = hits.first();
        }
        ASSERT_TRUE(at.isValid()) << AIdentifier.toStdString();
        tree->scrollTo(at);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(at).center());
    };
    // Moves are taken once the debounce has looked at the clock and found
    // the last one still too fresh: nothing is shown until time passes.
    const auto rested = [&] {
        const int reads = clock.Reads();
        VB_TRY_VERIFY(clock.Reads() >= reads + 2);
    };
    const auto firstName = [&] { return params->model()->index(0, NameColumn).data().toString(); };

    select(QStringLiteral("Power"));
    rested();
    EXPECT_EQ(params->model()->rowCount(), 0);
    clock.Advance(100);
    VB_TRY_COMPARE(params->model()->rowCount(), 2);
    EXPECT_EQ(firstName(), QStringLiteral("Base"));

    // A burst of moves shows only where it ended.
    const QList<TCalcSysFmlParam> bmi = CalcSysFormulaParams(comRes.DB(), 709);
    ASSERT_FALSE(bmi.isEmpty());
    select(QStringLiteral("Sum"));
    select(QStringLiteral("BodyMassIndex"));
    rested();
    EXPECT_EQ(firstName(), QStringLiteral("Base"));
    clock.Advance(100);
    VB_TRY_COMPARE(firstName(), bmi.first().Identifier);
    EXPECT_EQ(params->model()->rowCount(), bmi.size());

    // The description and sample pages read the formula's documents.
    ShowPage("pgcFmlDetail", 1);
    rested();
    EXPECT_TRUE(desc->document()->isEmpty());
    clock.Advance(100);
    VB_TRY_VERIFY(desc->toPlainText().contains(QStringLiteral("Body Mass Index")));
    EXPECT_EQ(params->model()->rowCount(), 0);
    ShowPage("pgcFmlDetail", 2);
    rested();
    clock.Advance(100);
    VB_TRY_VERIFY(!sample->document()->isEmpty());
    EXPECT_TRUE(desc->document()->isEmpty());
    // A formula without a sample shows an empty page.
    select(QStringLiteral("Power"));
    rested();
    clock.Advance(100);
    VB_TRY_VERIFY(sample->document()->isEmpty());
    EXPECT_EQ(answers.Count(), 0);
    FHost.reset();
}
