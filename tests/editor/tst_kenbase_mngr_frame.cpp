// The kenbase manager frame driven as a user would: pick the owner kind,
// click rows and tabs, type into the detail and the mini editors, step the
// version, switch the read-only flag, run the console's maintenance and drag
// a row away. The detail follows the list on the debounce's clock, which the
// tests advance by hand.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/app/bwAppContext.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwDelayedMsg.h"
#include "common/msg/bwGenMsg.h"
#include "common/ui/progress/bwProgDlg.h"
#include "common/ui/util/bwSysUi.h"
#include "editor/nodeedit/ui/tsMiniRVEdtr.h"
#include "editor/richtext/ui/tsRichViewEdit.h"
#include "editor/tools/kbmanager/tsKenbaseRegistry.h"
#include "editor/tools/kbmanager/ui/tsKbFileActions.h"
#include "editor/tools/kbmanager/ui/tsKenbaseMngrFrame.h"
#include "support/ProgressCancel.h"
#include "editor/userfld/ui/tsUsrFldSettingForm.h"
#include "store/kenbase/tsKenbaseDM.h"
#include "store/search/tsSearchEngine.h"
#include "store/ui/cloner/tsCloneProgressUi.h"
#include "store/tst_maint_fixture.h"
#include "store/ui/maint/tsDBStatInfoFm.h"
#include "tst_kenbase_fixture.h"

using namespace TSQLDataBaseHelper;

namespace {

// Stands in for the main window: counts the messages of one id that reach it.
class TMsgProbe : public QWidget {
public:
    explicit TMsgProbe(quint32 AMsgId) : FMsgId(AMsgId) {}
    int Count = 0;

protected:
    bool event(QEvent* AEvent) override
    {
        if (AEvent->type() == TbwMessage::EventType()) {
            if (static_cast<TbwMessage*>(AEvent)->MsgId == FMsgId)
                ++Count;
            return true;
        }
        return QWidget::event(AEvent);
    }

private:
    quint32 FMsgId;
};

class KenbaseMngrFrameTest : public KenbaseFixture {
protected:
    void SetUp() override
    {
        KenbaseFixture::SetUp();
        FPrevAsker = TKenbaseMngrFrame::SetOpenFileAsker([this](const QString& AFilter, const QString&) {
            AskedFilters << AFilter;
            return NextFile;
        });
        FPrevDrag = TKenbaseMngrFrame::SetDragRunner([this](QWidget*, QMimeData* AData) { Dragged.reset(AData); });
        auto* box = new QVBoxLayout(&FWindow);
        FFrame = new TKenbaseMngrFrame;
        box->addWidget(FFrame);
        FWindow.resize(800, 700);
        FWindow.show();
        FWindow.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&FWindow, WaitGuardMs));
    }
    void TearDown() override
    {
        delete FFrame;
        AppContext::SetMainForm(nullptr);
        TKenbaseMngrFrame::SetDragRunner(FPrevDrag);
        TKenbaseMngrFrame::SetOpenFileAsker(FPrevAsker);
        KenbaseFixture::TearDown();
    }

    template <class T>
    T* Ctrl(const char* AName)
    {
        T* ctrl = FFrame->findChild<T*>(QString::fromLatin1(AName));
        EXPECT_NE(ctrl, nullptr) << AName;
        return ctrl;
    }
    void Advance(int AMs) { PassDelayedMsgTime(Clock, AMs); }
    // Until the detail has caught up with the list.
    void Settle()
    {
        for (int i = 0; i < 40 && FFrame->SyncPending(); ++i)
            Advance(TDelayedMsgMngr::TimerInterval);
        ASSERT_FALSE(FFrame->SyncPending());
    }
    void ClickOwner(int AItem)
    {
        QTest::mouseClick(Ctrl<QRadioButton>(QStringLiteral("rdgDbOwner%1").arg(AItem).toLatin1()), Qt::LeftButton);
        Settle();
    }
    QRect Cell(int ARow, int ACol)
    {
        auto* grid = Ctrl<QTableView>("dbgDBNav");
        return grid->visualRect(grid->model()->index(ARow, ACol));
    }
    void ClickRow(int ARow, bool ASettle = true)
    {
        QTest::mouseClick(Ctrl<QTableView>("dbgDBNav")->viewport(), Qt::LeftButton, {}, Cell(ARow, 0).center());
        if (ASettle)
            Settle();
    }
    void ClickTab(int AIndex)
    {
        auto* tabs = Ctrl<QTabBar>("tbsDetail");
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(AIndex).center());
        Settle();
    }
    void TypeInto(const char* AEdit, const QString& AText)
    {
        auto* edit = Ctrl<QLineEdit>(AEdit);
        edit->selectAll();
        QTest::keyClicks(edit, AText);
    }
    void TypeText(TMiniRVEditor* AEditor, const QString& AText)
    {
        AEditor->RichViewEdit1()->setFocus();
        QTest::keyClicks(AEditor->RichViewEdit1(), AText);
    }
    void Click(const char* AButton) { QTest::mouseClick(Ctrl<QAbstractButton>(AButton), Qt::LeftButton); }
    void Save() { Click("btnSave"); }
    // The plain text of a blob of the notebase.
    static QString BlobText(qint64 ABlobId)
    {
        TMiniRVEditor reader;
        reader.OpenContent(&NB(), ABlobId);
        return reader.RichViewEdit1()->toPlainText();
    }

    TMsgBoxAnswerer Boxes{mrYes};
    QStringList AskedFilters;
    QString NextFile;
    std::unique_ptr<QMimeData> Dragged;
    QWidget FWindow;
    TKenbaseMngrFrame* FFrame = nullptr;

private:
    TMockClock Clock{1000};
    TKenbaseMngrFrame::TOpenFileAsker FPrevAsker;
    TKenbaseMngrFrame::TDragRunner FPrevDrag;
};

