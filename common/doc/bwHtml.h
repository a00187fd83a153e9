#pragma once
// HTML to plain text and metadata (libxml2, no browser, any thread), the
// plain-text test for files, and file URLs to paths.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>

class QIODevice;

// Sets up libxml2's globals once; call before any parse that may run on
// another thread.
void InitXmlParser();

// The texts of an HTML document; an unfilled field is empty.
struct THtmlText {
    QString Title;
    QString Keywords;
    QString Desc;
    QString Author;
    QString BodyText;

    void Clear() { *this = THtmlText(); }
};

// Fills AHtmlTxt (emptied first) from the page: the trimmed title; the
// trimmed content of the head's meta elements named keywords, description
// and author (case-insensitive, a later one replaces an earlier one); the
// body's text, trimmed, with script, style and the head left out, white space
// folded as a browser shows it and block elements ending lines. Nothing the
// page names is loaded. When ACancel becomes true the walk stops and answers
// false with the text gathered so far.
bool ExtractHtmlText(const QString& AHtml, THtmlText& AHtmlTxt, const std::atomic_bool* ACancel = nullptr);
// The same from the page's bytes, read with HtmlCharset (bwCharset.h).
bool ExtractHtmlTextFromBytes(const QByteArray& AHtml, THtmlText& AHtmlTxt,
                              const QByteArray& AOuterCharset = QByteArray(),
                              const std::atomic_bool* ACancel = nullptr);

// Takes the bytes of a picture from a data: URL and answers the name under
// which the document shows it, or "" when it does not take them.
using THtmlPictureSink = std::function<QString(const QByteArray& AData)>;

struct TbwHtmlCleanLimits {
    qint64 MaxPictureBytes = 16LL * 1024 * 1024;  // decoded size of one data: picture
};

// HTML made fit for Qt's rich-text layout, which drops a whole page over
// markup it cannot read (a script with "i< n" before <html>, say): the page
// is parsed with libxml2, its scripts, comments and the style elements of
// its body are removed, and the tree is written out again, well-formed. The
// data: pictures of img elements (image types only, within the limit) are
// handed to APictures and named by its answer; an img element with a data:
// source it does not take (or of another type) is removed. Nothing the page
// names is loaded.
QString CleanHtmlForRichText(const QString& AHtml, const THtmlPictureSink& APictures = {},
                             const TbwHtmlCleanLimits& ALimits = TbwHtmlCleanLimits());

// Whether the stream, read from its current position (up to 1024 bytes),
// holds plain text: two adjacent NUL bytes say no; with more than 9 bytes
// read and an extension given, a known file kind whose signature the bytes
// begin with says no (raw bytes, case-sensitive); anything else says yes.
bool IsTextStream(QIODevice& AStream, const QString& AFileExt);
// IsTextStream over the file with its extension; a missing or unreadable
// file is not text. With AReadFrom the bytes are read from there (a name
// for a file the caller opened already), the extension still AFileName's.
bool IsTextFile(const QString& AFileName, const QString& AReadFrom = QString());

// A "file:" URL (any case) as a local path, percent escapes decoded; any
// other scheme answers an empty string.
QString FileUrlToPath(const QString& AUrl);
