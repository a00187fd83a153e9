// The statistics dialog of an open base: the report, saved to the file the
// person names in the save dialog.

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QTimer>

#include "common/sqlite/bwSQLite3.h"
#include "store/ui/maint/tsDBStatInfoFm.h"
#include "support/GuiTry.h"
#include "tst_shell_fixture.h"

namespace {

using StatInfoFormTest = ShellTest;

TEST_F(StatInfoFormTest, TheNotebaseReportIsShownAndSavedUnderTheTypedName)
{
    const QString file = OpenNewNotebase();
    // The record is keyed by the open base's GUID text, which the report must echo on its DBID
    // line.
    TDBStatInfoFormRec rec{TSQLDataBaseHelper::DbGuidStr(*TNotebaseDM::Instance()->Docbase())};
    TDBStatInfoForm form(nullptr, &rec);
    form.show();

    const QString report = form.ReportText();
    EXPECT_TRUE(report.startsWith("File Name : " + file)) << report.toStdString();
    EXPECT_TRUE(report.contains("\nDBID : " + rec.DBID + "\n"));
    EXPECT_TRUE(report.contains("\nNode in recycle bin : 0\n"));
    EXPECT_TRUE(report.contains("\n==== Attachment Info ====\nCount: 0\n"));

    // The dialog opens in the base's folder.
    const QString saved = Path("report.txt");
    QString proposed;
    // Closes the dialog should the test fail to answer it.
    QTimer guard;
    // If an assertion in the answering lambda returns early, the dialog stays open; the guard
    // closes it after WaitGuardMs so the button click below can return.
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* open = QApplication::activeModalWidget())
            open->close();
    });
    guard.start(WaitGuardMs);
    // Runs inside the save dialog's modal loop started by the click: it records the proposed file
    // name, replaces it with report.txt and confirms with Return.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        proposed = name->text();
        name->setFocus();
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("report.txt"));
        QTest::keyClick(name, Qt::Key_Return);
    });
    // The click returns only after the modal save dialog closes, so the checks below see the
    // written file.
    QTest::mouseClick(form.findChild<QPushButton*>("btnSaveStatInfo"), Qt::LeftButton);

    EXPECT_TRUE(proposed.startsWith("nb_DbStat_")) << proposed.toStdString();
    EXPECT_EQ(QString::fromUtf8(ReadWholeFile(saved)), report);
    // Saving must not show any message box.
    EXPECT_EQ(Boxes.Count(), 0);
}

}  // namespace