TEST_F(KenbaseMngrFrameTest, EditsAreSavedWhenMovingRowsAndOnlyIdentityChangesReachTheKenbase)
{
    // "Others" comes first and is empty: nothing is bound, nothing editable.
    EXPECT_EQ(FFrame->CurrentId(), 0);
    EXPECT_TRUE(Ctrl<QLineEdit>("edtName")->isReadOnly());
    EXPECT_FALSE(Ctrl<QComboBox>("cbbThreshod")->isEnabled());

    ClickOwner(1);
    ASSERT_EQ(Ctrl<QTableView>("dbgDBNav")->model()->rowCount(), 2);
    EXPECT_EQ(FFrame->CurrentId(), FIdA);
    EXPECT_EQ(Ctrl<QLineEdit>("edtVersion")->text(), "v1.00");
    EXPECT_EQ(Ctrl<QComboBox>("cbbThreshod")->currentText(), "1 MB");
    EXPECT_EQ(Ctrl<QLineEdit>("edtDBF")->text(), Reg(FIdA, "FC_DBFILE").toString());
    EXPECT_EQ(Ctrl<QLineEdit>("edtExtStg")->text(), "alpha.txs");

    // The detail waits until the selection has rested; the edits of the row
    // left behind are saved then, without a question.
    TypeInto("edtName", "Alpha two");
    ClickRow(1, false);
    EXPECT_TRUE(FFrame->SyncPending());
    EXPECT_EQ(FFrame->CurrentId(), FIdA);
    Advance(300);
    EXPECT_EQ(FFrame->CurrentId(), FIdA);
    Settle();
    EXPECT_EQ(FFrame->CurrentId(), FIdB);
    EXPECT_EQ(Reg(FIdA, "FC_NAME").toString(), "Alpha two");
    EXPECT_EQ(KenbaseOwn("alpha.tkb", "FC_NAME").toString(), "Alpha two");
    EXPECT_EQ(Ctrl<QTableView>("dbgDBNav")->model()->index(0, 0).data().toString(), "Alpha two");
    EXPECT_EQ(Boxes.Count(), 0);

    // Only the threshold: the registry changes, the kenbase's own record not.
    auto* threshold = Ctrl<QComboBox>("cbbThreshod");
    threshold->setFocus();
    QTest::keyClick(threshold, Qt::Key_Up);
    QTest::keyClick(threshold, Qt::Key_Up);
    EXPECT_EQ(threshold->currentText(), "256 KB");
    Save();
    EXPECT_EQ(Reg(FIdB, "FN_ESTHRESHOD").toLongLong(), 262144);
    EXPECT_EQ(KenbaseOwn("beta.tkb", "FN_ESTHRESHOD").toLongLong(), DefaultExtStgThreshold);
    EXPECT_FALSE(FFrame->Modified());

    // Cancel puts the typed name back as stored.
    EXPECT_FALSE(Ctrl<QPushButton>("btnCancel")->isEnabled());
    TypeInto("edtName", "Not kept");
    Click("btnCancel");
    EXPECT_EQ(Ctrl<QLineEdit>("edtName")->text(), "beta");
    EXPECT_FALSE(FFrame->Modified());
    EXPECT_FALSE(Ctrl<QPushButton>("btnCancel")->isEnabled());

    // Switching the owner kind keeps the edits too; coming back shows them.
    TypeInto("edtName", "Beta two");
    ClickOwner(3);
    EXPECT_EQ(Reg(FIdB, "FC_NAME").toString(), "Beta two");
    EXPECT_EQ(Ctrl<QTableView>("dbgDBNav")->model()->rowCount(), 1);
    ClickOwner(1);
    ClickRow(1);
    EXPECT_EQ(Ctrl<QLineEdit>("edtName")->text(), "Beta two");
}

TEST_F(KenbaseMngrFrameTest, EveryCaptionAndHintIsTranslated)
{
    QStringList shown{FFrame->windowTitle()};
    for (const QLabel* label : FFrame->findChildren<QLabel*>())
        shown << label->text();
    for (const QAbstractButton* button : FFrame->findChildren<QAbstractButton*>())
        shown << button->text() << button->toolTip();
    for (const QAction* action : FFrame->findChildren<QAction*>())
        shown << action->text();
    auto* tabs = Ctrl<QTabBar>("tbsDetail");
    for (int i = 0; i < tabs->count(); ++i)
        shown << tabs->tabText(i);
    auto* flag = Ctrl<QComboBox>("cbbReadonly");
    for (int i = 0; i < flag->count(); ++i)
        shown << flag->itemText(i);
    for (const QString& text : shown)
        EXPECT_FALSE(text.contains(QLatin1Char('\\'))) << text.toStdString();
    EXPECT_EQ(tabs->tabText(TKenbaseMngrFrame::dpAuthInfo), "Author Info");
    EXPECT_EQ(Ctrl<QToolButton>("btnVer10Up")->toolTip(), "Version +0.1");
    EXPECT_EQ(Ctrl<QToolButton>("btnVer1Down")->accessibleName(), "Version -0.01");
    EXPECT_EQ(Ctrl<QLabel>("lblNeedRestart")->text(), "(Take effect after restarting)");
}

