/*
 * Drives the program's real message boxes, and the file name edit check, through Qt's event loop.
 * Each box test queues a zero-delay timer before the blocking call. The timer fires inside the
 * box's modal loop, finds the box as the active modal widget, then presses a key or reads the
 * box's text, title, format or picture and closes it. The file name check runs under a
 * TMsgBoxAnswerer, whose Count and Boxes report the boxes the check raised.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include "common/base/bwExc.h"
#include "common/ui/bwMsgBoxUi.h"
#include "common/ui/pictures/bwPictures.h"
#include "tests/support/TestSupport.h"

namespace {

// Presses a key on the message box that is about to open.
void pressOnNextBox(Qt::Key AKey)
{
    // The zero-delay timer runs only once an event loop spins, which is the box's own modal loop.
    // So this must be called just before the Ask or Show call it targets. A failing ASSERT_NE
    // returns only from the lambda, leaving the box open.
    QTimer::singleShot(0, [AKey] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        QTest::keyClick(box, AKey);
    });
}

TEST(RealMessageBox, EscapeCancelsYesNoCancel)
{
    pressOnNextBox(Qt::Key_Escape);
    EXPECT_EQ(AskYesNoCancel(QStringLiteral("Save %s?"), {QStringLiteral("a")}), mrCancel);
    // Y and N answer through the buttons' mnemonics, and AskYesNo reports No as false.
    pressOnNextBox(Qt::Key_Y);
    EXPECT_EQ(AskYesNoCancel(QStringLiteral("Save?")), mrYes);
    pressOnNextBox(Qt::Key_N);
    EXPECT_FALSE(AskYesNo(QStringLiteral("Sure?")));
}

TEST(RealMessageBox, TextIsPlainAndCaptionDefaults)
{
    QString shownText, shownTitle;
    // Starts as AutoText so that a box never reached still fails the PlainText check.
    Qt::TextFormat format = Qt::AutoText;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shownText = box->text();
        shownTitle = box->windowTitle();
        format = box->textFormat();
        box->accept();
    });
    // The text holds markup and a percent sign. It must come back unchanged, neither rendered as
    // rich text nor treated as a format string.
    ShowInfo(QStringLiteral("<b>100%</b>"));
    EXPECT_EQ(shownText, QStringLiteral("<b>100%</b>"));
    EXPECT_EQ(format, Qt::PlainText);
    // No caption is passed, so this is the title every box gets by default.
    EXPECT_EQ(shownTitle, QStringLiteral("Tessel Vellumbook"));
}

// Each kind of box shows its picture from the program's own table.
TEST(RealMessageBox, PictureOfEachKindComesFromTheProgramsTable)
{
    const struct {
        TMsgBoxKind Kind;
        const char* Picture;
    } cases[] = {{TMsgBoxKind::Info, "information"},
                 {TMsgBoxKind::Warning, "warning"},
                 {TMsgBoxKind::Error, "error"},
                 {TMsgBoxKind::YesNo, "question"},
                 {TMsgBoxKind::YesNoCancel, "question"}};
    QList<QImage> looks;
    for (const auto& c : cases) {
        QImage shown, expected;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            // The expected picture is rendered at the style's message-box icon size, so both
            // images have the same pixel size and can be compared exactly.
            const int size = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
            shown = box->iconPixmap().toImage();
            expected = Pictures::Of(Pictures::MiscList, QString::fromLatin1(c.Picture)).pixmap(size, size).toImage();
            box->reject();
        });
        ShowMsgBox(c.Kind, QStringLiteral("text"));
        EXPECT_FALSE(shown.isNull()) << c.Picture;
        EXPECT_EQ(shown, expected) << c.Picture;
        looks << shown;
    }
    // Only neighbours are compared. Entries 3 and 4 both use "question", so that pair is left out.
    EXPECT_NE(looks[0], looks[1]);
    EXPECT_NE(looks[1], looks[2]);
    EXPECT_NE(looks[2], looks[3]);
}

TEST(CheckFileNameEdit, Cases)
{
    TTempHome home;
    const QString file = home.FilePath(QStringLiteral("exists.txt"));
    WriteWholeFile(file, "x");
    struct Case {
        QString text;
        bool showMsg, required, mustExist;
        bool invalid;
        int boxes;
    };
    // Fields in order: text, showMsg, required, mustExist, the expected invalid result and the
    // number of boxes. For example, empty required text with showMsg off is invalid but raises no
    // box, while the same case with showMsg on raises one.
    const Case cases[] = {
        {QStringLiteral("  "), true, false, true, false, 0},
        {QString(), false, true, false, true, 0},
        {QString(), true, true, false, true, 1},
        {home.Path(), true, false, true, true, 1},  // a folder is not a file
        {QStringLiteral(" ") + file + QStringLiteral(" "), true, true, true, false, 0},
        {home.FilePath(QStringLiteral("missing")), false, false, true, true, 0},
    };
    QWidget window;
    auto* other = new QLineEdit(&window);
    auto* edit = new QLineEdit(&window);
    window.show();
    for (const Case& c : cases) {
        // A fresh answerer per case, so Count covers only that case's boxes.
        TMsgBoxAnswerer boxes;
        // Focus moves to the other edit before each check, so every case starts with the checked
        // edit unfocused.
        other->setFocus();
        edit->setText(c.text);
        EXPECT_EQ(CheckFileNameEdit(edit, c.showMsg, c.required, c.mustExist), c.invalid) << c.text.toStdString();
        EXPECT_EQ(boxes.Count(), c.boxes) << c.text.toStdString();
        // An invalid, non-empty entry is left with its whole text selected.
        if (c.invalid && !c.text.isEmpty()) {
            EXPECT_EQ(edit->selectedText(), c.text);
        }
        if (c.boxes) {
            EXPECT_EQ(boxes.Boxes()[0].Kind, TMsgBoxKind::Warning);
        }
    }
}

}  // namespace
