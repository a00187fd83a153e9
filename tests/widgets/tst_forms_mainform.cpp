// The main window's background picture and MDI children.

#include <QLineEdit>
#include <QMdiArea>
#include <QPainter>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

#include "common/app/bwAppContext.h"
#include "common/ui/forms/bwForms.h"

namespace {

// 2x2: red, green / blue, yellow.
QPixmap quadPicture()
{
    // Each pixel gets its own colour, so a grabbed client pixel shows which part of the picture
    // was drawn there, stretched or tiled.
    QImage img(2, 2, QImage::Format_RGB32);
    img.setPixelColor(0, 0, Qt::red);
    img.setPixelColor(1, 0, Qt::green);
    img.setPixelColor(0, 1, Qt::blue);
    img.setPixelColor(1, 1, Qt::yellow);
    return QPixmap::fromImage(img);
}

QColor pixelOf(QWidget* AWidget, int AX, int AY)
{
    // Renders the widget with grab and reads a single pixel of the result.
    return AWidget->grab().toImage().pixelColor(AX, AY);
}

}  // namespace

TEST(MainQuarnForm, BackgroundPictureStretchedOrTiled)
{
    TMainQuarnForm form;
    // Constructing the form registers it as the application's main form; the MDI test checks that
    // deleting it clears this.
    EXPECT_EQ(AppContext::MainForm(), &form);
    EXPECT_TRUE(form.BackStretch());
    auto* client = new QWidget;
    form.setCentralWidget(client);
    form.resize(200, 160);
    form.show();
    // With a plain central widget, the client is that widget itself; with a QMdiArea it is the
    // area's viewport.
    ASSERT_EQ(form.ClientWidget(), client);

    const QColor plain = pixelOf(client, 10, 10);
    EXPECT_EQ(plain, client->palette().color(QPalette::Window)) << "no picture: the usual background";

    form.SetBackPicture(quadPicture());
    const int w = client->width(), h = client->height();
    // Stretched over the whole client, the top-left quarter shows red and the bottom-right quarter
    // shows yellow.
    EXPECT_EQ(pixelOf(client, 1, 1), QColor(Qt::red));
    EXPECT_EQ(pixelOf(client, w - 2, h - 2), QColor(Qt::yellow));

    form.SetBackStretch(false);
    const struct {
        int X, Y;
        Qt::GlobalColor Color;
    } tiles[] = {{0, 0, Qt::red}, {3, 3, Qt::yellow}, {4, 2, Qt::red}, {5, 6, Qt::green}, {w - 1, h - 1, Qt::yellow}};
    const QImage img = client->grab().toImage();
    for (const auto& t : tiles)
        EXPECT_EQ(img.pixelColor(t.X, t.Y), QColor(t.Color)) << t.X << "," << t.Y;
}

TEST(MainQuarnForm, MdiClientAndChildren)
{
    auto* form = new TMainQuarnForm;
    auto* area = new QMdiArea;
    form->setCentralWidget(area);
    auto* edit = new QLineEdit;
    area->addSubWindow(edit);
    form->resize(300, 200);
    form->SetBackPicture(quadPicture());
    form->show();
    EXPECT_EQ(form->ClientWidget(), area->viewport());
    // Matching follows the meta-object, subclasses included: asking for QWidget finds the line
    // edit, and a type with no child gives nullptr.
    EXPECT_EQ(form->GetMdiChild(QLineEdit::staticMetaObject), edit);
    EXPECT_EQ(form->GetMdiChild(QWidget::staticMetaObject), edit);
    EXPECT_EQ(form->GetMdiChild(QPlainTextEdit::staticMetaObject), nullptr);
    const QImage img = area->viewport()->grab().toImage();
    // The picture is drawn on the MDI viewport too, stretched by default, so the bottom-right
    // corner is yellow.
    EXPECT_EQ(img.pixelColor(img.width() - 2, img.height() - 2), QColor(Qt::yellow));
    delete form;
    EXPECT_EQ(AppContext::MainForm(), nullptr);
}