TEST_F(KenbaseMngrFrameTest, BuildNumberFollowsPublishedRecordsAndReadOnlyRowsRefuseEdits)
{
    Publish(FIdA, {3, 7});
    Exec("update TB_DBSMRY set FB_READONLY=1 where FN_DBSID=?", {FIdB});

    ClickOwner(1);
    Click("btnCalcBuildNo");
    EXPECT_EQ(Ctrl<QLineEdit>("edtBuildNo")->text(), "8");
    Save();
    EXPECT_EQ(Reg(FIdA, "FN_BUILDNUM").toInt(), 8);

    // A kenbase registered read-only: the name refuses typing, the
    // threshold stays open, the build number is not calculated.
    ClickRow(1);
    EXPECT_TRUE(FFrame->TotalReadOnly());
    TypeInto("edtName", "changed");
    EXPECT_EQ(Ctrl<QLineEdit>("edtName")->text(), "beta");
    EXPECT_TRUE(Ctrl<QComboBox>("cbbThreshod")->isEnabled());
    // Beta has no published record, so a calculation would give 1.
    Exec("update TB_DBSMRY set FN_BUILDNUM=5 where FN_DBSID=?", {FIdB});
    ClickOwner(3);
    ClickOwner(1);
    ClickRow(1);
    Click("btnCalcBuildNo");
    EXPECT_EQ(Ctrl<QLineEdit>("edtBuildNo")->text(), "5");
    EXPECT_FALSE(FFrame->Modified());
}

TEST_F(KenbaseMngrFrameTest, BriefAndReleaseNoteAreEditedInMiniEditorsAndReachTheKenbase)
{
    ClickOwner(1);
    // The mini editors are made when their page is first shown.
    EXPECT_EQ(FFrame->BriefEditor(), nullptr);
    ClickTab(TKenbaseMngrFrame::dpBrief);
    ASSERT_NE(FFrame->BriefEditor(), nullptr);
    EXPECT_EQ(FFrame->RelNoteEditor(), nullptr);
    EXPECT_TRUE(FFrame->BriefEditor()->isVisible());
    EXPECT_EQ(FFrame->BriefEditor()->DocOwner(), QStringLiteral("TB_DBSMRY.%1.FN_BRIEF").arg(FIdA));

    EXPECT_FALSE(Ctrl<QPushButton>("btnSave")->isEnabled());
    TypeText(FFrame->BriefEditor(), "Alpha in brief");
    EXPECT_TRUE(FFrame->Modified());
    EXPECT_TRUE(Ctrl<QPushButton>("btnSave")->isEnabled());
    // Moving away saves the new text into a blob of the notebase owned by the
    // row, and the kenbase's own record gets a copy.
    ClickRow(1);
    EXPECT_EQ(FFrame->CurrentId(), FIdB);
    const qint64 brief = Reg(FIdA, "FN_BRIEF").toLongLong();
    ASSERT_NE(brief, 0);
    EXPECT_EQ(BlobText(brief), "Alpha in brief");
    EXPECT_NE(KenbaseOwn("alpha.tkb", "FN_BRIEF").toLongLong(), 0);
    // Beta has none: an empty text bound to its own owner.
    EXPECT_TRUE(FFrame->BriefEditor()->IsEmpty());
    EXPECT_EQ(FFrame->BriefEditor()->DocOwner(), QStringLiteral("TB_DBSMRY.%1.FN_BRIEF").arg(FIdB));

    ClickRow(0);
    EXPECT_EQ(FFrame->BriefEditor()->RichViewEdit1()->toPlainText(), "Alpha in brief");
    TypeText(FFrame->BriefEditor(), " more");
    Save();
    EXPECT_EQ(Reg(FIdA, "FN_BRIEF").toLongLong(), brief);
    EXPECT_EQ(BlobText(brief), "Alpha in brief more");

    // The release note has its own page and editor.
    ClickTab(TKenbaseMngrFrame::dpRelNote);
    ASSERT_NE(FFrame->RelNoteEditor(), nullptr);
    TypeText(FFrame->RelNoteEditor(), "First release");
    Save();
    EXPECT_EQ(BlobText(Reg(FIdA, "FN_RELNOTE").toLongLong()), "First release");
    EXPECT_FALSE(FFrame->Modified());
    EXPECT_FALSE(Ctrl<QPushButton>("btnSave")->isEnabled());

    // An empty list closes both texts and makes them read-only.
    ClickOwner(2);
    EXPECT_EQ(FFrame->CurrentId(), 0);
    EXPECT_TRUE(FFrame->RelNoteEditor()->IsEmpty());
    EXPECT_TRUE(FFrame->BriefEditor()->IsEmpty());
    EXPECT_TRUE(FFrame->RelNoteEditor()->ReadOnly());
}

TEST_F(KenbaseMngrFrameTest, AuthorPageRefreshesFromTheProfileAndHandsOnlyWebAddressesOn)
{
    Exec("update TB_DBSMRY set FC_AUTHOR='Ann Author', FC_AUTHEMAIL='ann@example.org', FC_AUTHCOM='Ann Ltd', "
         "FB_AUTHLOCKED=1 where FN_DBSID=1",
         {});
    QList<TShellRequest> requests;
    const TShellRunner previous = SetShellRunner([&](const TShellRequest& ARequest) {
        requests << ARequest;
        return true;
    });
    ClickOwner(1);
    ClickTab(TKenbaseMngrFrame::dpAuthInfo);
    EXPECT_TRUE(Ctrl<QLineEdit>("edtAuthor")->isVisible());
    EXPECT_TRUE(Ctrl<QLineEdit>("edtAuthor")->isReadOnly());
    Click("btnRefAuthInfo");
    EXPECT_EQ(Ctrl<QLineEdit>("edtAuthor")->text(), "Ann Author");
    EXPECT_EQ(Reg(FIdA, "FC_AUTHCOM").toString(), "Ann Ltd");
    EXPECT_EQ(KenbaseOwn("alpha.tkb", "FC_AUTHOR").toString(), "Ann Author");
    EXPECT_FALSE(FFrame->Modified());

    Click("btnSendEmail");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.last().Url.scheme(), "mailto");
    EXPECT_EQ(requests.last().Url.path(), "ann@example.org");
    EXPECT_TRUE(requests.last().Url.query(QUrl::FullyDecoded).contains("About alpha"));

    // Another author's site: only http and https reach the desktop.
    Exec("update TB_DBSMRY set FN_KBOWNER=1 where FN_DBSID=?", {FIdB});
    TBeepCounter beeps;
    for (const char* site : {"file:///etc/passwd", "javascript:alert(1)", "", "https://example.org/kb"}) {
        Exec("update TB_DBSMRY set FC_AUTHWEBSITE=? where FN_DBSID=?", {QString::fromLatin1(site), FIdB});
        ClickOwner(1);
        ClickOwner(0);
        Click("btnOpenURL");
    }
    EXPECT_EQ(beeps.Count(), 3);
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests.last().Url, QUrl("https://example.org/kb"));
    // Refreshing is for own kenbases only.
    Click("btnRefAuthInfo");
    EXPECT_EQ(beeps.Count(), 4);
    SetShellRunner(previous);
}

