// Qt's own dialogs as the program opens them, in the Chinese interface:
// their standard buttons and the file dialog's captions carry the
// program's own texts, and the buttons' mnemonics still answer.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "common/base/bwExc.h"
#include "common/base/bwMlsText.h"
#include "common/ui/util/bwSysUi.h"
#include "common/ui/util/bwUiUtils.h"
#include "tests/editor/tst_english_texts.h"

namespace {

constexpr int Chinese = 2052;

QString Text(const char* ACode)
{
    return MlsText(QString::fromLatin1(ACode));
}

// The captions of the dialog's buttons, in their order, once it is open;
// then AAct runs on it.
template <class TDialog>
void OnNextDialog(QStringList& AButtons, std::function<void(TDialog*)> AAct)
{
    QTimer::singleShot(0, [&AButtons, AAct] {
        auto* dialog = qobject_cast<TDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        for (QDialogButtonBox* box : dialog->template findChildren<QDialogButtonBox*>())
            for (QAbstractButton* button : box->buttons())
                if (button->isVisible())
                    AButtons.append(button->text());
        AAct(dialog);
    });
}

TEST(QtDialogTexts, MessageBoxButtonsAreTheProgramsAndAnswerTheirMnemonics)
{
    TUiTexts texts(Chinese);
    ASSERT_EQ(Text("401\\actYes"), QStringLiteral("是(&Y)"));
    const struct {
        TMsgBoxKind Kind;
        Qt::Key Key;
        QStringList Buttons;
        int Answer;
    } cases[] = {
        {TMsgBoxKind::Info, Qt::Key_Return, {Text("401\\actOk")}, mrOk},
        {TMsgBoxKind::YesNo, Qt::Key_N, {Text("401\\actYes"), Text("401\\actNo")}, mrNo},
        {TMsgBoxKind::YesNoCancel,
         Qt::Key_Y,
         {Text("401\\actYes"), Text("401\\actNo"), Text("401\\actCancel")},
         mrYes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Buttons.join(u' ').toStdString());
        QStringList shown;
        OnNextDialog<QMessageBox>(shown, [&c](QMessageBox* ABox) { QTest::keyClick(ABox, c.Key); });
        EXPECT_EQ(ShowMsgBox(c.Kind, QStringLiteral("?")), c.Answer);
        shown.sort();
        QStringList expected = c.Buttons;
        expected.sort();
        EXPECT_EQ(shown, expected);
    }
}

TEST(QtDialogTexts, InputDialogButtonsAreThePrograms)
{
    TUiTexts texts(Chinese);
    QStringList shown;
    OnNextDialog<QInputDialog>(shown, [](QInputDialog* ADialog) { ADialog->reject(); });
    EXPECT_FALSE(AskTextMls(nullptr, QStringLiteral("401\\actOk"), QStringLiteral("401\\actOk")).has_value());
    shown.sort();
    QStringList expected{Text("401\\actOk"), Text("401\\actCancel")};
    expected.sort();
    EXPECT_EQ(shown, expected);
}

TEST(QtDialogTexts, FileDialogButtonsAndFieldsAreThePrograms)
{
    TUiTexts texts(Chinese);
    QTemporaryDir dir;
    const struct {
        const char* Name;
        std::function<QString()> Ask;
        const char* Accept;
        const char* NameLabel;
    } cases[] = {
        {"open", [&] { return AskOpenFileName(nullptr, QString(), dir.path()); }, "401\\actOpen",
         "401\\lblFileName"},
        {"save", [&] { return AskSaveFileName(nullptr, QString(), dir.path()); }, "401\\actDataSave",
         "401\\lblFileName"},
        {"folder", [&] { return AskExistingDirectory(nullptr, QString(), dir.path()); }, "401\\actChoose",
         "401\\lblDirectory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QStringList shown;
        QStringList labels;
        OnNextDialog<QFileDialog>(shown, [&labels](QFileDialog* ADialog) {
            for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
                if (auto* label = ADialog->findChild<QLabel*>(QString::fromLatin1(name)))
                    labels.append(label->text());
            ADialog->reject();
        });
        EXPECT_TRUE(c.Ask().isEmpty());
        EXPECT_EQ(shown, (QStringList{Text(c.Accept), Text("401\\actCancel")}));
        EXPECT_EQ(labels,
                  (QStringList{Text("401\\lblLookIn"), Text(c.NameLabel), Text("401\\lblFileType")}));
    }
}

// Without a text service that knows the codes, Qt's own captions stay:
// never a text code on a button.
TEST(QtDialogTexts, WithoutTheCatalogueQtsOwnCaptionsStay)
{
    QStringList shown;
    OnNextDialog<QMessageBox>(shown, [](QMessageBox* ABox) { QTest::keyClick(ABox, Qt::Key_Y); });
    EXPECT_TRUE(AskYesNo(QStringLiteral("?")));
    shown.sort();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("&No"), QStringLiteral("&Yes")}));
}

} // namespace
