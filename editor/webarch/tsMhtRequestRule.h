#pragma once
// Which loads the web-archive viewer lets through. A stored page must show
// offline and must never reach out to the network: an archive serves its own
// parts, so of the archive only the archive file itself may be read; a local
// HTML page the user opened may read the local files it shows. Nothing but
// local files is ever fetched.

#include <QUrl>

// ARequest: the address asked for; AMainFrame: a navigation of the page
// itself (the user opening a file or following a link); APage: the address
// of the page that asks (empty for a navigation).
bool MhtRequestAllowed(const QUrl& ARequest, bool AMainFrame, const QUrl& APage);

// Whether AFileName names a web archive (".mht" or ".mhtml", any case).
bool IsMhtFileName(const QString& AFileName);