TEST_F(KenbaseMngrFrameTest, EditStateFollowsOwnerAndReadOnlyFlag)
{
    Publish(FIdA, {1});
    const qint64 others = NB().NewKenbase(Home.FilePath(QStringLiteral("gamma.tkb")));
    Exec("update TB_DBSMRY set FN_KBOWNER=1, FB_READONLY=1 where FN_DBSID=?", {others});

    // Per case: owner item, whether the name, data file, read-only flag and
    // threshold take input.
    struct TCase {
        int OwnerItem;
        bool Name, DataFile, ReadOnlyFlag, Threshold;
    };
    const TCase cases[] = {
        {1, true, true, true, true},     // an own kenbase
        {0, false, true, true, true},    // another author's, registered read-only
        {2, false, true, false, false},  // a published record
        {3, true, false, false, true},   // the notebase itself
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.OwnerItem);
        ClickOwner(c.OwnerItem);
        ASSERT_NE(FFrame->CurrentId(), 0);
        EXPECT_EQ(!Ctrl<QLineEdit>("edtName")->isReadOnly(), c.Name);
        EXPECT_EQ(!Ctrl<QLineEdit>("edtEnName")->isReadOnly(), c.Name);
        EXPECT_EQ(Ctrl<QComboBox>("cbbMainLang")->isEnabled(), c.Name);
        EXPECT_EQ(!Ctrl<QLineEdit>("edtDBF")->isReadOnly(), c.DataFile);
        EXPECT_EQ(Ctrl<QComboBox>("cbbReadonly")->isEnabled(), c.ReadOnlyFlag);
        EXPECT_EQ(Ctrl<QComboBox>("cbbThreshod")->isEnabled(), c.Threshold);
        for (const char* fixed : {"edtBuildNo", "edtCreateDate", "edtExtStg", "edtVersion", "edtAuthor", "edtEmail"})
            EXPECT_TRUE(Ctrl<QLineEdit>(fixed)->isReadOnly()) << fixed;
        // Required and editable: the highlighted look.
        if (c.Name)
            EXPECT_EQ(Ctrl<QLineEdit>("edtName")->palette().color(QPalette::Base),
                      QApplication::palette().color(QPalette::ToolTipBase));
    }
    // The notebase's own row shows its file name without folder and its
    // external-storage folder.
    const QString nbName = QFileInfo(DB().FileName()).fileName();
    EXPECT_EQ(Ctrl<QLineEdit>("edtDBF")->text(), nbName);
    EXPECT_EQ(Ctrl<QLineEdit>("edtExtStg")->text(), QFileInfo(nbName).completeBaseName() + ".txs");
}

TEST_F(KenbaseMngrFrameTest, VersionStepsOnlyForOwnKenbasesAndTheNotebase)
{
    Exec("update TB_DBSMRY set FN_KBOWNER=1 where FN_DBSID=?", {FIdB});
    ClickOwner(1);
    Click("btnVer10Up");
    Click("btnVer10Up");
    Click("btnVer1Down");
    EXPECT_EQ(Ctrl<QLineEdit>("edtVersion")->text(), "v1.19");
    Save();
    EXPECT_EQ(Reg(FIdA, "FN_VERSION").toInt(), 119);
    EXPECT_EQ(KenbaseOwn("alpha.tkb", "FN_VERSION").toInt(), 119);

    // Another author's kenbase: the buttons do nothing.
    ClickOwner(0);
    ASSERT_EQ(FFrame->CurrentId(), FIdB);
    Click("btnVer1Up");
    EXPECT_EQ(Ctrl<QLineEdit>("edtVersion")->text(), "v1.00");
    EXPECT_FALSE(FFrame->Modified());
    // Read-only: a beep.
    Exec("update TB_DBSMRY set FB_READONLY=1 where FN_DBSID=?", {FIdB});
    ClickOwner(1);
    ClickOwner(0);
    TBeepCounter beeps;
    Click("btnVer1Up");
    EXPECT_EQ(beeps.Count(), 1);

    // The notebase steps too, never below v0.00: a step past it stops
    // there with a beep.
    Exec("update TB_DBSMRY set FN_VERSION=5 where FN_DBSID=?", {1});
    ClickOwner(3);
    ASSERT_EQ(Ctrl<QLineEdit>("edtVersion")->text(), "v0.05");
    Click("btnVer1Up");
    EXPECT_EQ(Ctrl<QLineEdit>("edtVersion")->text(), "v0.06");
    EXPECT_TRUE(FFrame->Modified());
    const struct {
        const char* Button;
        const char* Shown;
        int Beeps;
    } steps[] = {{"btnVer10Down", "v0.00", 2}, {"btnVer1Down", "v0.00", 3}, {"btnVer1Up", "v0.01", 3}};
    for (const auto& step : steps) {
        Click(step.Button);
        EXPECT_EQ(Ctrl<QLineEdit>("edtVersion")->text(), step.Shown) << step.Button;
        EXPECT_EQ(beeps.Count(), step.Beeps) << step.Button;
    }
    Click("btnVer1Down");
    Save();
    EXPECT_EQ(Reg(1, "FN_VERSION").toInt(), 0);
}

