// Creating, registering, unregistering and publishing kenbases from the
// kenbase manager, driven as a user would: the console's buttons, the file
// dialog, the questions answered, then the registry and the files checked.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/base/bwLogger.h"
#include "common/blob/bwBlobRW.h"
#include "common/memtable/bwMemTable.h"
#include "common/ui/progress/bwProgDlg.h"
#include "common/util/bwSys.h"
#include "editor/tools/kbmanager/tsKbPublish.h"
#include "editor/tools/kbmanager/ui/tsKenbaseMngrFrame.h"
#include "editor/tools/kbmanager/ui/tsSaveDBForm.h"
#include "store/kbd/bwZipArchive.h"
#include "store/kbd/tsDBPacker.h"
#include "store/search/tsSearchEngine.h"
#include "support/GuiTry.h"
#include "support/NextDialog.h"
#include "tst_kenbase_fixture.h"

using namespace TSQLDataBaseHelper;

namespace {

class KenbasePublishTest : public KenbaseFixture {
protected:
    void SetUp() override
    {
        KenbaseFixture::SetUp();
        // A temporary folder of this test's own, so that what it finds there
        // is what this test left.
        FPrevTmp = qgetenv("TMPDIR");
        ASSERT_TRUE(QDir(Home.Path()).mkdir("tmp"));
        qputenv("TMPDIR", QFile::encodeName(Home.FilePath("tmp")));
        ShowFrame();
    }
    void TearDown() override
    {
        delete FFrame;
        TSearchEngine::UninitSearchEngine();
        if (FPrevTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", FPrevTmp);
        KenbaseFixture::TearDown();
    }

    void ShowFrame()
    {
        FWindow = std::make_unique<QWidget>();
        auto* box = new QVBoxLayout(FWindow.get());
        FFrame = new TKenbaseMngrFrame;
        box->addWidget(FFrame);
        FWindow->resize(700, 600);
        FWindow->show();
        FWindow->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(FWindow.get(), WaitGuardMs));
    }
    template <class T> T* Ctrl(QWidget* AParent, const char* AName)
    {
        T* ctrl = AParent->findChild<T*>(QString::fromLatin1(AName));
        EXPECT_NE(ctrl, nullptr) << AName;
        return ctrl;
    }
    template <class T> T* Ctrl(const char* AName) { return Ctrl<T>(FFrame, AName); }
    void Click(const char* AButton) { QTest::mouseClick(Ctrl<QAbstractButton>(AButton), Qt::LeftButton); }
    void ShowOwner(int AOwner)
    {
        const QByteArray name = "rdgDbOwner" + QByteArray::number(AOwner - 1);
        QTest::mouseClick(Ctrl<QRadioButton>(name.constData()), Qt::LeftButton);
        Settle();
    }
    void ClickRow(int ARow)
    {
        auto* grid = Ctrl<QTableView>("dbgDBNav");
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualRect(grid->model()->index(ARow, 0)).center());
        Settle();
    }
    // The detail follows the list once the selection has rested.
    void Settle() { VB_TRY_VERIFY(!FFrame->SyncPending()); }
    // The unregister command from the drop-down of the register button.
    void Unregister()
    {
        auto* menu = Ctrl<QToolButton>("btnRegPkg")->menu();
        ASSERT_TRUE(menu);
        emit menu->aboutToShow();
        QAction* unreg = nullptr;
        for (QAction* action : menu->actions())
            if (action->objectName() == "actUnregKB")
                unreg = action;
        ASSERT_TRUE(unreg);
        ASSERT_TRUE(unreg->isEnabled());
        unreg->trigger();
    }
    // Registers an existing kenbase file through the register dialog.
    void RegisterFile(const QString& AName, bool AReadOnly)
    {
        OnNextDialog<TSaveDBForm>([this, AName, AReadOnly](TSaveDBForm* ADialog) {
            auto* pages = Ctrl<QTabWidget>(ADialog, "pgcSrc");
            QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(1).center());
            Type(Ctrl<QComboBox>(ADialog, "cbbMainFile2")->lineEdit(), AName);
            if (AReadOnly) {
                // On its box: the check box is as wide as the dialog, and a
                // click beyond its caption does nothing.
                auto* box = Ctrl<QCheckBox>(ADialog, "cbxRegAsReadonly2");
                QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
            }
            QTest::mouseClick(Ctrl<QPushButton>(ADialog, "btnOK"), Qt::LeftButton);
            if (ADialog->isVisible())
                ADialog->reject();
        });
        Click("btnRegPkg");
    }
    static void Type(QLineEdit* AEdit, const QString& AText)
    {
        AEdit->setFocus();
        AEdit->selectAll();
        QTest::keyClick(AEdit, Qt::Key_Backspace);
        QTest::keyClicks(AEdit, AText);
    }
    // Answers the next file dialog with its proposed name (or ANewName).
    void AnswerFileDialog(QString* AProposed, const QString& ANewName = QString())
    {
        OnNextDialog<QFileDialog>([AProposed, ANewName](QFileDialog* ADialog) {
            auto* name = ADialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            *AProposed = QDir(ADialog->directory()).filePath(name->text());
            if (!ANewName.isEmpty())
                Type(name, ANewName);
            QTest::keyClick(name, Qt::Key_Return);
        });
    }
    void LockProfile()
    {
        Exec("update TB_DBSMRY set FC_AUTHOR='Ann Lee', FC_AUTHEMAIL='ann@example.org', FC_AUTHTELE='555 0101', "
             "FC_AUTHCOM='Acme', FB_AUTHLOCKED=1 where FN_DBSID=?",
             {1});
    }
    QStringList BoxTexts() const
    {
        QStringList texts;
        for (const TMsgBoxRequest& box : Boxes.Boxes())
            texts << box.Text;
        return texts;
    }
    qint64 Count(const QString& ASql, const QVariantList& AValues = {})
    {
        return QueryValue(DB(), ASql, {}, AValues).toLongLong();
    }
    // What the private temporary folder holds: copies and work folders alike.
    static QStringList TempCopies()
    {
        return QDir(UserTempFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    std::unique_ptr<QWidget> FWindow;
    TKenbaseMngrFrame* FFrame = nullptr;
    TMsgBoxAnswerer Boxes{mrYes};
    QByteArray FPrevTmp;
};

TEST_F(KenbasePublishTest, CreatingNeedsTheLockedProfileAndANewFileInTheUserFolder)
{
    // Without the lock the dialog never opens.
    int opened = 0;
    auto previous = TQuarnForm::SetModalRunner([&](TQuarnForm*) {
        ++opened;
        return int(mrCancel);
    });
    Click("btnNewPkg");
    TQuarnForm::SetModalRunner(previous);
    EXPECT_EQ(BoxTexts(), QStringList{"Please lock the user info before this operation"});
    EXPECT_EQ(opened, 0);
    LockProfile();

    Boxes.Queue(mrNo); // no anchor without a navigator anyway
    bool pageTabs = true, source = true, readOnly = true;
    QString txs, refused;
    OnNextDialog<TSaveDBForm>([&](TSaveDBForm* ADialog) {
        pageTabs = Ctrl<QTabWidget>(ADialog, "pgcSrc")->tabBar()->isVisible();
        source = Ctrl<QGroupBox>(ADialog, "gpbSrcFile")->isVisible();
        readOnly = Ctrl<QCheckBox>(ADialog, "cbxRegAsReadonly")->isVisible();
        auto* file = Ctrl<QComboBox>(ADialog, "cbbMainFile");
        EXPECT_EQ(file->currentText(), Home.FilePath("MyKenbase.tkb"));
        EXPECT_TRUE(ADialog->focusWidget() == file || file->isAncestorOf(ADialog->focusWidget()));
        // An existing file is refused, the dialog stays.
        Type(file->lineEdit(), "alpha");
        QTest::mouseClick(Ctrl<QPushButton>(ADialog, "btnOK"), Qt::LeftButton);
        refused = BoxTexts().value(1);
        EXPECT_TRUE(ADialog->isVisible());
        Type(file->lineEdit(), "gamma");
        txs = Ctrl<QLineEdit>(ADialog, "edtTxsFullName")->text();
        QTest::mouseClick(Ctrl<QPushButton>(ADialog, "btnOK"), Qt::LeftButton);
        if (ADialog->isVisible())
            ADialog->reject();
    });
    Click("btnNewPkg");
    EXPECT_FALSE(pageTabs);
    EXPECT_FALSE(source);
    EXPECT_FALSE(readOnly);
    EXPECT_EQ(refused, "The file or folder is existing,please input again");
    EXPECT_EQ(txs, Home.FilePath("gamma.txs"));

    const QString gamma = Home.FilePath("gamma.tkb");
    ASSERT_TRUE(QFileInfo(gamma).isFile());
    const qint64 id = Count("select FN_DBSID from TB_DBSMRY where FC_NAME='gamma'");
    ASSERT_NE(id, 0);
    EXPECT_EQ(Reg(id, "FN_KBOWNER").toInt(), kboOwn);
    EXPECT_EQ(FFrame->CurrentId(), id);
    EXPECT_TRUE(Ctrl<QRadioButton>("rdgDbOwner1")->isChecked());
}

// Both file dialogs of the manager, as they open: the box for the kenbase's
// file is wide enough for a whole path of forty characters, not a few letters
// of its end.
TEST_F(KenbasePublishTest, TheFileDialogsShowAWholePath)
{
    LockProfile();
    for (const char* button : {"btnNewPkg", "btnRegPkg"}) {
        SCOPED_TRACE(button);
        int shown = -1, wanted = 0;
        OnNextDialog<TSaveDBForm>([&](TSaveDBForm* ADialog) {
            QLineEdit* edit = Ctrl<QComboBox>(ADialog, "cbbMainFile")->lineEdit();
            shown = edit->width();
            wanted = edit->fontMetrics().horizontalAdvance(QString(40, u'x'));
            ADialog->reject();
        });
        Click(button);
        EXPECT_GE(shown, wanted);
    }
}

TEST_F(KenbasePublishTest, PublishedPackageRegistersOnASecondNotebaseOnceWithItsNodesAndFiles)
{
    LockProfile();
    // Alpha holds a node with an attachment big enough for external storage.
    const QString guid = Reg(FIdA, "FG_DBGUID").toString();
    TDocbaseDM* alpha = NB().PrepDocbase(QUuid::fromString(guid));
    Exec("update TB_DBSMRY set FN_ESTHRESHOD=32768 where FN_DBSID=?", {FIdA});
    ExecSql(*alpha->Docbase(), "update TB_DBSMRY set FN_ESTHRESHOD=32768 where FN_DBSID=1");
    const qint32 node = alpha->NewKenNode(0, 1000, QStringLiteral("Alpha note"), 1);
    QByteArray noise(40000, '\0');
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    WriteWholeFile(Home.FilePath("noise.bin"), noise);
    alpha->NewKenNodeAtt(node, Home.FilePath("noise.bin"));
    const QStringList txf = QDir(Home.FilePath("alpha.txs")).entryList(QDir::Files);
    ASSERT_EQ(txf.size(), 1);
    const QStringList tempsBefore = TempCopies();

    ShowOwner(kboOwn);
    ASSERT_EQ(FFrame->CurrentId(), FIdA);
    QString proposed;
    AnswerFileDialog(&proposed);
    Click("btnRelTKB");
    const QString kbd = Home.FilePath("KBRel/alpha.v1.00.kbd");
    EXPECT_EQ(proposed, kbd);
    EXPECT_EQ(BoxTexts(), QStringList({"The product name can't be changed after release, but you can set a different "
                                       "version name for each version",
                                       "Please confirm all documents of this kenbase has closed!"}));
    ASSERT_TRUE(QFileInfo(kbd).isFile());
    const qint64 rel = Count("select FN_DBSID from TB_DBSMRY where FN_KBOWNER=3");
    ASSERT_NE(rel, 0);
    EXPECT_EQ(Reg(rel, "FC_FLAG").toString(), "KBD@BRWTS");
    EXPECT_EQ(Reg(rel, "FB_READONLY").toInt(), 1);
    EXPECT_EQ(Reg(rel, "FC_AUTHOR").toString(), "Ann Lee");
    EXPECT_EQ(Reg(rel, "FG_DBGUID").toString(), guid);
    // The kenbase keeps its own row; the release is listed in its history.
    EXPECT_EQ(Reg(FIdA, "FN_KBOWNER").toInt(), kboOwn);
    EXPECT_EQ(Reg(FIdA, "FC_FLAG").toString(), "TKB@BRWTS");
    EXPECT_EQ(Reg(FIdA, "FC_AUTHOR").toString(), "Ann Lee");
    EXPECT_TRUE(Ctrl<QRadioButton>("rdgDbOwner2")->isChecked());
    EXPECT_EQ(FFrame->CurrentId(), rel);
    EXPECT_EQ(TempCopies(), tempsBefore);

    // The same version again is refused, naming the previous one.
    ShowOwner(kboOwn);
    const int boxes = Boxes.Count();
    Click("btnRelTKB");
    EXPECT_EQ(BoxTexts().mid(boxes),
              QStringList{"Increase the version number for each release.\n\rThe previous version number is v1.00"});
    EXPECT_EQ(Count("select count(*) from TB_DBSMRY where FN_KBOWNER=3"), 1);

    // A second notebase of another user registers the package.
    delete FFrame;
    FFrame = nullptr;
    TNotebaseDM::InitNoteDM(false);
    ASSERT_TRUE(QDir(Home.Path()).mkdir("second"));
    TNotebaseDM::InitNoteDM(true);
    NB().SetPasswordIterations(1000);
    const QString nb2 = Home.FilePath("second/nb2.tnb");
    CreateBaseFromTemplate(TBaseTemplate::Notebase, nb2);
    NB().OpenNotebase(nb2, QStringLiteral("pw"), true);
    ShowFrame();

    const QString target = Home.FilePath("second/alpha.v1.00.tkb");
    QString shownTarget;
    OnNextDialog<TSaveDBForm>([&](TSaveDBForm* ADialog) {
        EXPECT_TRUE(Ctrl<QTabWidget>(ADialog, "pgcSrc")->tabBar()->isVisible());
        auto* package = Ctrl<QLineEdit>(ADialog, "edtKbdFile");
        EXPECT_EQ(ADialog->focusWidget(), package);
        Type(package, kbd);
        shownTarget = Ctrl<QComboBox>(ADialog, "cbbMainFile")->currentText();
        QTest::mouseClick(Ctrl<QPushButton>(ADialog, "btnOK"), Qt::LeftButton);
        if (ADialog->isVisible())
            ADialog->reject();
    });
    Click("btnRegPkg");
    EXPECT_EQ(shownTarget, target);
    ASSERT_TRUE(QFileInfo(target).isFile());
    const qint64 reg = Count("select FN_DBSID from VW_KENBASE where FG_DBGUID=?", {guid});
    ASSERT_NE(reg, 0);
    EXPECT_EQ(Reg(reg, "FN_KBOWNER").toInt(), kboOthers);
    EXPECT_EQ(FFrame->CurrentId(), reg);
    EXPECT_TRUE(Ctrl<QRadioButton>("rdgDbOwner0")->isChecked());
    // Its nodes open, and the external file came along unchanged.
    TDocbaseDM* copy = NB().PrepDocbase(QUuid::fromString(guid));
    EXPECT_EQ(QueryValue(*copy->Docbase(), "select FC_TITLE from TB_KENNODE where FN_NODEID=?", {}, {node}).toString(),
              "Alpha note");
    EXPECT_EQ(ReadWholeFile(Home.FilePath("second/alpha.v1.00.txs/" + txf.first())),
              ReadWholeFile(Home.FilePath("alpha.txs/" + txf.first())));

    // Registering it again is refused before anything is extracted.
    const int before = Boxes.Count();
    OnNextDialog<TSaveDBForm>([&](TSaveDBForm* ADialog) {
        Type(Ctrl<QLineEdit>(ADialog, "edtKbdFile"), kbd);
        Type(Ctrl<QComboBox>(ADialog, "cbbMainFile")->lineEdit(), "again");
        QTest::mouseClick(Ctrl<QPushButton>(ADialog, "btnOK"), Qt::LeftButton);
    });
    Click("btnRegPkg");
    ASSERT_EQ(Boxes.Count(), before + 1);
    EXPECT_TRUE(BoxTexts().last().startsWith("You had registered a version of this kenbase"));
    EXPECT_FALSE(QFileInfo::exists(Home.FilePath("second/again.tkb")));
    EXPECT_FALSE(QFileInfo::exists(Home.FilePath("second/again.txs")));
    EXPECT_EQ(Count("select count(*) from VW_KENBASE"), 1);
}

// A package carries the version GUID of its release record, by which
// registry rows are matched: registering it must not take the record over.
TEST_F(KenbasePublishTest, RegisteringTheOwnPackageKeepsTheReleaseRecordAndItsVersion)
{
    LockProfile();
    const QString guid = Reg(FIdA, "FG_DBGUID").toString();
    ShowOwner(kboOwn);
    QString proposed;
    AnswerFileDialog(&proposed);
    Click("btnRelTKB");
    const QString kbd = Home.FilePath("KBRel/alpha.v1.00.kbd");
    ASSERT_TRUE(QFileInfo(kbd).isFile());
    const qint64 rel = Count("select FN_DBSID from TB_DBSMRY where FN_KBOWNER=3");
    ASSERT_NE(rel, 0);
    const auto record = [&] {
        return QueryVariant(DB(), "select * from TB_DBSMRY where FN_DBSID=?", {}, {rel}, qsFirstRow).toList();
    };
    const QVariantList before = record();

    // Alpha itself goes from the registry (closed first, as after a
    // restart), and its package is registered in its place.
    NB().UnprepDocbase(NB().FindDocbase(QUuid::fromString(guid)));
    ShowOwner(kboOwn);
    ASSERT_EQ(FFrame->CurrentId(), FIdA);
    Unregister();
    ASSERT_EQ(Count("select count(*) from TB_DBSMRY where FN_DBSID=?", {FIdA}), 0);
    QString target;
    OnNextDialog<TSaveDBForm>([&](TSaveDBForm* ADialog) {
        Type(Ctrl<QLineEdit>(ADialog, "edtKbdFile"), kbd);
        target = Ctrl<QComboBox>(ADialog, "cbbMainFile")->currentText();
        QTest::mouseClick(Ctrl<QPushButton>(ADialog, "btnOK"), Qt::LeftButton);
        if (ADialog->isVisible())
            ADialog->reject();
    });
    const int boxes = Boxes.Count();
    Click("btnRegPkg");
    EXPECT_EQ(BoxTexts().mid(boxes), QStringList());
    ASSERT_TRUE(QFileInfo(target).isFile());
    const qint64 reg = Count("select FN_DBSID from VW_KENBASE where FG_DBGUID=?", {guid});
    ASSERT_NE(reg, 0);
    EXPECT_EQ(FFrame->CurrentId(), reg);
    EXPECT_EQ(record(), before);
    EXPECT_NE(Reg(reg, "FG_VERGUID"), Reg(rel, "FG_VERGUID"));
    EXPECT_EQ(KenbaseOwn(QFileInfo(target).fileName(), "FG_VERGUID"), Reg(reg, "FG_VERGUID"));

    // The history still lists the release, so the same version is refused.
    ShowOwner(kboPublished);
    EXPECT_EQ(Ctrl<QTableView>("dbgDBNav")->model()->rowCount(), 1);
    ShowOwner(kboOwn);
    ClickRow(1);
    ASSERT_EQ(FFrame->CurrentId(), reg);
    const int asked = Boxes.Count();
    // Were the objection missing, the file dialog that follows is turned down.
    QTimer refuse;
    refuse.setInterval(5);
    QObject::connect(&refuse, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    refuse.start();
    Click("btnRelTKB");
    refuse.stop();
    EXPECT_EQ(BoxTexts().mid(asked),
              QStringList{"Increase the version number for each release.\n\rThe previous version number is v1.00"});
    EXPECT_EQ(Count("select count(*) from TB_DBSMRY where FN_KBOWNER=3"), 1);
}

TEST_F(KenbasePublishTest, RowsThatCannotBePublishedAreRefusedBeforeAnyQuestion)
{
    LockProfile();
    struct TCase {
        const char* Name;
        const char* Sql; // makes alpha so; none for the notebase's row
        int Owner;
        const char* Text;
    };
    const TCase cases[] = {
        {"notebase", nullptr, kboNotebase, "You can not release a Notebase"},
        {"other's", "update TB_DBSMRY set FN_KBOWNER=1 where FN_DBSID=?", kboOthers,
         "You can only release Kenbases created by yourself!"},
        {"read-only", "update TB_DBSMRY set FN_KBOWNER=2, FB_READONLY=1 where FN_DBSID=?", kboOwn,
         "Current kenbase is registered Readonly, Can't be released"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Sql)
            Exec(QString::fromLatin1(c.Sql), {FIdA});
        ShowOwner(c.Owner == kboOthers ? kboOwn : kboOthers); // reads the rows again
        ShowOwner(c.Owner);
        ASSERT_NE(FFrame->CurrentId(), 0);
        const int before = Boxes.Count();
        Click("btnRelTKB");
        ASSERT_EQ(Boxes.Count(), before + 1);
        EXPECT_EQ(Boxes.Boxes().last().Kind, TMsgBoxKind::Warning);
        EXPECT_EQ(Boxes.Boxes().last().Text, c.Text);
    }
    EXPECT_FALSE(QDir(Home.FilePath("KBRel")).exists() &&
                 !QDir(Home.FilePath("KBRel")).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(Count("select count(*) from TB_DBSMRY where FN_KBOWNER=3"), 0);
}

TEST_F(KenbasePublishTest, EachBlankRequiredFieldIsFocusedOnItsPage)
{
    // Row fields are blanked in alpha's row; author fields in the profile,
    // which publishing copies into the row first.
    const struct {
        const char* Field;
        qint64 Row; // 0: alpha's row
        const char* Edit;
        int Page;
    } cases[] = {
        {"FC_NAME", 0, "edtName", 0},
        {"FN_VERSION", 0, "edtVersion", 0},
        {"FD_CREATEDATE", 0, "edtCreateDate", 0},
        {"FD_RELDATE", 0, "edtRelDate", 0},
        {"FC_AUTHOR", 1, "edtAuthor", 1},
        {"FC_AUTHCOM", 1, "edtVendor", 1},
        {"FC_AUTHEMAIL", 1, "edtEmail", 1},
        {"FC_AUTHTELE", 1, "edtTele", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Field);
        LockProfile();
        Exec("update TB_DBSMRY set FC_NAME='alpha', FN_VERSION=100, FD_CREATEDATE='2024-01-01 00:00:00', "
             "FD_RELDATE='2024-01-02 03:04:05' where FN_DBSID=?",
             {FIdA});
        // The name may not be null; the others are left empty.
        Exec(QStringLiteral("update TB_DBSMRY set %1=%2 where FN_DBSID=?")
                 .arg(c.Field, QString(c.Field) == "FC_NAME" ? "''" : "null"),
             {c.Row ? c.Row : FIdA});
        ShowOwner(kboOthers);
        ShowOwner(kboOwn);
        ASSERT_EQ(FFrame->CurrentId(), FIdA);
        Ctrl<QTabBar>("tbsDetail")->setCurrentIndex(1 - c.Page);
        Ctrl<QTableView>("dbgDBNav")->setFocus();
        const int before = Boxes.Count();
        Click("btnRelTKB");
        ASSERT_EQ(Boxes.Count(), before + 1);
        EXPECT_EQ(Boxes.Boxes().last().Text, "Required info is incomplete, please complete it");
        EXPECT_EQ(Ctrl<QTabBar>("tbsDetail")->currentIndex(), c.Page);
        QWidget* focused = QApplication::focusWidget();
        EXPECT_EQ(focused ? focused->objectName() : QString(), QString::fromLatin1(c.Edit));
    }
    EXPECT_EQ(Count("select count(*) from TB_DBSMRY where FN_KBOWNER=3"), 0);
}

TEST_F(KenbasePublishTest, APackageNameCompletedOnOkLeavesTheTypedKenbaseName)
{
    // The package typed without folder and extension is completed in the
    // release folder; the kenbase name typed after it stays as typed.
    const QString releases = NB().GetUserDir(udKbRel);
    ASSERT_TRUE(QDir().mkpath(releases));
    WriteWholeFile(QDir(releases).filePath("pkg.kbd"), "package");
    TSaveDBFormRec rec;
    rec.SaveMode = smRegister;
    OnNextDialog<TSaveDBForm>([&](TSaveDBForm* ADialog) {
        Type(Ctrl<QLineEdit>(ADialog, "edtKbdFile"), "pkg");
        Type(Ctrl<QComboBox>(ADialog, "cbbMainFile")->lineEdit(), "mine");
        QTest::mouseClick(Ctrl<QPushButton>(ADialog, "btnOK"), Qt::LeftButton);
        if (ADialog->isVisible())
            ADialog->reject();
    });
    ASSERT_EQ(TQuarnForm::FormDoModal<TSaveDBForm>(FFrame, &rec), mrOk);
    EXPECT_EQ(rec.KbdFileName, QDir(releases).filePath("pkg.kbd"));
    EXPECT_EQ(rec.DBFileName, QDir(NB().GetUserDir(udUserData)).filePath("mine.tkb"));
}

TEST_F(KenbasePublishTest, ACancelledOrFailedPackLeavesNoPublishedRecordAndNoCopy)
{
    LockProfile();
    const QStringList tempsBefore = TempCopies();
    ShowOwner(kboOwn);
    QString proposed;
    AnswerFileDialog(&proposed);
    // Cancel and its confirmation, as soon as the progress dialog lets
    // events run.
    QTimer cancel;
    cancel.setInterval(0);
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        TbwProgressDialog* dialog = TbwProgressDialog::Dialog();
        if (!dialog || !dialog->isVisible())
            return;
        cancel.stop();
        QTest::mouseClick(dialog->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
        QTest::mouseClick(dialog->findChild<QPushButton*>("btnConfCancel"), Qt::LeftButton);
    });
    cancel.start();
    Click("btnRelTKB");
    EXPECT_FALSE(cancel.isActive()) << "the progress dialog was never shown";
    EXPECT_EQ(TbwProgressDialog::Dialog(), nullptr);
    EXPECT_EQ(Count("select count(*) from TB_DBSMRY where FN_KBOWNER=3"), 0);
    EXPECT_FALSE(QFileInfo::exists(proposed));
    EXPECT_EQ(TempCopies(), tempsBefore);

    // A package that cannot be written: the record made for it goes again.
    const QString guid = Reg(FIdA, "FG_DBGUID").toString();
    EXPECT_THROW(KbPublish::PublishKenbase(NB(), QUuid::fromString(guid), Home.FilePath("alpha.tkb"),
                                           Home.FilePath("no such folder/alpha.kbd")),
                 std::exception);
    EXPECT_EQ(Count("select count(*) from TB_DBSMRY where FN_KBOWNER=3"), 0);
    EXPECT_EQ(Count("select count(*) from TB_DBSMRY where FN_DBSID=?", {FIdA}), 1);
    EXPECT_EQ(TempCopies(), tempsBefore);
}

TEST_F(KenbasePublishTest, ACancelAfterPackingRemovesThePackageWithItsRecord)
{
    const QString guid = Reg(FIdA, "FG_DBGUID").toString();
    const QStringList tempsBefore = TempCopies();
    const QString kbd = Home.FilePath("alpha.v1.00.kbd");
    // The stages end with the one after packing; the cancel comes there.
    int stages = 0;
    bool packed = false;
    EXPECT_THROW(KbPublish::PublishKenbase(NB(), QUuid::fromString(guid), Home.FilePath("alpha.tkb"), kbd,
                                           [&](bool AStageDone) {
                                               if (AStageDone && ++stages == 4)
                                                   packed = QFileInfo::exists(kbd);
                                               return stages < 4;
                                           }),
                 EAbort);
    EXPECT_TRUE(packed);
    EXPECT_FALSE(QFileInfo::exists(kbd));
    EXPECT_EQ(Count("select count(*) from TB_DBSMRY where FN_KBOWNER=3"), 0);
    EXPECT_EQ(TempCopies(), tempsBefore);
}

TEST_F(KenbasePublishTest, ARecordIsUnfinishedWhilePackingWithItsPartsWhereTheCleanUpLooks)
{
    const QString guid = Reg(FIdA, "FG_DBGUID").toString();
    const QString kbd = Home.FilePath("alpha.v1.00.kbd");
    // Looked at while the package's first part is being written.
    QVariant markWhileWriting;
    const qint64 id = KbPublish::PublishKenbase(
        NB(), QUuid::fromString(guid), Home.FilePath("alpha.tkb"), kbd, [&](bool AStageDone) {
            if (!AStageDone && QFileInfo::exists(ZipTempPartFileName(kbd, 1)))
                markWhileWriting = QueryValue(DB(), "select FB_READONLY from TB_DBSMRY where FN_KBOWNER=3");
            return true;
        });
    ASSERT_TRUE(markWhileWriting.isValid()) << "no part was seen where the clean-up looks";
    EXPECT_EQ(markWhileWriting.toInt(), 0);
    EXPECT_EQ(Reg(id, "FB_READONLY").toInt(), 1);
    EXPECT_TRUE(QFileInfo::exists(kbd));
}

// The record is marked finished once the package is complete and before it
// takes its name: a kill in between leaves a finished record and parts that
// the next opening puts in place, never a package without a record.
TEST_F(KenbasePublishTest, AKillBetweenTheMarkAndTheNamesLeavesAPackageTheNextOpeningPutsInPlace)
{
    const QString guid = Reg(FIdA, "FG_DBGUID").toString();
    const QString kbd = Home.FilePath("alpha.v1.00.kbd");
    const QString part = ZipTempPartFileName(kbd, 1);
    // At each update of the registry: is the package under its name yet, and
    // what a kill at that moment would leave beside it.
    struct TSeen {
        QString Kbd, Part;
        bool PackageThere = false;
        QByteArray Left;
    } seen{kbd, part};
    sqlite3_update_hook(
        DB().Handle(),
        [](void* AContext, int AOp, const char*, const char* ATable, sqlite3_int64) {
            auto* s = static_cast<TSeen*>(AContext);
            if (AOp != SQLITE_UPDATE || QLatin1String(ATable) != QLatin1String("TB_DBSMRY"))
                return;
            s->PackageThere = QFileInfo::exists(s->Kbd);
            s->Left = QFileInfo::exists(s->Part) ? ReadWholeFile(s->Part) : QByteArray();
        },
        &seen);
    const qint64 id = KbPublish::PublishKenbase(NB(), QUuid::fromString(guid), Home.FilePath("alpha.tkb"), kbd);
    sqlite3_update_hook(DB().Handle(), nullptr, nullptr);
    EXPECT_FALSE(seen.PackageThere) << "marked finished after the package took its name";
    ASSERT_FALSE(seen.Left.isEmpty());
    EXPECT_EQ(Reg(id, "FB_READONLY").toInt(), 1);

    // Killed right after the mark: the record is finished, the package only
    // its unfinished part.
    const QByteArray package = ReadWholeFile(kbd);
    ASSERT_TRUE(QFile::remove(kbd));
    WriteWholeFile(part, seen.Left);
    const QString logFile = logger()->LogFileName();
    const qsizetype logged = ReadWholeFile(logFile).size();
    delete FFrame;
    ShowFrame();
    EXPECT_EQ(Reg(id, "FB_READONLY").toInt(), 1);
    EXPECT_FALSE(QFileInfo::exists(part));
    EXPECT_EQ(ReadWholeFile(kbd), package);
    TMemTableEh props;
    TtsDBPacker::ExtKbdProps(kbd, props);
    EXPECT_EQ(props.FieldValue("FG_OBJGUID").toString(), guid);
    const QString added = QString::fromUtf8(ReadWholeFile(logFile).mid(logged));
    EXPECT_TRUE(added.contains("A part of a finished release was put in place: " + kbd)) << added.toStdString();
    EXPECT_FALSE(added.contains("removed")) << added.toStdString();
}

TEST_F(KenbasePublishTest, OnlyAnUnfinishedReleaseIsRemovedWhenTheManagerOpens)
{
    // Three releases: the first finished and its package moved to an archive,
    // the second finished and in place, the third killed while packing, with
    // its brief and two parts already written.
    Publish(FIdA, {1, 2, 3});
    const auto idOf = [&](int ABuild) {
        return Count("select FN_DBSID from TB_DBSMRY where FN_KBOWNER=3 and FN_BUILDNUM=?", {ABuild});
    };
    const qint64 moved = idOf(1), inPlace = idOf(2), killed = idOf(3);
    ASSERT_TRUE(QDir(Home.Path()).mkdir("archive"));
    ASSERT_TRUE(QFile::rename(Reg(moved, "FC_DBFILE").toString(), Home.FilePath("archive/published1.kbd")));
    const QString killedKbd = Reg(killed, "FC_DBFILE").toString();
    ASSERT_TRUE(QFile::remove(killedKbd));
    Exec("update TB_DBSMRY set FB_READONLY=0 where FN_DBSID=?", {killed});
    const QStringList parts{ZipTempPartFileName(killedKbd, 1), ZipTempPartFileName(killedKbd, 2)};
    for (const QString& part : parts)
        WriteWholeFile(part, "part");
    for (const qint64 id : {moved, killed})
        InsertRec(DB(), "TB_BLOB", "FG_BLOBGID;FC_OWNER",
                  {QUuid::createUuid().toString().toUpper(), QStringLiteral("TB_DBSMRY.%1.FN_BRIEF").arg(id)});
    // A killed publish's work copy, and one of a publish still running.
    const QString stale = UserTempFolder() + "/" + TtsDBPacker::WorkFolderPrefix() + "killed";
    ASSERT_TRUE(QDir().mkpath(stale));
    WriteWholeFile(stale + "/.lock", "");
    WriteWholeFile(stale + "/alpha.tkb", "a copy");
    TWorkFolder running(TtsDBPacker::WorkFolderPrefix());
    WriteWholeFile(running.FilePath("alpha.tkb"), "a copy");

    delete FFrame;
    ShowFrame();
    const auto blobsOf = [&](qint64 AId) {
        return Count("select count(*) from TB_BLOB where FC_OWNER like ?", {QStringLiteral("TB_DBSMRY.%1.%").arg(AId)});
    };
    EXPECT_EQ(Count("select count(*) from TB_DBSMRY where FN_DBSID=?", {killed}), 0);
    EXPECT_EQ(blobsOf(killed), 0);
    for (const QString& part : parts)
        EXPECT_FALSE(QFileInfo::exists(part)) << part.toStdString();
    for (const qint64 id : {moved, inPlace})
        EXPECT_EQ(Count("select count(*) from TB_DBSMRY where FN_DBSID=?", {id}), 1) << id;
    EXPECT_EQ(blobsOf(moved), 1);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(running.FilePath("alpha.tkb")));
}

TEST_F(KenbasePublishTest, UnregisteringIsRefusedWhileTheKenbaseIsOpenAndNeverDeletesItsFiles)
{
    ASSERT_TRUE(QDir(Home.Path()).mkdir("beta.txs"));
    WriteWholeFile(Home.FilePath("beta.txs/keep.txf"), "kept");
    const QUuid beta = QUuid::fromString(Reg(FIdB, "FG_DBGUID").toString());
    // The search engine holds a connection to beta, no document of it is open.
    TSearchEngine* engine = TSearchEngine::SrchEng(true);
    ASSERT_NE(engine->PrepareDocbase(beta, true), nullptr);
    ASSERT_EQ(NB().FindDocbase(beta), nullptr);

    ShowOwner(kboOwn);
    ClickRow(1);
    ASSERT_EQ(FFrame->CurrentId(), FIdB);
    Unregister();
    EXPECT_EQ(BoxTexts(), QStringList{"This kenbase has been opened, can't be unregistered now. \r\nplease exit "
                                      "application and re-entry, then do the unregistered at once"});
    EXPECT_EQ(Count("select count(*) from TB_DBSMRY where FN_DBSID=?", {FIdB}), 1);

    // Without the engine: asked, and only the registry row goes.
    TSearchEngine::UninitSearchEngine();
    ClickRow(1);
    Boxes.Queue(mrNo);
    Unregister();
    EXPECT_EQ(Count("select count(*) from TB_DBSMRY where FN_DBSID=?", {FIdB}), 1);
    Unregister();
    EXPECT_EQ(BoxTexts().mid(1),
              QStringList({"Are you sure to Unregister this kenbase?", "Are you sure to Unregister this kenbase?"}));
    EXPECT_EQ(Count("select count(*) from TB_DBSMRY where FN_DBSID=?", {FIdB}), 0);
    EXPECT_TRUE(QFileInfo(Home.FilePath("beta.tkb")).isFile());
    EXPECT_EQ(ReadWholeFile(Home.FilePath("beta.txs/keep.txf")), "kept");
    EXPECT_EQ(Ctrl<QTableView>("dbgDBNav")->model()->rowCount(), 1);
    // The notebase's own row cannot be unregistered.
    ShowOwner(kboNotebase);
    emit Ctrl<QToolButton>("btnRegPkg")->menu()->aboutToShow();
    EXPECT_FALSE(FFrame->findChild<QAction*>("actUnregKB")->isEnabled());
}

TEST_F(KenbasePublishTest, AnEditedRowIsUnregisteredWithItsEditWrittenBack)
{
    ShowOwner(kboOwn);
    ClickRow(1);
    ASSERT_EQ(FFrame->CurrentId(), FIdB);
    Type(Ctrl<QLineEdit>("edtName"), "Beta renamed");
    ASSERT_TRUE(FFrame->Modified());
    // Asked once, not refused as in use; the row goes.
    Unregister();
    EXPECT_EQ(BoxTexts(), QStringList{"Are you sure to Unregister this kenbase?"});
    EXPECT_EQ(Count("select count(*) from TB_DBSMRY where FN_DBSID=?", {FIdB}), 0);
    EXPECT_EQ(Ctrl<QTableView>("dbgDBNav")->model()->rowCount(), 1);
    // The edit reached the kenbase's own record before the row went.
    EXPECT_EQ(KenbaseOwn("beta.tkb", "FC_NAME").toString(), "Beta renamed");

    // Answered No after an edit: the row stays, and the edit reaches the
    // kenbase when the selection moves on.
    ClickRow(0);
    ASSERT_EQ(FFrame->CurrentId(), FIdA);
    Type(Ctrl<QLineEdit>("edtName"), "Alpha renamed");
    Boxes.Queue(mrNo);
    Unregister();
    EXPECT_EQ(Count("select count(*) from TB_DBSMRY where FN_DBSID=?", {FIdA}), 1);
    EXPECT_EQ(Reg(FIdA, "FC_NAME").toString(), "Alpha renamed");
    ShowOwner(kboNotebase);
    EXPECT_EQ(KenbaseOwn("alpha.tkb", "FC_NAME").toString(), "Alpha renamed");
}

// Unregistering writes the row back into the kenbase, which opens it; it
// must not stay open, or the same file registered again could never be
// unregistered in this session.
TEST_F(KenbasePublishTest, AFileRegisteredAgainCanBeUnregisteredAgain)
{
    const QUuid beta = QUuid::fromString(Reg(FIdB, "FG_DBGUID").toString());
    ShowOwner(kboOwn);
    ClickRow(1);
    ASSERT_EQ(FFrame->CurrentId(), FIdB);
    Unregister();
    ASSERT_EQ(Count("select count(*) from TB_DBSMRY where FN_DBSID=?", {FIdB}), 0);
    EXPECT_EQ(NB().FindDocbase(beta), nullptr);

    RegisterFile("beta", false);
    const qint64 id = Count("select FN_DBSID from VW_KENBASE where upper(FG_DBGUID)=upper(?)", {beta.toString()});
    ASSERT_NE(id, 0);
    ASSERT_EQ(FFrame->CurrentId(), id);
    Unregister();

    EXPECT_EQ(BoxTexts(),
              QStringList({"Are you sure to Unregister this kenbase?", "Are you sure to Unregister this kenbase?"}));
    EXPECT_EQ(Count("select count(*) from TB_DBSMRY where FN_DBSID=?", {id}), 0);
    EXPECT_EQ(NB().FindDocbase(beta), nullptr);
    EXPECT_TRUE(QFileInfo(Home.FilePath("beta.tkb")).isFile());
}

TEST_F(KenbasePublishTest, AnExistingFileRegistersReadOnlyAndAFailedRegistrationIsReported)
{
    const QString guid = Reg(FIdA, "FG_DBGUID").toString();
    Exec("delete from TB_DBSMRY where FN_DBSID=?", {FIdA});
    WriteWholeFile(Home.FilePath("junk.tkb"), "not a base");
    const auto registerFile = [this](const QString& AName, bool AReadOnly) { RegisterFile(AName, AReadOnly); };

    registerFile("alpha", true);
    const qint64 id = Count("select FN_DBSID from VW_KENBASE where FG_DBGUID=?", {guid});
    ASSERT_NE(id, 0);
    EXPECT_EQ(Reg(id, "FB_READONLY").toInt(), 1);
    EXPECT_EQ(FFrame->CurrentId(), id);
    EXPECT_TRUE(Ctrl<QRadioButton>("rdgDbOwner1")->isChecked());
    EXPECT_TRUE(FFrame->TotalReadOnly());
    EXPECT_EQ(Boxes.Count(), 0);

    // A file that is no kenbase: reported with the hint to the log, no row.
    const qint64 rows = Count("select count(*) from TB_DBSMRY");
    registerFile("junk", false);
    ASSERT_EQ(Boxes.Count(), 1);
    EXPECT_TRUE(Boxes.Boxes().last().Text.endsWith("Please check the log file for detail"));
    EXPECT_EQ(Count("select count(*) from TB_DBSMRY"), rows);
    EXPECT_EQ(FFrame->CurrentId(), id);
}

// A name with ".." after a linked folder names the file the kernel reaches:
// the kenbase of a package, its storage folder and its registry row all
// land there, the dialog shows that folder beforehand, and the attachment
// opens. A target whose folder the kernel cannot reach is said to be
// missing, and nothing is written where a lexical reading of it points.
TEST_F(KenbasePublishTest, APackageRegisteredBehindALinkedFolderOpensItsAttachments)
{
    LockProfile();
    const QString guid = Reg(FIdA, "FG_DBGUID").toString();
    TDocbaseDM* alpha = NB().PrepDocbase(QUuid::fromString(guid));
    ExecSql(*alpha->Docbase(), "update TB_DBSMRY set FN_ESTHRESHOD=32768 where FN_DBSID=1");
    const qint32 node = alpha->NewKenNode(0, 1000, QStringLiteral("Alpha note"), 1);
    QByteArray noise(40000, '\0');
    QRandomGenerator(11).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    WriteWholeFile(Home.FilePath("noise.bin"), noise);
    alpha->NewKenNodeAtt(node, Home.FilePath("noise.bin"));
    const qint64 blob =
        QueryValue(*alpha->Docbase(), "select FN_BLOBID from TB_BLOB where FN_SAVEMODE=2").toLongLong();
    ASSERT_NE(blob, 0);
    const QString kbd = Home.FilePath("alpha.kbd");
    ASSERT_NE(KbPublish::PublishKenbase(NB(), QUuid::fromString(guid), Home.FilePath("alpha.tkb"), kbd), 0);
    // Alpha leaves this notebase, so that its package can come back.
    NB().UnprepDocbase(alpha);
    Exec("delete from TB_DBSMRY where FN_DBSID=?", {FIdA});

    // <home>/ln leads to <home>/other/sub.
    ASSERT_TRUE(QDir(Home.Path()).mkpath("other/sub"));
    ASSERT_TRUE(QFile::link(Home.FilePath("other/sub"), Home.FilePath("ln")));
    const auto registerAs = [&](const QString& ATarget, QString* AShownTxs) {
        OnNextDialog<TSaveDBForm>([&](TSaveDBForm* ADialog) {
            Type(Ctrl<QLineEdit>(ADialog, "edtKbdFile"), kbd);
            Type(Ctrl<QComboBox>(ADialog, "cbbMainFile")->lineEdit(), ATarget);
            *AShownTxs = Ctrl<QLineEdit>(ADialog, "edtTxsFullName")->text();
            QTest::mouseClick(Ctrl<QPushButton>(ADialog, "btnOK"), Qt::LeftButton);
            if (ADialog->isVisible())
                ADialog->reject();
        });
        Click("btnRegPkg");
    };

    QString shownTxs;
    registerAs(Home.FilePath("ln/../delta.tkb"), &shownTxs);
    EXPECT_EQ(shownTxs, Home.FilePath("other/delta.txs"));
    const qint64 reg = Count("select FN_DBSID from VW_KENBASE where FG_DBGUID=?", {guid});
    ASSERT_NE(reg, 0);
    EXPECT_EQ(Reg(reg, "FC_DBFILE").toString(), "other/delta.tkb");
    EXPECT_TRUE(QFileInfo(Home.FilePath("other/delta.tkb")).isFile());
    EXPECT_FALSE(QFileInfo::exists(Home.FilePath("delta.txs")));
    // The attachment is read as Open Current Attachment reads it.
    TDocbaseDM* delta = NB().PrepDocbase(QUuid::fromString(guid));
    QBuffer opened;
    opened.open(QIODevice::WriteOnly);
    TbwBlobReader(delta->Docbase(), blob, upmBoth).ReadToStream(&opened, false);
    EXPECT_TRUE(opened.data() == noise);

    // The kernel reads <home>/ln/../.. as <home>; a lexical reading gives
    // the folder above it, where <home>/other exists.
    NB().UnprepDocbase(delta);
    Exec("delete from TB_DBSMRY where FN_DBSID=?", {reg});
    const QString homeName = QFileInfo(Home.Path()).fileName();
    const QString unreachable = Home.FilePath("ln/../../" + homeName + "/other/epsilon.tkb");
    const int boxes = Boxes.Count();
    registerAs(unreachable, &shownTxs);
    EXPECT_EQ(shownTxs, "");
    EXPECT_EQ(BoxTexts().mid(boxes),
              QStringList{QString("The file or folder [%1]  does not exists").arg(QFileInfo(unreachable).path())});
    EXPECT_EQ(QDir(Home.FilePath("other")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"delta.tkb", "delta.txs", "sub"}));
    EXPECT_EQ(Count("select count(*) from VW_KENBASE where FG_DBGUID=?", {guid}), 0);
}

} // namespace
