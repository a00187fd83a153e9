// Self-translating actions and labels, action-driven buttons with their
// disabled pictures, and the translation of a form's controls.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/base/bwExc.h"
#include "common/mls/bwMls.h"
#include "common/ui/mls/bwAction.h"
#include "common/ui/mls/bwButtons.h"
#include "common/ui/mls/bwLabel.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "tests/common/tst_mls_fixture.h"

using mlsfixture::TMlsFixtureDb;
using mlsfixture::TServedFixture;

namespace {

// Text code used as a caption, a tooltip and a window title; the served texts hold its
// translation.
const QString SExit = QStringLiteral("404\\actExit");

QPixmap Solid(Qt::GlobalColor AColor)
{
    // A 16x16 pixmap of one colour, so any one of its pixels names the picture.
    QPixmap p(16, 16);
    p.fill(AColor);
    return p;
}

QColor ColorOf(const QIcon& AIcon, QIcon::Mode AMode)
{
    // Samples the centre of the icon rendered at 16x16 in the given mode, which shows which
    // picture that mode uses.
    return AIcon.pixmap(QSize(16, 16), AMode).toImage().pixelColor(8, 8);
}

TEST(MlsAction, TranslatesCaptionAndAlwaysStripsTheHint)
{
    const struct {
        int CurTrans;
        bool ClearAccel;
        const char* Caption;
        const char* Hint;
    } cases[] = {
        {2052, false, "退出(&X)", "关闭程序"},
        {2052, true, "退出", "关闭程序"},
        {1033, false, "E&xit", "General settings"},
        {1033, true, "Exit", "General settings"},
    };
    for (const auto& c : cases) {
        // Puts the translation service in place for this language code for the scope of one case.
        TServedFixture served(c.CurTrans);
        const QString hint =
            c.CurTrans == 2052 ? QStringLiteral("404\\actExitHint") : QStringLiteral("404\\tabGeneralHint");
        // The last constructor argument clears the accelerator: "E&xit" becomes "Exit".
        TbwAction action(SExit, hint, nullptr, c.ClearAccel);
        EXPECT_EQ(action.text(), QString::fromUtf8(c.Caption)) << c.CurTrans << c.ClearAccel;
        // The tooltip is the translated hint without its accelerator, while Hint() still returns
        // the code.
        EXPECT_EQ(action.toolTip(), QString::fromUtf8(c.Hint)) << c.CurTrans << c.ClearAccel;
        EXPECT_EQ(action.Hint(), hint);
    }
    // Under the identity service codes stay codes.
    TbwAction identity(SExit, QStringLiteral("&Plain hint"), nullptr, true);
    // Under the identity service, text and tooltip come back exactly as given, ampersand included.
    EXPECT_EQ(identity.text(), SExit);
    EXPECT_EQ(identity.toolTip(), QStringLiteral("&Plain hint"));
}

TEST(MlsLabel, TranslatesCaptionButLeavesTheHint)
{
    TServedFixture served(2052);
    TbwLabel plain(QStringLiteral("404\\lblFile"), nullptr);
    EXPECT_EQ(plain.text(), QStringLiteral("文件(&F):"));
    // Passing true clears the accelerator, so the "(&F)" part is dropped.
    TbwLabel cleared(QStringLiteral("404\\lblFile"), nullptr, true);
    EXPECT_EQ(cleared.text(), QStringLiteral("文件:"));
    cleared.setToolTip(SExit);
    cleared.setText(QStringLiteral("404\\actOpen"));
    // Loaded translates the label's current text again and clears its accelerator; the tooltip
    // keeps the code it was given.
    cleared.Loaded();
    EXPECT_EQ(cleared.text(), QStringLiteral("打开"));
    EXPECT_EQ(cleared.toolTip(), SExit);
}

TEST(MlsActionImage, DisabledPictureIsTheNextImage)
{
    const QList<QPixmap> images{Solid(Qt::red), Solid(Qt::green), Solid(Qt::blue)};
    TbwAction action;
    // Index 0 picks the first picture as the action's normal icon.
    action.SetImages(images, 0);
    QIcon glyph;
    // Until SetUseDisabledIcon is on, the call returns 1 and leaves glyph untouched.
    EXPECT_EQ(CopyActionImage2(&action, glyph), 1);  // not asked for
    EXPECT_TRUE(glyph.isNull());
    EXPECT_EQ(ColorOf(action.icon(), QIcon::Normal), QColor(Qt::red));

    action.SetUseDisabledIcon(true);
    // Once it is on, the glyph gets the picture at the index plus the next picture as its disabled
    // look, and the call returns 2; the action's own icon gets the same disabled picture.
    EXPECT_EQ(CopyActionImage2(&action, glyph), 2);
    EXPECT_EQ(ColorOf(glyph, QIcon::Normal), QColor(Qt::red));
    EXPECT_EQ(ColorOf(glyph, QIcon::Disabled), QColor(Qt::green));
    EXPECT_EQ(ColorOf(action.icon(), QIcon::Disabled), QColor(Qt::green));

    // The last image of the list has no disabled picture after it.
    QIcon untouched(Solid(Qt::yellow));
    // Index 2 (the last picture), 3 (past the end) and -1 give no disabled picture: the result is
    // 1 and the icon is unchanged.
    for (int index : {2, 3, -1}) {
        action.SetImages(images, index);
        EXPECT_EQ(CopyActionImage2(&action, untouched), 1) << index;
        EXPECT_EQ(ColorOf(untouched, QIcon::Normal), QColor(Qt::yellow)) << index;
    }
    QAction plain;
    // A plain QAction, or a null action, is treated as having no images: the result is 1 and
    // nothing changes.
    EXPECT_EQ(CopyActionImage2(&plain, untouched), 1);
    EXPECT_EQ(CopyActionImage2(nullptr, untouched), 1);
}

TEST(MlsButtons, FollowTheirActionAndShowItsDisabledPicture)
{
    const QList<QPixmap> images{Solid(Qt::red), Solid(Qt::green)};
    TbwAction action(QStringLiteral("&Run"), QStringLiteral("Runs it"), nullptr);
    action.SetImages(images, 0);

    TbwSpeedButton speed;
    speed.SetAction(&action);
    speed.SetGlyphOnly(true);
    // Glyph-only switches the tool button to icon-only style.
    EXPECT_EQ(speed.toolButtonStyle(), Qt::ToolButtonIconOnly);
    action.SetUseDisabledIcon(true);
    // Turning the disabled picture on after binding still updates the button's icon.
    EXPECT_EQ(ColorOf(speed.icon(), QIcon::Disabled), QColor(Qt::green));

    TbwArrowButton arrow;
    arrow.SetAction(&action);
    // The arrow button opens its menu from a separate arrow and shows its text beside the icon.
    EXPECT_EQ(arrow.popupMode(), QToolButton::MenuButtonPopup);
    EXPECT_EQ(arrow.toolButtonStyle(), Qt::ToolButtonTextBesideIcon);

    action.SetUseDisabledIcon(false);
    TbwButton button;
    button.SetAction(&action);
    EXPECT_EQ(button.text(), QStringLiteral("&Run"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("Runs it"));
    // The push button takes the next picture as its disabled look regardless.
    EXPECT_EQ(ColorOf(button.icon(), QIcon::Disabled), QColor(Qt::green));
    // Clicking the button triggers the bound action exactly once.
    QSignalSpy triggered(&action, &QAction::triggered);
    button.click();
    EXPECT_EQ(triggered.count(), 1);
    // The button follows the action's enabled and visible changes.
    action.setEnabled(false);
    EXPECT_FALSE(button.isEnabled());
    action.setVisible(false);
    EXPECT_TRUE(button.isHidden());
    action.setVisible(true);
    EXPECT_FALSE(button.isHidden());
    button.SetGlyphOnly(true);
    // Glyph-only on a push button empties its text.
    EXPECT_TRUE(button.text().isEmpty());
}

// A small form: tabs, a tab bar, a radio group, a tree, a label and a
// check box, all written with text codes.
struct TForm {
    // Root owns every control; the radio buttons sit in Scope, and everything else is parented
    // directly to Root.
    QWidget Root;
    QTabWidget* Tabs = new QTabWidget(&Root);
    QTabBar* Bar = new QTabBar(&Root);
    QGroupBox* Scope = new QGroupBox(QStringLiteral("404\\rgpScope"), &Root);
    QRadioButton* CurTree = new QRadioButton(QStringLiteral("404\\rbCurTree"), Scope);
    QRadioButton* AllNodes = new QRadioButton(QStringLiteral("404\\rbAllNodes"), Scope);
    QTreeWidget* Tree = new QTreeWidget(&Root);
    QLabel* Label = new QLabel(QStringLiteral("404\\lblFile"), &Root);
    QCheckBox* Check = new QCheckBox(QStringLiteral("404\\actOpen"), &Root);
    // A group box without radio buttons, to check that its title and tooltip are translated all
    // the same.
    QGroupBox* Frame = new QGroupBox(QStringLiteral("404\\tabGeneral"), &Root);  // no radio buttons
    TForm()
    {
        auto* layout = new QVBoxLayout(Scope);
        layout->addWidget(CurTree);
        layout->addWidget(AllNodes);
        const int page = Tabs->addTab(new QWidget, QStringLiteral("404\\tabGeneral"));
        Tabs->setTabToolTip(page, QStringLiteral("404\\tabGeneralHint"));
        // A tab with plain text rather than a code, to check that such text passes through
        // unchanged.
        Tabs->addTab(new QWidget, QStringLiteral("Plain"));
        Bar->addTab(QStringLiteral("404\\actOpen"));
        Bar->setTabToolTip(0, SExit);
        // The second header "FC_X" is not a code and must stay as it is.
        Tree->setHeaderLabels({QStringLiteral("404\\colTitle"), QStringLiteral("FC_X")});
        Label->setToolTip(QStringLiteral("404\\actExitHint"));
        Frame->setToolTip(QStringLiteral("404\\tabGeneralHint"));
        Root.setWindowTitle(SExit);
    }
};

TEST(MlsTransCtrls, TranslatesAFormsControls)
{
    TServedFixture served(2052);
    TForm form;
    // TransCtrls walks the list in order. Tab texts, tab-bar texts and radio buttons keep their
    // accelerators. Labels, check boxes, group-box titles, tooltips and the window title lose
    // theirs.
    TransCtrls({form.Tabs, form.Bar, form.Scope, form.Tree, form.Label, form.Check, form.Frame, &form.Root});
    EXPECT_EQ(form.Tabs->tabText(0), QStringLiteral("常规(&G)"));
    EXPECT_EQ(form.Tabs->tabToolTip(0), QStringLiteral("常规设置"));
    EXPECT_EQ(form.Tabs->tabText(1), QStringLiteral("Plain"));
    EXPECT_EQ(form.Bar->tabText(0), QStringLiteral("打开(&O)"));
    EXPECT_EQ(form.Bar->tabToolTip(0), QStringLiteral("退出"));
    EXPECT_EQ(form.Scope->title(), QStringLiteral("范围"));
    // The radio buttons inside Scope are translated even though only the group box is in the list.
    EXPECT_EQ(form.CurTree->text(), QStringLiteral("当前树(&C)"));
    EXPECT_EQ(form.AllNodes->text(), QStringLiteral("所有节点(&A)"));
    EXPECT_EQ(form.Tree->headerItem()->text(0), QStringLiteral("标题"));
    EXPECT_EQ(form.Tree->headerItem()->text(1), QStringLiteral("FC_X"));
    // The plain QLabel loses its accelerator, unlike a TbwLabel built without clearing.
    EXPECT_EQ(form.Label->text(), QStringLiteral("文件:"));
    EXPECT_EQ(form.Label->toolTip(), QStringLiteral("关闭程序"));
    EXPECT_EQ(form.Check->text(), QStringLiteral("打开"));
    EXPECT_EQ(form.Frame->title(), QStringLiteral("常规"));
    EXPECT_EQ(form.Frame->toolTip(), QStringLiteral("常规设置"));
    EXPECT_EQ(form.Root.windowTitle(), QStringLiteral("退出"));
}

TEST(MlsTransCtrls, RefusesANonControlAndStopsThere)
{
    TServedFixture served(2052);
    TForm form;
    QAction notAControl(QStringLiteral("404\\actExit"));
    try {
        // The list is handled in order: the label before the action is translated, the exception
        // comes at the action, and the bar after it is left untouched.
        TransCtrls({form.Label, &notAControl, form.Bar});
        FAIL() << "an action is not a control";
    } catch (const EbwException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("TransCtrls cann't deal with this type of control:QAction"));
    }
    EXPECT_EQ(form.Label->text(), QStringLiteral("文件:"));
    EXPECT_EQ(form.Bar->tabText(0), QStringLiteral("404\\actOpen"));
}

TEST(MlsTransCtrls, IdentityServiceTranslatesNothing)
{
    // With the identity service set, TransCtrls changes no control and does not reject the action
    // either.
    SetMlsType(mlsIdentity, nullptr);
    TForm form;
    QAction notAControl;
    EXPECT_NO_THROW(TransCtrls({form.Tabs, form.Label, &notAControl}));
    EXPECT_EQ(form.Tabs->tabText(0), QStringLiteral("404\\tabGeneral"));
    EXPECT_EQ(form.Label->text(), QStringLiteral("404\\lblFile"));
}

}  // namespace