TEST_F(KenbaseMngrFrameTest, ReadOnlyFlagAsksAndRestartsTheProgram)
{
    TMsgProbe mainForm(AM_RestartApp);
    AppContext::SetMainForm(&mainForm);
    ClickOwner(1);
    auto* flag = Ctrl<QComboBox>("cbbReadonly");
    ASSERT_EQ(flag->count(), 2);
    EXPECT_EQ(flag->currentText(), "No");
    flag->setFocus();

    // Answered No: nothing changes, no restart.
    Boxes.Queue(mrNo);
    QTest::keyClick(flag, Qt::Key_Up);
    ASSERT_EQ(Boxes.Count(), 1);
    EXPECT_EQ(Boxes.Boxes().last().Text,
              "Modify this field require restarting application, Are you sure to do this?");
    EXPECT_EQ(flag->currentText(), "No");
    EXPECT_FALSE(FFrame->Modified());

    // Yes: the row takes the flag and the main window gets the restart
    // request half a second later.
    QTest::keyClick(flag, Qt::Key_Up);
    EXPECT_EQ(Boxes.Count(), 2);
    EXPECT_EQ(flag->currentText(), "Yes");
    EXPECT_TRUE(FFrame->Modified());
    Advance(400);
    EXPECT_EQ(mainForm.Count, 0);
    Advance(200);
    EXPECT_EQ(mainForm.Count, 1);
    // Closing saves the sheet: the registry row changes, the kenbase not.
    Save();
    EXPECT_EQ(Reg(FIdA, "FB_READONLY").toInt(), 1);
    EXPECT_EQ(KenbaseOwn("alpha.tkb", "FB_READONLY").toInt(), 0);

    // The same value again asks nothing.
    QTest::keyClick(flag, Qt::Key_Up);
    EXPECT_EQ(Boxes.Count(), 2);
}

TEST_F(KenbaseMngrFrameTest, VacuumRefusesOpenBasesAndTheConsoleRunsMaintenance)
{
    const QString alpha = Home.FilePath(QStringLiteral("alpha.tkb"));
    const QString beta = Home.FilePath(QStringLiteral("beta.tkb"));
    ClickOwner(1);

    // Alpha is open in the notebase module: refused with the warning.
    NB().PrepDocbase(QUuid::fromString(Reg(FIdA, "FG_DBGUID").toString()));
    NextFile = alpha;
    Ctrl<QAction>("actVacuum")->trigger();
    ASSERT_EQ(Boxes.Count(), 1);
    EXPECT_TRUE(Boxes.Boxes().last().Text.startsWith("This kenbase is being opened, can't be vacuumed now."));
    EXPECT_EQ(AskedFilters.last(), "Tessel Kenbase(*.tkb)|*.tkb");
    EXPECT_FALSE(QFileInfo::exists(alpha + ".bak"));
    // So is the notebase itself.
    NextFile = DB().FileName();
    Ctrl<QAction>("actVacuum")->trigger();
    EXPECT_EQ(Boxes.Count(), 2);
    // An upgrade replaces the file as well, so it is refused the same way.
    Ctrl<QAction>("actUpgrade")->trigger();
    EXPECT_EQ(Boxes.Count(), 3);
    EXPECT_TRUE(Boxes.Boxes().last().Text.startsWith("This kenbase is being opened"));
    EXPECT_FALSE(QFileInfo::exists(DB().FileName() + ".bak"));

    // Beta is closed: vacuumed, the old file kept beside it.
    NextFile = beta;
    Ctrl<QAction>("actVacuum")->trigger();
    EXPECT_TRUE(QFileInfo::exists(beta + ".bak"));
    EXPECT_FALSE(Boxes.Boxes().last().Text.startsWith("This kenbase is being opened"));

    // Once the search engine reads Beta, Beta is refused as well.
    TSearchEngine* engine = TSearchEngine::SrchEng(true);
    ASSERT_NE(engine->PrepareDocbase(QUuid::fromString(Reg(FIdB, "FG_DBGUID").toString()), true), nullptr);
    const int boxes = Boxes.Count();
    Ctrl<QAction>("actVacuum")->trigger();
    EXPECT_EQ(Boxes.Count(), boxes + 1);
    EXPECT_TRUE(Boxes.Boxes().last().Text.startsWith("This kenbase is being opened"));
    TSearchEngine::UninitSearchEngine();

    // A cancelled file dialog does nothing.
    NextFile.clear();
    Ctrl<QAction>("actVacuum")->trigger();
    EXPECT_EQ(Boxes.Count(), boxes + 1);
}

// The progress window shows as the vacuum starts, and a Cancel clicked and
// confirmed while the base is still being copied stops it there.
TEST_F(KenbaseMngrFrameTest, AVacuumCancelledWhileTheBaseIsCopiedLeavesItAsItWas)
{
    const QString beta = Home.FilePath(QStringLiteral("beta.tkb"));
    {
        // Rows enough that the copy polls many times.
        TSQLDatabase db(beta);
        db.Execute("WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i+1 FROM n WHERE i<4000) "
                   "INSERT INTO TB_KENNODE (FN_NODEID, FN_PNODEID, FC_TITLE, FN_NODETYPE) SELECT i, 0, 'n'||i, 1 FROM n");
    }
    const QByteArray before = ReadWholeFile(beta);
    const int prevInterval = TMaintPoll::SetPollInterval(0);
    InstallStoreProgressDialog();
    TProgressCanceller user;

    NextFile = beta;
    Ctrl<QAction>("actVacuum")->trigger();
    user.Stop();
    SetStoreProgress(nullptr);
    TMaintPoll::SetPollInterval(prevInterval);

    EXPECT_TRUE(user.CancelShown());
    EXPECT_EQ(user.Clicks(), 1);
    ASSERT_GE(Boxes.Count(), 1);
    EXPECT_TRUE(Boxes.Boxes().last().Text.startsWith("Vacuum cancelled: " + beta))
        << Boxes.Boxes().last().Text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(beta + ".bak"));
    EXPECT_FALSE(QFileInfo::exists(beta + ".tmp"));
    EXPECT_TRUE(ReadWholeFile(beta) == before);
}

