/*
 * Computes the shown size of a picture for each fit mode, keeping the aspect ratio by scaling the
 * other side with rounded arithmetic.
 */
#include "editor/image/tsImageFit.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "common/base/bwExc.h"

namespace {

int scaled(int ASide, int ANum, int ADen)
{
    // Scales ASide by ANum/ADen and rounds to the nearest integer; a zero or negative denominator
    // gives 0. Example: scaled(300, 200, 400) is 150.
    return ADen <= 0 ? 0 : int(std::lround(double(ASide) * ANum / ADen));
}

} // namespace

QSize FitImageSize(int AMode, const QSize& AImage, const QSize& AView)
{
    if (AMode < ifmFitWindow || AMode > ifmFitHeight)
        RaiseUnhandledBranch(QStringLiteral("FitImageSize"));
    const int w = AImage.width();
    const int h = AImage.height();
    if (w < 1 || h < 1 || AMode == ifmFitImage)
        return AImage;
    switch (AMode) {
    case ifmFitWindow: {
        // A view without width counts as infinitely tall, so the width rules.
        const double viewRatio = AView.width() == 0 ? double(INT_MAX) : double(AView.height()) / AView.width();
        // When the view is relatively taller than the picture, the width fills the view. Example:
        // a 400x300 picture (ratio 0.75) in a 200x400 view (ratio 2.0) gives 200x150.
        if (viewRatio > double(h) / w)
            return QSize(AView.width(), scaled(h, AView.width(), w));
        return QSize(scaled(w, AView.height(), h), AView.height());
    }
    case ifmFitWidth: {
        // The width is clamped between 0 and the picture's own width, so a small picture is never
        // enlarged. Example: 800x600 in a 450-wide view gives width 400 and height 300.
        const int width = std::max(0, std::min(w, AView.width() - CFitWidthMargin));
        return QSize(width, scaled(h, width, w));
    }
    default: {
        const int height = std::max(0, std::min(h, AView.height() - CFitHeightMargin));
        return QSize(scaled(w, height, h), height);
    }
    }
}
