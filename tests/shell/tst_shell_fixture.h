#pragma once
// A notebase module in a fresh program folder for the shell's windows, with
// message boxes answered and Enter as Tab in place; helpers that act on the
// open dialog as a user would.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include "common/ui/util/bwEnterAsTab.h"
#include "shell/opendlg/ui/tsPrepTnbFm.h"
#include "store/notebase/tsNotebaseDM.h"
#include "store/schema/tsBaseTemplate.h"
#include "support/TestSupport.h"

// Few iterations keep the tests quick.
inline constexpr int ShellTestPasswIterations = 1000;

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TNotebaseDM::InitNoteDM(true);
        TNotebaseDM::Instance()->SetPasswordIterations(ShellTestPasswIterations);
        qApp->installEventFilter(&EnterAsTab);
    }
    void TearDown() override
    {
        qApp->removeEventFilter(&EnterAsTab);
        TNotebaseDM::InitNoteDM(false);
    }

    QString Path(const QString& AName) const { return Home.FilePath(AName); }

    // A notebase file with a password, made and opened by the module.
    QString OpenNewNotebase(const QString& AName = QStringLiteral("nb.tnb"), const QString& APassw = "pw")
    {
        const QString file = Path(AName);
        CreateBaseFromTemplate(TBaseTemplate::Notebase, file);
        TNotebaseDM::Instance()->OpenNotebase(file, APassw, true);
        return file;
    }

    TTempHome Home;
    TMsgBoxAnswerer Boxes;
    TbwEnterAsTab EnterAsTab;
};

// The open dialog's controls, as a user finds them.
struct TPrepTnbControls {
    explicit TPrepTnbControls(QWidget* ADialog)
        : Tabs(ADialog->findChild<QTabBar*>("tbsPrepType")),
          FileName(ADialog->findChild<QComboBox*>("cbbTbnFileName")),
          Passw(ADialog->findChild<QLineEdit*>("edtInputPw")),
          Confirm(ADialog->findChild<QLineEdit*>("edtCfmPw")),
          ShowPassw(ADialog->findChild<QCheckBox*>("ckbShowPasswd")),
          Go(ADialog->findChild<QPushButton*>("btnGo")),
          Cancel(ADialog->findChild<QPushButton*>("btnCancel"))
    {
    }
    void SelectTab(int AIndex) const { QTest::mouseClick(Tabs, Qt::LeftButton, {}, Tabs->tabRect(AIndex).center()); }
    // Replaces an edit's text by typing.
    static void Type(QLineEdit* AEdit, const QString& AText)
    {
        QTest::mouseClick(AEdit, Qt::LeftButton);
        AEdit->selectAll();
        QTest::keyClick(AEdit, Qt::Key_Backspace);
        QTest::keyClicks(AEdit, AText);
    }
    void TypeFileName(const QString& AText) const { Type(FileName->lineEdit(), AText); }

    QTabBar* Tabs;
    QComboBox* FileName;
    QLineEdit* Passw;
    QLineEdit* Confirm;
    QCheckBox* ShowPassw;
    QPushButton* Go;
    QPushButton* Cancel;
};

// The open dialog shown and active, with its controls.
class PrepTnbTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        Dialog = std::make_unique<TPrepTnbForm>();
        Dialog->show();
        Dialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Dialog.get(), WaitGuardMs));
        Ctl = std::make_unique<TPrepTnbControls>(Dialog.get());
    }
    void TearDown() override
    {
        Dialog.reset();
        ShellTest::TearDown();
    }
    QString LastBoxText() const { return Boxes.Count() ? Boxes.Boxes().last().Text : QString(); }
    bool Visible(const char* AName) const { return !Dialog->findChild<QWidget*>(AName)->isHidden(); }

    std::unique_ptr<TPrepTnbForm> Dialog;
    std::unique_ptr<TPrepTnbControls> Ctl;
};