TEST_F(KenbaseMngrFrameTest, UpgradeAndStatisticsFromTheConsole)
{
    const QString old = Home.FilePath(QStringLiteral("old.tkb"));
    MakeOldKenbase(old, 20151212, true);
    NextFile = old;
    Ctrl<QAction>("actUpgrade")->trigger();
    ASSERT_GE(Boxes.Count(), 1);
    EXPECT_TRUE(Boxes.Boxes().last().Text.startsWith("Upgrade Successfully: " + old))
        << Boxes.Boxes().last().Text.toStdString();
    {
        TSQLDatabase db(old, true);
        EXPECT_GT(GetCfgItem(db, "SV.KBT").toInt(), 20151212);
    }

    // The statistics of the selected row, in a modal dialog; not for a
    // published record.
    ClickOwner(1);
    QString report;
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<TDBStatInfoForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        report = form->ReportText();
        form->close();
    });
    Ctrl<QAction>("actStatDB")->trigger();
    EXPECT_TRUE(report.contains("\nDBID : " + Reg(FIdA, "FG_DBGUID").toString() + "\n")) << report.toStdString();
    EXPECT_TRUE(Ctrl<QAction>("actStatDB")->isEnabled());
    Publish(FIdA, {1});
    ClickOwner(2);
    EXPECT_FALSE(Ctrl<QAction>("actStatDB")->isEnabled());
}

TEST_F(KenbaseMngrFrameTest, DraggingAKenbaseNameCarriesItsGuidAndName)
{
    auto* viewport = Ctrl<QTableView>("dbgDBNav")->viewport();
    const auto drag = [&](int ARow, int ACol, int ADistance) {
        Dragged.reset();
        const QPoint from = Cell(ARow, ACol).center();
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        QTest::mouseMove(viewport, from + QPoint(ADistance, 0));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, from + QPoint(ADistance, 0));
        return Dragged != nullptr;
    };
    ClickOwner(1);
    ASSERT_TRUE(drag(1, 0, 6));
    EXPECT_EQ(QString::fromUtf8(Dragged->data(KenbaseRegistry::DragMime)),
              Reg(FIdB, "FG_DBGUID").toString() + "\nbeta");
    // A short move, another column: no drag.
    EXPECT_FALSE(drag(1, 0, 3));
    EXPECT_FALSE(drag(1, 1, 20));

    // Published records and the notebase are not anchored.
    Publish(FIdA, {1});
    ClickOwner(2);
    EXPECT_FALSE(drag(0, 0, 20));
    ClickOwner(3);
    EXPECT_FALSE(drag(0, 0, 20));
}

}  // namespace

TEST_F(KenbaseMngrFrameTest, RegistryGridShowsLanguageReleaseFullVersionAndGuid)
{
    auto* languages = Ctrl<QComboBox>("cbbMainLang");
    ASSERT_GT(languages->count(), 0);
    const QVariant lcid = languages->itemData(languages->count() - 1);
    Exec("update TB_DBSMRY set FN_LCID=?, FD_RELDATE='2024-01-31 10:00:00', FN_VERSION=102, FN_BUILDNUM=7 "
         "where FN_DBSID=?",
         {lcid, FIdA});
    Exec("update TB_DBSMRY set FN_VERSION=null, FD_RELDATE=null where FN_DBSID=?", {FIdB});
    ClickOwner(1);
    const QAbstractItemModel* grid = Ctrl<QTableView>("dbgDBNav")->model();
    ASSERT_EQ(grid->columnCount(), 6);
    QStringList titles;
    for (int c = 0; c < grid->columnCount(); ++c)
        titles << grid->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(titles, QStringList({"Name", "Author", "Main Language", "Release Date", "Full Version", "GUID"}));

    const auto cells = [grid](int ARow) {
        QStringList texts;
        for (int c = 2; c < grid->columnCount(); ++c)
            texts << grid->index(ARow, c).data().toString();
        return texts;
    };
    // Release date without the time; the full version joins version, date and build.
    EXPECT_EQ(cells(0), QStringList({languages->itemText(languages->count() - 1), "2024-01-31", "v1.02.20240131.7",
                                     Reg(FIdA, "FG_DBGUID").toString()}));
    // No version: no full version name either.
    EXPECT_EQ(cells(1).mid(1, 2), QStringList({"", ""}));

    // A saved build number shows in the list at once.
    Publish(FIdA, {11});
    Click("btnCalcBuildNo");
    Save();
    EXPECT_EQ(grid->index(0, 4).data().toString(), "v1.02.20240131.12");
}

