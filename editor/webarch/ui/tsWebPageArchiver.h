#pragma once
// Web pages from a web address as archives: the browser engine loads the
// page (after the user saw the address and agreed), with the progress
// dialog and its Cancel, and saves it in the MHTML format. Without the
// browser engine no archiver is put in place and web addresses are refused.

#include <QString>

// Puts the archiver in place for CreateMhtFromUrl (once; later calls do
// nothing).
void RegisterWebPageArchiver();

// Asks the user whether to fetch AUrl (http or https only), then loads and
// saves it to AMhtFile. False when refused, cancelled, timed out or failed
// (logged as a warning). AUrl is never fetched before the user agreed.
bool ArchiveWebPage(const QString& AUrl, const QString& AMhtFile, int ATimeOutMS = 120000);
