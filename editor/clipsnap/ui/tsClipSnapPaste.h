#pragma once
// Pasting a captured clipboard item into a rich-text editor or a picture
// control.

class QLabel;
class TClipBoardDataItem;
class TRichViewEdit;

// Adds the item's content to the editor: text (in the plain style) and a
// picture (aligned to the middle of its line) as new paragraphs at the end,
// rich content (our container, RTF, HTML) at the caret. Pictures that HTML
// names by address are not fetched. An item of a format no branch knows
// raises the unhandled-branch error "PasteIntoRVE".
void PasteIntoRVE(const TClipBoardDataItem& AItem, TRichViewEdit* ARve);

// Shows the picture of a picture item in the control, at its own size, or
// scaled down (keeping its proportions) when it is larger than the control.
// Bytes that are no picture show nothing.
void PasteIntoImage(const TClipBoardDataItem& AItem, QLabel* AImage);
