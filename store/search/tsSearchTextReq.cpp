/*
 * Carries one request for a document's plain text as a single AM_NeedMhtText message.
 * TMsgTextRequester fills in the request, sends it to its window and reads Text and Succ back from
 * the same message. TMhtTextServer, or a receiver calling Answer itself, picks a document kind
 * from the file's extension and writes the converter's result into those parameters.
 */
#include "tsSearchTextReq.h"

#include <QFileInfo>

#include "common/msg/bwAppMsgs.h"

bool TMsgTextRequester::NeedMhtText(int ACmdId, const QString& AFileName, qint64 ABlobId, QString& AText)
{
    if (!FWindow.IsValid())
        return false;
    TGenMessage msg;
    // Text starts empty and Succ false, so a receiver that leaves the message alone makes the
    // request fail.
    msg.Init(AM_NeedMhtText, {"CmdId", "FileName", "Text", "BlobId", "Succ"},
             {ACmdId, AFileName, QString(), ABlobId, false});
    msg.GmToTarget(FWindow, false);
    if (!msg.Params || !msg.Param("Succ").toBool())
        return false;
    AText = msg.Param("Text").toString();
    return true;
}

void TMhtTextServer::Answer(TbwMessage& AMsg, IDocTextConverter* AConverter)
{
    // Succ is cleared first, so every early return below answers failure.
    AMsg.Param("Succ") = false;
    const QString fileName = AMsg.Param("FileName").toString();
    const QString ext = QFileInfo(fileName).suffix().toLower();
    // The extension is lowered first, so "Doc.MHT" gives dtkWebArchive; "doc.txt" gives no kind
    // and no answer.
    const std::optional<TDocTextKind> kind = ext == QLatin1String("rvf")   ? std::optional(dtkRichText)
                                             : ext == QLatin1String("mht") ? std::optional(dtkWebArchive)
                                                                           : std::nullopt;
    if (!AConverter || !kind)
        return;
    const std::optional<QString> text = AConverter->DocFileToText(fileName, *kind);
    if (!text)
        return;
    AMsg.Param("Text") = *text;
    AMsg.Param("Succ") = true;
}

void TMhtTextServer::WndProc(TbwMessage& AMsg)
{
    // Only generic messages with this id are answered here; everything else goes on to the default
    // handler.
    if (AMsg.MsgId != AM_NeedMhtText || !AMsg.IsGenMessage())
        return DefaultHandler(AMsg);
    Answer(AMsg, FConverter);
}
