#pragma once
// The small types that travel with a blob of TB_BLOB: how its bytes are
// packed, which layers a reader removes, what the blob holds, and the
// optional columns a writer may set.

#include <QVariant>

// How the stored bytes are packed. AES is always the outer layer.
enum TPackMode : quint8 {
    pkmNone = 0,
    pkmDeflate = 1,  // LZMA
    pkmEncrypt = 2,  // AES-128, length-preserving
    pkmBoth = 3,     // LZMA, then AES over the LZMA stream
};

// The layers a reader is asked to remove.
enum TUnpackMode : quint8 {
    upmNone = 0,
    upmInflate = 1,
    upmDecrypt = 2,
    upmBoth = 3,
};

// What a blob holds (FN_BDT). 2 and 3 are reserved.
enum TBlobDataType : quint8 {
    bdtUnknown = 0,
    bdtKenNode = 1,  // node body, digest, keyword text
    bdtAidPicture = 4,
    bdtIcon = 5,
    bdtTreeLayout = 6,
    bdtGridLayout = 7,
    bdtPlainText = 8,  // a text bag of the search cache
    bdtAidRVF = 9,     // rich text belonging to a row of another table
    bdtNodeAtt = 10,   // node attachment
    bdtReference = 11,
    bdtTitleText = 12,  // a title bag of the search cache
};

// Save mode (FN_SAVEMODE): where the stored bytes are.
enum TBlobSaveMode : int {
    bsmInRow = 1,     // in FL_DATA
    bsmExternal = 2,  // in "<base>.txs/<FG_BLOBGID>.txf", FL_DATA NULL
};

// The optional columns of a blob row. Empty (an invalid QVariant) means "not
// given": a writer leaves that column alone; Null writes NULL.
struct TBlobOptField {
    QVariant FC_ORIGNAME;
    QVariant FC_OWNER;
    QVariant FN_BDT;
    QVariant FN_SCHEMAVER;
    QVariant FN_INT1;
    QVariant FN_INT2;
    QVariant FN_INT3;
    QVariant FN_INT4;
    QVariant FC_TXT1;
    QVariant FC_TXT2;
    QVariant FC_TXT3;
    QVariant FC_TXT4;

    static constexpr int Count = 12;
    // The column names, in the order of the members above.
    static const char* const Names[Count];

    QVariant& operator[](int AIndex);
    const QVariant& operator[](int AIndex) const;
    // Sets all twelve to Empty.
    void Clear();
};
using PBlobOptField = TBlobOptField*;