TEST_F(KenbaseMngrFrameTest, DataFileIsReassignedAndSwitchedBetweenRelativeAndAbsolute)
{
    const QString alpha = Home.FilePath(QStringLiteral("alpha.tkb"));
    ClickOwner(1);
    auto* dbf = Ctrl<QLineEdit>("edtDBF");
    EXPECT_EQ(dbf->text(), "alpha.tkb");

    // Toggled to the absolute path and back; the storage folder follows.
    Click("btnChangePathMode");
    EXPECT_EQ(dbf->text(), QFileInfo(alpha).absoluteFilePath());
    EXPECT_EQ(Ctrl<QLineEdit>("edtExtStg")->text(), QFileInfo(alpha).absolutePath() + "/alpha.txs");
    Click("btnChangePathMode");
    EXPECT_EQ(dbf->text(), "alpha.tkb");

    // Another data file, stored relative to the notebase's folder.
    ASSERT_TRUE(QDir(Home.FilePath(QString())).mkpath("moved"));
    ASSERT_TRUE(QFile::copy(alpha, Home.FilePath(QStringLiteral("moved/alpha.tkb"))));
    NextFile = Home.FilePath(QStringLiteral("moved/alpha.tkb"));
    Click("btnAssignDBF");
    EXPECT_EQ(AskedFilters.last(), "Tessel Kenbase(*.tkb)|*.tkb");
    EXPECT_EQ(dbf->text(), "moved/alpha.tkb");
    EXPECT_EQ(Ctrl<QLineEdit>("edtExtStg")->text(), "moved/alpha.txs");
    Save();
    EXPECT_EQ(Reg(FIdA, "FC_DBFILE").toString(), "moved/alpha.tkb");
    // Only the registry knows where the file is; the kenbase's own record is left alone.
    EXPECT_EQ(KenbaseOwn("moved/alpha.tkb", "FC_DBFILE"), KenbaseOwn("alpha.tkb", "FC_DBFILE"));

    // A name that is no file is refused and changes nothing; a cancel neither.
    for (const QString& answer : {Home.FilePath(QStringLiteral("gone.tkb")), Home.FilePath(QStringLiteral("moved")),
                                  QString()}) {
        NextFile = answer;
        Click("btnAssignDBF");
        EXPECT_EQ(dbf->text(), "moved/alpha.tkb");
        EXPECT_FALSE(FFrame->Modified());
    }
    EXPECT_EQ(Boxes.Count(), 2);
    EXPECT_TRUE(Boxes.Boxes().last().Text.contains("does not exists")) << Boxes.Boxes().last().Text.toStdString();

    // A published record takes a package.
    Publish(FIdA, {1});
    const QString package = Home.FilePath(QStringLiteral("alpha.kbd"));
    {
        QFile file(package);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ClickOwner(2);
    NextFile = package;
    Click("btnAssignDBF");
    EXPECT_EQ(AskedFilters.last(), "KenBase Delivery(*.kbd)|*.kbd");

    // The notebase keeps its own file.
    ClickOwner(3);
    const int asked = AskedFilters.size();
    TBeepCounter beeps;
    Click("btnAssignDBF");
    Click("btnChangePathMode");
    EXPECT_EQ(beeps.Count(), 2);
    EXPECT_EQ(AskedFilters.size(), asked);
    EXPECT_FALSE(FFrame->Modified());
}

TEST_F(KenbaseMngrFrameTest, ADotDotAfterALinkNamesTheFileItReachesAndClosingSparesTheOtherBasesFiles)
{
    // "ln" leads to other/sub, so "ln/.." is "other", where an older copy of
    // alpha lies; the live alpha keeps an external file in alpha.txs.
    const QString guid = Reg(FIdA, "FG_DBGUID").toString();
    const QString other = Home.FilePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(other + "/sub"));
    ASSERT_TRUE(QFile::link(other + "/sub", Home.FilePath(QStringLiteral("ln"))));
    ASSERT_TRUE(QFile::copy(Home.FilePath(QStringLiteral("alpha.tkb")), other + "/alpha.tkb"));
    TDocbaseDM* alpha = NB().PrepDocbase(QUuid::fromString(guid));
    ExecSql(*alpha->Docbase(), "update TB_DBSMRY set FN_ESTHRESHOD=32768 where FN_DBSID=1");
    const qint32 node = alpha->NewKenNode(0, 1000, QStringLiteral("note"), 1);
    QByteArray noise(40000, '\0');
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    WriteWholeFile(Home.FilePath(QStringLiteral("noise.bin")), noise);
    alpha->NewKenNodeAtt(node, Home.FilePath(QStringLiteral("noise.bin")));
    NB().UnprepDocbase(alpha);
    const QDir liveTxs(Home.FilePath(QStringLiteral("alpha.txs")));
    const QStringList live = liveTxs.entryList({"*.txf"}, QDir::Files);
    ASSERT_EQ(live.size(), 1);
    const QString realOther = QFileInfo(other).canonicalFilePath();

    // A connection opened by such a name keeps its files beside the file
    // SQLite opened, and its closing sweep looks only there.
    {
        TKenbaseDM direct;
        direct.ConnectDocbase(Home.FilePath(QStringLiteral("ln/../alpha.tkb")), false);
        EXPECT_EQ(ExtStgDir(*direct.Docbase()), realOther + "/alpha.txs");
    }
    EXPECT_EQ(liveTxs.entryList({"*.txf"}, QDir::Files), live);

    // Typed into the file-name box, absolute or relative, the name is stored
    // as the file it reaches; opening and closing the kenbase then leaves
    // the live base's file alone.
    // A link in place of the file itself leads there as well.
    ASSERT_TRUE(QFile::link(other + "/alpha.tkb", Home.FilePath(QStringLiteral("alink.tkb"))));
    const QList<QPair<QString, QString>> cases{
        {Home.FilePath(QStringLiteral("ln/../alpha.tkb")), realOther + "/alpha.tkb"},
        {QStringLiteral("ln/../alpha.tkb"), QStringLiteral("other/alpha.tkb")},
        {QStringLiteral("alink.tkb"), QStringLiteral("other/alpha.tkb")}};
    ClickOwner(1);
    ASSERT_EQ(FFrame->CurrentId(), FIdA);
    for (const auto& [typed, stored] : cases) {
        TypeInto("edtDBF", typed);
        Save();
        EXPECT_EQ(Reg(FIdA, "FC_DBFILE").toString(), stored) << typed.toStdString();
        EXPECT_EQ(Ctrl<QLineEdit>("edtDBF")->text(), stored);
        EXPECT_EQ(Ctrl<QLineEdit>("edtExtStg")->text(), QString(stored).replace(".tkb", ".txs"));
        TDocbaseDM* opened = NB().PrepDocbase(QUuid::fromString(guid));
        EXPECT_EQ(ExtStgDir(*opened->Docbase()), realOther + "/alpha.txs");
        NB().UnprepDocbase(opened);
        EXPECT_EQ(liveTxs.entryList({"*.txf"}, QDir::Files), live) << typed.toStdString();
    }
    EXPECT_EQ(Boxes.Count(), 0);
}

