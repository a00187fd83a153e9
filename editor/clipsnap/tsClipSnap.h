#pragma once
// Clipboard snapshots: while the clipboard monitor runs, every change of the
// system clipboard is kept as one snapshot of up to three items (plain text,
// a rich form, a picture), in a short history that the super-paste dialog
// builds nodes from.
//
// Each item keeps the raw bytes of the form it captured. The forms are taken
// by priority:
// - plain text: the clipboard's text, kept as UTF-16 (format 13);
// - rich: our rich-text container, then RTF, then HTML (UTF-8);
// - picture: any picture the clipboard offers, kept as PNG (format 0).
//
// Snapshots and items draw their ids from one counter; the snapshot order
// shown to the user has a counter of its own. Neither restarts while the
// history lives.
//
// Also the small helpers on clipboard and drop data: splitting dropped text
// into pieces, the dropped file names, the first line of the clipboard text,
// and whether the clipboard holds something a rich-text node can be made
// from.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

class QMimeData;

// The format of a captured item. Text and picture keep the numbers of the
// original clipboard formats; the rich forms have numbers of their own.
enum TClipFormat : quint16 {
    cfPicture = 0,       // PNG bytes
    cfUnicodeText = 13,  // UTF-16 text
    cfRichView = 0xC001, // our rich-text container
    cfRtf = 0xC002,
    cfHtml = 0xC003,     // UTF-8 HTML
};

class TClipBoardDataItem {
public:
    TClipBoardDataItem(int AId, quint16 AFormat, QByteArray ABytes)
        : ID(AId), Format(AFormat), Bytes(std::move(ABytes))
    {
    }

    int ID = 0;
    quint16 Format = cfPicture;
    QByteArray Bytes;

    // The verify error "Bad Format,Required %d, Infact: %d" unless the item
    // has the format AReqFmt.
    void CheckFormat(quint16 AReqFmt) const;
    // The text of a plain-text item (CheckFormat 13). A terminating NUL, when
    // the bytes carry one, is not part of the text; an odd last byte is
    // ignored.
    QString AsString() const;
};

class TClipBoardSnapShot {
public:
    int ID = 0;
    int Order = 0;
    // Each nil when the clipboard offered none of its forms.
    std::unique_ptr<TClipBoardDataItem> PlainText;
    std::unique_ptr<TClipBoardDataItem> RTF;
    std::unique_ptr<TClipBoardDataItem> Picture;
};

using TClipSnapList = std::vector<std::unique_ptr<TClipBoardSnapShot>>;

class TClipSnapHistory {
public:
    static constexpr int DefaultMaxSnapShot = 4;
    // However large the setting, no more are kept: each holds whole copies
    // of its forms, pictures included.
    static constexpr int MaxSnapShotLimit = 100;
    // The limit a setting asks for: the default for an empty or unreadable
    // value, else clamped to 1 .. MaxSnapShotLimit.
    static int ClampMaxSnapShot(const QVariant& ASetting);

    int MaxSnapShot() const { return FMax; }
    // Takes effect at the next capture.
    void SetMaxSnapShot(int AValue) { FMax = qBound(1, AValue, MaxSnapShotLimit); }

    // Appends a snapshot of AData (nil: an empty clipboard) and drops the
    // oldest while more than the limit are kept. A picture that cannot be
    // captured is logged ("create_img_data_item") and left out.
    TClipBoardSnapShot& Capture(const QMimeData* AData);

    // Oldest first.
    const TClipSnapList& Items() const { return FItems; }
    bool IsEmpty() const { return FItems.empty(); }
    // Removes and frees one snapshot (nothing when it is not in the history).
    void Remove(const TClipBoardSnapShot* ASnapShot);
    void Clear() { FItems.clear(); }

private:
    std::unique_ptr<TClipBoardDataItem> NewItem(quint16 AFormat, QByteArray ABytes);

    TClipSnapList FItems;
    int FMax = DefaultMaxSnapShot;
    int FSSObjId = 0;
    int FOrder = 0;
};

// The pieces of a dropped text: cut at NUL, TAB, CR and LF; empty pieces are
// left out, the others kept as they are (not trimmed).
QStringList SplitDataObjectText(const QString& AText);
// Whether the data offers text; when it does, its pieces are appended.
bool GetStringsFromDataObject(const QMimeData* AData, QStringList& AStrings);
// Whether the data offers dropped files; when it does, their local names
// (non-empty ones) are appended.
bool GetFilesFromDataObject(const QMimeData* AData, QStringList& AFiles);
// The first line of AText that is not blank, trimmed; lines end at CR, LF or
// CR LF. ADefault when there is none.
QString FirstTextLine(const QString& AText, const QString& ADefault);
// FirstTextLine of the system clipboard's text.
QString GetFirstLineFromClipBoard(const QString& ADefault);
// Whether the data holds something a rich-text node can take: rich text,
// HTML, a link, text, files or a picture.
bool HasRvfSupportedCF(const QMimeData* AData);
// HasRvfSupportedCF of the system clipboard.
bool HasRvfSupportedCF();
