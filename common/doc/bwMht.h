#pragma once
// Web archives (MHT): their texts through our MIME reader and libxml2, and
// our writer that packs a local HTML file with the local files it shows.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>

#include "common/doc/bwHtml.h"

// Fills AHtmlTxt from the archive's first shown part (HTML through
// ExtractHtmlText, plain text as it stands). Answers false, with AError set,
// when the archive has no such part or the read was cancelled; a damaged
// archive whose first part was read answers true with the text it holds.
bool ExtractMhtText(const QByteArray& AMht, THtmlText& AHtmlTxt, QString* AError = nullptr,
                    const std::atomic_bool* ACancel = nullptr);

// Limits of the writer: a file bigger than MaxFileBytes is left out, and
// the archive stops taking files at MaxTotalBytes.
struct TbwMhtWriteLimits {
    qint64 MaxFileBytes = 64LL * 1024 * 1024;
    qint64 MaxTotalBytes = 512LL * 1024 * 1024;
    // When set, only files inside this folder (after links are resolved)
    // are packed: a page from a folder tree carries nothing from elsewhere.
    QString RootDir;
};

// The archive of a local HTML file: the page itself and every local file it
// shows (pictures, style sheets and what they name, background pictures,
// fonts), found relative to the page or through file URLs. Only files of
// those kinds are packed, nothing is fetched from the network, and scripts
// are not packed. Raises EbwException when the page
// cannot be read. With AReadFrom the page's bytes are read from there (a
// name for a file the caller opened already); its files are still found
// beside AHtmlFile.
QByteArray BuildMhtFromHtmlFile(const QString& AHtmlFile, const TbwMhtWriteLimits& ALimits = TbwMhtWriteLimits(),
                                const QString& AReadFrom = QString());
// Writes the archive of AUrl to AMhtFile, replacing it only when complete.
// A local path or file URL of an HTML page is packed by our writer; an http
// or https address goes to the web-page archiver, and what it hands back
// must read as an archive. Any other scheme, a web address with no archiver
// in place, or a failure is logged as a warning and answers false.
bool CreateMhtFromUrl(const QString& AUrl, const QString& AMhtFile);

// Fetches the web page at AUrl (http or https) and writes it as an archive
// to AMhtFile; false when it was refused, cancelled or failed. The part of
// the program that has a browser engine puts one in place.
using TbwWebPageArchiver = std::function<bool(const QString& AUrl, const QString& AMhtFile)>;
// Returns the archiver that was in place.
TbwWebPageArchiver SetWebPageArchiver(TbwWebPageArchiver AArchiver);