TEST_F(KenbaseMngrFrameTest, FilePropertiesAndStorageFolderReachTheDesktopOnlyForRealPlaces)
{
    const QString alpha = Home.FilePath(QStringLiteral("alpha.tkb"));
    QList<TShellRequest> requests;
    // No file manager answers: the properties come as a box of our own.
    const TShellRunner previous = SetShellRunner([&](const TShellRequest& ARequest) {
        requests << ARequest;
        return ARequest.Program.isEmpty();
    });
    ClickOwner(1);
    Click("btnFileProp");
    ASSERT_EQ(Boxes.Count(), 1);
    EXPECT_TRUE(Boxes.Boxes().last().Text.startsWith(QFileInfo(alpha).absoluteFilePath()))
        << Boxes.Boxes().last().Text.toStdString();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requests.last().Args.join(' ').contains("ShowItemProperties"));

    // A data file that is gone is named as missing.
    ASSERT_TRUE(QFile::remove(Home.FilePath(QStringLiteral("beta.tkb"))));
    ClickRow(1);
    Click("btnFileProp");
    ASSERT_EQ(Boxes.Count(), 2);
    EXPECT_TRUE(Boxes.Boxes().last().Text.startsWith("Can't find the data file of the selected kenbase"))
        << Boxes.Boxes().last().Text.toStdString();

    // The notebase's row shows the notebase's file.
    ClickOwner(3);
    Click("btnFileProp");
    EXPECT_TRUE(Boxes.Boxes().last().Text.startsWith(QFileInfo(DB().FileName()).absoluteFilePath()));

    // The storage folder opens when it is a folder, never when it is a file.
    ClickOwner(1);
    const QString folder = Home.FilePath(QStringLiteral("alpha.txs"));
    QDir(folder).removeRecursively();
    {
        QFile file(folder);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const int asked = requests.size();
    Click("btnOpenExtStgFolder");
    EXPECT_EQ(requests.size(), asked);
    EXPECT_TRUE(Boxes.Boxes().last().Text.contains("does not exists"));
    // Nor when it is a link to a folder elsewhere.
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkpath(Home.FilePath(QStringLiteral("elsewhere"))));
    ASSERT_TRUE(QFile::link(Home.FilePath(QStringLiteral("elsewhere")), folder));
    Click("btnOpenExtStgFolder");
    EXPECT_EQ(requests.size(), asked);
    EXPECT_TRUE(Boxes.Boxes().last().Text.contains("does not exists"));
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkpath(folder));
    Click("btnOpenExtStgFolder");
    ASSERT_EQ(requests.size(), asked + 1);
    EXPECT_EQ(requests.last().Url, QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath()));
    SetShellRunner(previous);
}

TEST_F(KenbaseMngrFrameTest, UserFieldSettingsAndVersionCheckOfTheShownKenbase)
{
    // The user fields of the shown base, in their modal dialog.
    ClickOwner(1);
    auto* settings = Ctrl<QAction>("actUFSetting");
    EXPECT_TRUE(settings->isEnabled());
    QString title;
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<TUsrFldSettingForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        title = form->windowTitle();
        form->reject();
    });
    settings->trigger();
    EXPECT_TRUE(title.contains("alpha.tkb")) << title.toStdString();
    // Not for a published record.
    Publish(FIdA, {1});
    ClickOwner(2);
    EXPECT_FALSE(settings->isEnabled());

    // The version check is for another author's kenbase, through the hook
    // the shell puts in place.
    QList<QPair<QUuid, QString>> checks;
    const auto previous = TKbFileActions::SetCheckNewVerHook(
        [&](QWidget*, const QUuid& AGuid, const QString& AVersion) { checks.append({AGuid, AVersion}); });
    Exec("update TB_DBSMRY set FN_KBOWNER=1, FN_VERSION=203 where FN_DBSID=?", {FIdB});
    ClickOwner(0);
    Click("btnCheckNewVer");
    ASSERT_EQ(checks.size(), 1);
    EXPECT_EQ(checks.last().first, QUuid::fromString(Reg(FIdB, "FG_DBGUID").toString()));
    EXPECT_EQ(checks.last().second, "v2.03");
    TBeepCounter beeps;
    ClickOwner(1);
    Click("btnCheckNewVer");
    EXPECT_EQ(beeps.Count(), 1);
    EXPECT_EQ(checks.size(), 1);
    TKbFileActions::SetCheckNewVerHook(previous);
}

TEST_F(KenbaseMngrFrameTest, ManagerButtonsHaveHintsAndSpokenNames)
{
    const QList<QPair<const char*, const char*>> buttons{{"btnFileProp", "File Info"},
                                                        {"btnAssignDBF", "Assign new data file"},
                                                        {"btnChangePathMode", "Change to absolute path(or relative path)"},
                                                        {"btnOpenExtStgFolder", "Open Folder"},
                                                        {"btnCheckNewVer", "Check new version"}};
    for (const auto& [name, hint] : buttons) {
        auto* button = Ctrl<QToolButton>(name);
        EXPECT_EQ(button->toolTip(), hint) << name;
        EXPECT_EQ(button->accessibleName(), hint) << name;
    }
    EXPECT_EQ(Ctrl<QAction>("actUFSetting")->text(), "User Field Setting");
    // The version's arrows are named by their step.
    EXPECT_EQ(Ctrl<QToolButton>("btnVer10Down")->accessibleName(), "Version -0.1");
    EXPECT_EQ(Ctrl<QToolButton>("btnVer1Up")->accessibleName(), "Version +0.01");
}
