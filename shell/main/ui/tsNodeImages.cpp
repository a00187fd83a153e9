/*
 * Maps image-list indexes to icons from the widget style, keeping each index's icon in a
 * function-local table after its first request so later calls return the stored one.
 */
#include "shell/main/ui/tsNodeImages.h"

#include <QApplication>
#include <QHash>
#include <QStyle>

namespace NodeImages {

QIcon Picture(int AIndex)
{
    static QHash<int, QIcon> cache;
    if (auto it = cache.constFind(AIndex); it != cache.constEnd())
        return *it;
    QStyle::StandardPixmap kind = QStyle::SP_FileIcon;
    switch (AIndex) {
    case PinnedImage:
        kind = QStyle::SP_DialogApplyButton;
        break;
    case UnpinnedImage:
        kind = QStyle::SP_TitleBarNormalButton;
        break;
    case 9: case 24: case 25: case 69:
        kind = QStyle::SP_DirIcon;
        break;
    case 5: case 35: case 71:
        kind = QStyle::SP_FileLinkIcon;
        break;
    default:
        break;
    }
    QIcon icon = QApplication::style()->standardIcon(kind);
    // A style that lacks the chosen standard pixmap falls back to the plain file icon before the
    // result is cached.
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    cache.insert(AIndex, icon);
    return icon;
}

} // namespace NodeImages
