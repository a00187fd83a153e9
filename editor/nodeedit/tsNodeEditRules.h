#pragma once
// The rules of the node property editor and its small rich-text field
// editor that need no display: which node a page shows, when a field text
// must be written, colours and indents of the field editor's menu, the tag
// list a captured word is added to, and whether a node may change its type.

#include <QColor>
#include <QString>
#include <QUuid>

// A node of any open base. Two nodes are the same only when both the base
// and the id match; a hash of the two could make different nodes look alike.
struct TNodeKey {
    QUuid Base;
    qint32 NodeId = 0;

    bool IsNull() const { return Base.isNull() && NodeId == 0; }
    friend bool operator==(const TNodeKey& A, const TNodeKey& B) { return A.Base == B.Base && A.NodeId == B.NodeId; }
    friend bool operator!=(const TNodeKey& A, const TNodeKey& B) { return !(A == B); }
};

// A field text must be written when it has a blob and was changed, or has
// none yet and is not empty (an empty new text makes no blob).
bool MiniRvNeedSave(qint64 ABlobId, bool AModified, bool AEmpty);

// The sixteen standard colours, 1 black .. 16 white; any other index raises
// the application error "Invalid Paramenter" naming "GetColorByIndex".
QColor GetColorByIndex(int AIndex);

// The left indent after one step: 20 more (at most 200) or 20 less (at
// least 0).
constexpr int IndentStep = 20;
constexpr int MaxIndent = 200;
int SteppedIndent(int ACurrent, bool AIncrease);

// The ";"-separated tag list with AName added at its end, unless the list
// names it already (compared without case). Blanks around the list go.
QString AddTagToList(const QString& AList, const QString& AName);

// Whether a node type carries a body document (1 to 10).
bool IsDocNodeType(int ANodeType);

// The answer to a picked node type.
enum TTypeChange {
    tcIgnore,       // read-only, or the same type: nothing happens
    tcAccept,
    tcHasBody,      // a tab shows the node or it has a body: "422\HasBody"
    tcInvalidType,  // not a document type: "422\InvalidType"
};
TTypeChange CheckTypeChange(bool AReadOnly, int AOldType, int ANewType, bool AShownInTab, bool AHasBody);
