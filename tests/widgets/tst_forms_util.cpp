// UI helpers: focus, page tabs, input checks, radio groups, raw clipboard data.

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "common/ui/util/bwUiUtils.h"
#include "support/TestSupport.h"

namespace {

// A window with two panels of edits, shown and active.
struct TFocusWindow : ::testing::Test {
    // Members are built in declaration order before SetUp; each child is given its parent when
    // constructed, so Window owns and deletes them all.
    QWidget Window;
    QWidget* PanelA = new QWidget(&Window);
    QWidget* PanelB = new QWidget(&Window);
    QLabel* Label = new QLabel("label", PanelA);
    QLineEdit* A1 = new QLineEdit(PanelA);
    QLineEdit* A2 = new QLineEdit(PanelA);
    QLineEdit* A3 = new QLineEdit(PanelA);
    QLineEdit* B1 = new QLineEdit(PanelB);

    void SetUp() override
    {
        // Layouts stack the panels, and the edits inside them, in the order that sets the tab
        // order the focus tests rely on.
        auto* layout = new QVBoxLayout(&Window);
        layout->addWidget(PanelA);
        layout->addWidget(PanelB);
        auto* la = new QVBoxLayout(PanelA);
        for (QWidget* w : {static_cast<QWidget*>(Label), static_cast<QWidget*>(A1), static_cast<QWidget*>(A2),
                           static_cast<QWidget*>(A3)})
            la->addWidget(w);
        (new QVBoxLayout(PanelB))->addWidget(B1);
        Window.show();
        QApplication::setActiveWindow(&Window);
        // If the platform never activates the window, the focus checks would mean nothing, so the
        // test is skipped.
        if (!QTest::qWaitForWindowActive(&Window))
            GTEST_SKIP() << "the platform gives no active window";
    }
};

}  // namespace

TEST_F(TFocusWindow, ParentsAndFocus)
{
    // IsParentOf is true for any ancestor, and false for the widget itself, for a widget in
    // another branch, and for a null parent.
    EXPECT_TRUE(IsParentOf(&Window, A1));
    EXPECT_TRUE(IsParentOf(PanelA, A1));
    EXPECT_FALSE(IsParentOf(PanelA, PanelA));
    EXPECT_FALSE(IsParentOf(PanelB, A1));
    EXPECT_FALSE(IsParentOf(nullptr, A1));

    // SafeSetFocus reports whether the focus was set; it returns false for a disabled widget
    // further down.
    EXPECT_TRUE(SafeSetFocus(B1));
    EXPECT_FALSE(ContainsFocus(PanelA));
    // With the focus outside the panel, FocusInto moves it to the panel's first tab stop.
    EXPECT_TRUE(FocusInto(PanelA));
    EXPECT_EQ(QApplication::focusWidget(), A1) << "the first tab stop; the label takes no focus";
    EXPECT_TRUE(ContainsFocus(PanelA));

    SafeSetFocus(A3);
    EXPECT_TRUE(FocusInto(PanelA));
    EXPECT_EQ(QApplication::focusWidget(), A3) << "already inside: the focus stays";

    // A disabled edit cannot take the focus, so both calls fail and the focus stays on A3.
    B1->setEnabled(false);
    EXPECT_FALSE(SafeSetFocus(B1));
    EXPECT_FALSE(FocusInto(PanelB));
    EXPECT_EQ(QApplication::focusWidget(), A3);
}

TEST_F(TFocusWindow, RequiredEdits)
{
    A1->setText("a");
    A2->setText("b");
    A3->setText("c");
    {
        TMsgBoxAnswerer boxes;
        // All edits are filled, so the check passes and shows no box.
        EXPECT_TRUE(CheckRequiredEdits({A1, A2, A3}, true, true));
        EXPECT_EQ(boxes.Count(), 0);
    }
    // Blank spaces count as empty.
    A2->setText("   ");
    SafeSetFocus(B1);
    {
        TMsgBoxAnswerer boxes;
        EXPECT_FALSE(CheckRequiredEdits({A1, A2, A3}, true, false));
        // With the second argument true, the check returns false, focuses the first empty edit and
        // shows one warning.
        EXPECT_EQ(QApplication::focusWidget(), A2);
        ASSERT_EQ(boxes.Count(), 1);
        EXPECT_EQ(boxes.Boxes()[0].Kind, TMsgBoxKind::Warning);
        // The warning's text is the code itself, not a translation.
        EXPECT_EQ(boxes.Boxes()[0].Text, QString("401\\InfoRqd"));
        // With the second argument false, the same failure throws EAbort and adds no box.
        EXPECT_THROW(CheckRequiredEdits({A1, A2, A3}, false, true), EAbort);
        EXPECT_EQ(boxes.Count(), 1);
    }
}

