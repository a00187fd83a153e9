// Enter as Tab and the controls that keep their Enter key.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

#include "common/ui/util/bwEnterAsTab.h"
#include "support/TestSupport.h"

TEST(EnterAsTab, EnterMovesOnExceptWhereTheControlKeepsIt)
{
    TbwEnterAsTab filter;
    qApp->installEventFilter(&filter);
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* first = new QLineEdit(&dialog);
    auto* kept = new QLineEdit(&dialog);
    SetNoEnterToTab(kept);
    auto* tree = new QTreeView(&dialog);
    auto* memo = new QPlainTextEdit(&dialog);
    auto* button = new QPushButton("b", &dialog);
    button->setAutoDefault(false);
    auto* last = new QLineEdit(&dialog);
    for (QWidget* w : {static_cast<QWidget*>(first), static_cast<QWidget*>(kept), static_cast<QWidget*>(tree),
                       static_cast<QWidget*>(memo), static_cast<QWidget*>(button), static_cast<QWidget*>(last)})
        layout->addWidget(w);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, WaitGuardMs));

    const struct {
        QWidget* From;
        Qt::Key Key;
        QWidget* FocusAfter;
    } cases[] = {
        {first, Qt::Key_Return, kept}, {first, Qt::Key_Enter, kept}, {kept, Qt::Key_Return, kept},
        {tree, Qt::Key_Return, tree},  {memo, Qt::Key_Return, memo}, {button, Qt::Key_Return, button},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.From->metaObject()->className());
        c.From->setFocus();
        ASSERT_TRUE(c.From->hasFocus());
        QTest::keyClick(c.From, c.Key);
        EXPECT_EQ(QApplication::focusWidget(), c.FocusAfter);
    }
    EXPECT_EQ(memo->toPlainText(), "\n");
    // The window itself can opt out.
    SetNoEnterToTab(&dialog);
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), first);
    qApp->removeEventFilter(&filter);
}

// A file name typed into Qt's file dialog is chosen by Enter, not passed over.
TEST(EnterAsTab, EnterInTheFileDialogChoosesTheTypedFile)
{
    TbwEnterAsTab filter;
    qApp->installEventFilter(&filter);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("seeds.txt"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    QFileDialog dialog(nullptr, QString(), dir.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, WaitGuardMs));
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setFocus();
    name->setText(file);
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.selectedFiles(), QStringList{file});
    qApp->removeEventFilter(&filter);
}

// A popup menu holds the focus while it shows; Enter there picks the item,
// it does not step to the next one.
TEST(EnterAsTab, EnterInAnOpenMenuPicksTheItem)
{
    TbwEnterAsTab filter;
    qApp->installEventFilter(&filter);
    QDialog dialog;
    auto* edit = new QLineEdit(&dialog);
    (new QVBoxLayout(&dialog))->addWidget(edit);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, WaitGuardMs));
    QMenu menu(&dialog);
    QAction* first = menu.addAction(QStringLiteral("first"));
    QAction* second = menu.addAction(QStringLiteral("second"));
    QAction* picked = nullptr;
    QObject::connect(&menu, &QMenu::triggered, [&](QAction* AAction) { picked = AAction; });
    menu.popup(dialog.mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu, WaitGuardMs));
    menu.setActiveAction(first);
    // On a real screen the open popup takes the focus; the offscreen
    // platform may leave it where it was, so it is given as a screen would.
    if (!menu.hasFocus())
        menu.setFocus(Qt::PopupFocusReason);
    ASSERT_TRUE(menu.hasFocus());
    QTest::keyClick(&menu, Qt::Key_Return);
    EXPECT_EQ(picked, first);
    EXPECT_NE(picked, second);
    EXPECT_FALSE(menu.isVisible());
    qApp->removeEventFilter(&filter);
}
