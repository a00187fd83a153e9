/*
 * Decides which URLs the archive viewer may load. It allows about, data and blob URLs, and
 * host-less file URLs. A page that is an archive may load only its own file, e.g. /a/p.mht may
 * read /a/p.mht only.
 */
#include "editor/webarch/tsMhtRequestRule.h"

#include "common/util/bwSys.h"

bool IsMhtFileName(const QString& AFileName)
{
    return HasFileExt(AFileName, QStringLiteral(".mht")) || HasFileExt(AFileName, QStringLiteral(".mhtml"));
}

bool MhtRequestAllowed(const QUrl& ARequest, bool AMainFrame, const QUrl& APage)
{
    const QString scheme = ARequest.scheme().toLower();
    // Addresses that name no place to load from.
    if (scheme == u"about" || scheme == u"data" || scheme == u"blob")
        return true;
    if (scheme != u"file" || !ARequest.host().isEmpty())
        return false;
    if (AMainFrame)
        return true;
    if (!APage.isLocalFile())
        return false;
    const QString page = APage.toLocalFile();
    if (IsMhtFileName(page))
        return ARequest.toLocalFile() == page;
    return true;
}