TEST_F(TFocusWindow, CheckInputTellsFocusesAndAborts)
{
    A2->setText("12");
    SafeSetFocus(B1);
    TMsgBoxAnswerer boxes;
    TBeepCounter beeps;
    // A true condition does nothing, so its message is never shown.
    CheckInput(A2, true, "never shown");
    EXPECT_EQ(boxes.Count(), 0);

    // A false condition formats the message with the arguments and shows it, then focuses the
    // edit, selects its text and throws EAbort.
    EXPECT_THROW(CheckInput(A2, false, "Value %d is too big", {12}), EAbort);
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.Boxes()[0].Text, QString("Value 12 is too big"));
    EXPECT_EQ(QApplication::focusWidget(), A2);
    EXPECT_EQ(A2->selectedText(), QString("12"));

    // An empty message gives a beep instead of a box, and still aborts.
    EXPECT_THROW(CheckInput(A1, false, QString()), EAbort);
    EXPECT_EQ(beeps.Count(), 1);
    EXPECT_EQ(boxes.Count(), 1);

    A1->setText(" ");
    // A blank edit fails the check, and the box shows the given code.
    EXPECT_THROW(CheckNotEmptyMls(A1, "401\\InfoRqd"), EAbort);
    EXPECT_EQ(boxes.Boxes().last().Text, QString("401\\InfoRqd"));
}

TEST_F(TFocusWindow, RadioIndexMovesTheFocusAlong)
{
    QButtonGroup group;
    QList<QRadioButton*> buttons;
    for (int i = 0; i < 3; ++i) {
        auto* b = new QRadioButton(QString::number(i), PanelB);
        PanelB->layout()->addWidget(b);
        group.addButton(b, i);
        buttons.append(b);
    }
    // Processes pending events so the new buttons are shown before the focus is moved to them.
    QTest::qWait(0);
    // Checking a button moves the focus along only if a button of the group already holds it.
    SetRadioIndex(&group, 1);
    EXPECT_TRUE(buttons[1]->isChecked());
    EXPECT_NE(QApplication::focusWidget(), buttons[1]) << "no button had the focus";

    ASSERT_TRUE(SafeSetFocus(buttons[1]));
    SetRadioIndex(&group, 2);
    EXPECT_TRUE(buttons[2]->isChecked());
    EXPECT_EQ(QApplication::focusWidget(), buttons[2]);

    // An index of -1 leaves no button checked.
    SetRadioIndex(&group, -1);
    EXPECT_EQ(group.checkedButton(), nullptr);
}

TEST(UiUtils, PageTabsHideOnlyWithAWindow)
{
    QTabWidget pages;
    pages.addTab(new QWidget, "one");
    pages.addTab(new QWidget, "two");
    pages.setCurrentIndex(1);
    // The tab bar is hidden only once the widget has been shown; before that the call leaves it
    // visible. The current page is kept either way.
    HidePageTabs(&pages);
    EXPECT_FALSE(pages.tabBar()->isHidden());
    pages.show();
    HidePageTabs(&pages);
    EXPECT_TRUE(pages.tabBar()->isHidden());
    EXPECT_EQ(pages.currentIndex(), 1);

    pages.tabBar()->setFixedHeight(0);
    // With a bar of zero height, PageTabHeight gives 20.
    EXPECT_EQ(PageTabHeight(&pages), 20);
}

TEST(UiUtils, FramesFillTheirSheet)
{
    QWidget sheet;
    // CreateFrameIn parents the frame on the sheet and makes it cover the sheet's whole rectangle
    // once the sheet is sized and shown.
    auto* frame = CreateFrameIn<QFrame>(&sheet);
    EXPECT_EQ(frame->parentWidget(), &sheet);
    sheet.resize(120, 90);
    sheet.show();
    EXPECT_EQ(frame->geometry(), sheet.rect());
}

TEST(UiUtils, RawClipboardData)
{
    QClipboard* clip = QApplication::clipboard();
    const QByteArray record("0123456789", 10);
    // Stores the ten bytes as raw data under a custom MIME type.
    WriteClipboardData(clip, "application/x-vb-test", record.constData(), record.size());

    QString format;
    // FindClipboardFormat writes into format the listed format that the clipboard holds.
    EXPECT_TRUE(FindClipboardFormat(clip, {"text/plain", "application/x-vb-test"}, format));
    EXPECT_EQ(format, QString("application/x-vb-test"));
    EXPECT_FALSE(FindClipboardFormat(clip, {"text/html"}, format));

    // The buffer is larger than the record, so that a 16-byte read can be asked for further down.
    char buf[16] = {};
    EXPECT_TRUE(ReadClipboardData(clip, format, buf, 10));
    EXPECT_EQ(QByteArray(buf, 10), record);
    // A block shorter than asked is refused, not over-read.
    EXPECT_FALSE(ReadClipboardData(clip, format, buf, 16));
    // A format the clipboard does not hold reads nothing.
    EXPECT_FALSE(ReadClipboardData(clip, "text/html", buf, 1));
}
