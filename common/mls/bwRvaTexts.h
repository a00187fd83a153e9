#pragma once
// Texts of our rich-text layer, served by the text service: its numbered
// messages live in group 301 under four-digit names ("0000" to "1173").

#include <QString>

// Measuring units of the rich-text layer, in the order of their messages.
enum TRVAUnits : int { rvuInches = 0, rvuCentimeters, rvuMillimeters, rvuPicas, rvuPixels, rvuPoints };

// Message AMsg: the text of "301\" and the number in four digits.
QString RVA_GetS(int AMsg);
// The message with one space before and after.
QString RVA_GetSH(int AMsg);
// Character set and language name of the current language.
qint16 RVA_GetCharset();
QString RVA_GetLanguageName();
// The comma of the current language's script: "՝" for Armenian (charset 1),
// "，" for charsets 134 and 136, "،" for 178, else ",".
QString RVA_GetComma();
// One no-break space.
QString RVA_GetNBSP();
// The units' name: message 1 + unit, or 7 + unit for the short form.
QString RVA_GetUnitsName(TRVAUnits AUnits, bool AShort = false);
// " " + message + comma + " " + long units name + " ".
QString RVA_GetSHUnits(int AMsg, TRVAUnits AUnits);
// No help file.
QString RVA_GetHelpFile();
// Kind 0: "Preparing for printing..." (message 1162); kind 1: "Printing the
// page %d" (message 1163) with APage; any other kind: "". A translation that
// does not fit the page number raises EConvertError.
QString RVA_GetPrintingMessage(int APage, int AKind);
