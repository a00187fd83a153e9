#pragma once
// A settings (.ini) file that keeps the order of its sections, keys and
// comment lines when it is written back. Section and key names compare
// case-insensitively. Text is UTF-8.
//
// Reading and writing keep every line's meaning: a line that is neither a
// section header, a key (a name that is not blank, then "=") nor a comment is
// kept as it stands, and so is every line that was not changed. Names that
// could not be read back as what they are (blank, with line breaks, a key
// holding "=" or starting like a comment or a header) are refused.

#include <QList>
#include <QString>
#include <QStringList>

class TbwIniFile {
public:
    // Reads the file when it exists; a missing file is an empty one.
    explicit TbwIniFile(const QString& AFileName);

    const QString& FileName() const { return FFileName; }

    QString ReadString(const QString& ASection, const QString& AKey, const QString& ADefault = QString()) const;
    int ReadInteger(const QString& ASection, const QString& AKey, int ADefault = 0) const;
    bool ValueExists(const QString& ASection, const QString& AKey) const;
    QStringList ReadSection(const QString& ASection) const;  // key names in file order
    QStringList Sections() const;

    // Raises EVerifyException for a section or key name that cannot be read
    // back as the same name.
    void WriteString(const QString& ASection, const QString& AKey, const QString& AValue);
    void WriteInteger(const QString& ASection, const QString& AKey, int AValue);
    void DeleteKey(const QString& ASection, const QString& AKey);
    void EraseSection(const QString& ASection);

    // Writes the file whole under a temporary name and renames it into place.
    // Raises EbwException when the file cannot be written.
    void UpdateFile() const;

private:
    struct TLine {
        QString Key;    // empty for any line that is not a key
        QString Value;  // a key's value
        QString Raw;    // the line as read; written back as long as it is unchanged
    };
    struct TSection {
        QString Name;    // empty for lines before the first section
        QString Header;  // the header line as read; empty when made here or for the lines before it
        QList<TLine> Lines;
    };
    const TSection* findSection(const QString& AName) const;
    TSection* findSection(const QString& AName);

    QString FFileName;
    QList<TSection> FSections;
};
