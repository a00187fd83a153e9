/*
 * Serves node icons by index: an index from 0 to 71 whose SVG exists under the :/nodeicons
 * resource loads that file. Every other index, negatives and 72 upward included, gets a generated
 * tile showing its number.
 */
#include "editor/nodeedit/ui/tsNodeIcons.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>

namespace {

// The highest index the node types and their default icons use is 71.
constexpr int IconCount = 72;

QIcon NeutralIcon(int AIndex)
{
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0x80, 0x80, 0x80));
    // The hue steps 37 degrees per index so that neighbouring tiles differ; index 10 gives 370 %
    // 360 = 10.
    painter.setBrush(QColor::fromHsv((AIndex * 37) % 360, 40, 245));
    painter.drawRoundedRect(QRectF(2.5, 2.5, 27, 27), 4, 4);
    QFont font = painter.font();
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(QColor(0x40, 0x40, 0x40));
    painter.drawText(picture.rect(), Qt::AlignCenter, QString::number(AIndex));
    return QIcon(picture);
}

} // namespace

int NodeIconCount()
{
    return IconCount;
}

QIcon NodeIcon(int AIndex)
{
    const QString resource = QStringLiteral(":/nodeicons/%1.svg").arg(AIndex);
    if (AIndex >= 0 && AIndex < IconCount && QFile::exists(resource))
        return QIcon(resource);
    return NeutralIcon(AIndex);
}
