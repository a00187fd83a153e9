#pragma once
// How a picture is sized in the image viewer for each fit mode. Display-free,
// so the rules can be checked without a window.

#include <QSize>

// The modes in the order the frame's buttons and the stored settings use.
enum TImageFitMode : int {
    ifmFitWindow = 0, // the whole picture inside the view, either way
    ifmFitImage = 1,  // the picture's own size
    ifmFitWidth = 2,  // no wider than the view minus its margin, never enlarged
    ifmFitHeight = 3, // no taller than the view minus its margin, never enlarged
};

// Room kept free beside and below the picture in the width and height modes
// (scroll bar and border).
inline constexpr int CFitWidthMargin = 50;
inline constexpr int CFitHeightMargin = 40;

// The size at which a picture of AImage pixels is shown in a view of AView
// pixels. An unknown picture size (a side below 1) always shows at its own
// size; the other side follows the picture's aspect ratio. A mode outside
// the four raises the unhandled-branch error.
QSize FitImageSize(int AMode, const QSize& AImage, const QSize& AView);
